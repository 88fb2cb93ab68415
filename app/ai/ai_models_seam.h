// Stand-ins for the review-status notice and the provider marks in the assistant's settings,
// until the settings use the panel's own.
#pragma once

#include "protocol_types.h"

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace tarnwick::ai_models_seam {

// The review-status notice; none meanwhile.
[[nodiscard]] QWidget* reviewStatusNotice(const void* reloadKey);
// The brand mark of a model or provider; none meanwhile.
[[nodiscard]] QWidget* providerMark(const QString& brandOrModel, int size);

} // namespace tarnwick::ai_models_seam
