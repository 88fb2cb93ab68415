// What the places that choose or show an execution mode share: the modes' names and
// explanations, the label of the review mode with its reviewer, and the confirmation that
// guards running everything.
#pragma once

#include "protocol_types.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

namespace tarnwick {

[[nodiscard]] QString execModeName(protocol::AiExecMode mode);
[[nodiscard]] QString execModeHint(protocol::AiExecMode mode);
// "Approve for me" with the state of the automatic review.
[[nodiscard]] QString reviewModeLabel(const std::optional<protocol::AiReviewStatus>& status);

// The risk dialog before running everything: true only when the user ticked the risk line and
// pressed "Turn on"; every other way of closing it gives false.
QCoro::Task<bool> confirmRunAll(QWidget* context);

} // namespace tarnwick
