// Stand-ins for the assistant's execution-mode helpers and provider marks until its models
// provide them. The run-everything confirmation answers no, so that mode cannot be chosen here
// meanwhile.
#pragma once

#include "protocol_types.h"

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace tarnwick::ai_models_seam {

[[nodiscard]] QString execModeName(protocol::AiExecMode mode);
[[nodiscard]] QString execModeHint(protocol::AiExecMode mode);
QCoro::Task<bool> confirmRunAll(QWidget* context);
// The review-status notice; none meanwhile.
[[nodiscard]] QWidget* reviewStatusNotice(const void* reloadKey);
// The brand mark of a model or provider; none meanwhile.
[[nodiscard]] QWidget* providerMark(const QString& brandOrModel, int size);

} // namespace tarnwick::ai_models_seam
