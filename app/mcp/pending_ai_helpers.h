// Temporary stand-ins for the assistant's shared helpers (execution-mode names and hints, the
// run-everything confirmation, the relative time of the chat list), used by the MCP screens
// until those helpers are in this tree. Delete this file and call the real ones then.
#pragma once

#include "protocol_types.h"

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

class QWidget;

namespace tarnwick::pending {

[[nodiscard]] QString execModeName(protocol::AiExecMode mode);
[[nodiscard]] QString execModeHint(protocol::AiExecMode mode);
[[nodiscard]] QString reviewModeLabel();
// True only when the user turned the mode on.
QCoro::Task<bool> confirmRunAll(QWidget* context);
[[nodiscard]] QString relativeTime(const QDateTime& at, const QDateTime& now);

} // namespace tarnwick::pending
