// A view choice (which panel is open, what is masked, a collapsed section, the terminal's font
// and cursor, the language, the appearance) takes effect at once and holds for the rest of the
// run whether or not the profile can store it: only its storing fails, and that is told once.
#pragma once

#include <QCoro/QCoroTask>

class QWidget;

namespace tarnwick {

// Awaits `storing`, the write of a view choice that the caller started after the choice took
// effect, and tells its failure, whatever failed (a profile that can't be written, a full disk),
// in a short message at the bottom of `context`'s window, while that window is still there. The
// message is not shown again while that window shows it already, so the writes of one gesture,
// or of a field being typed into, are told once. Never throws. Name the task before awaiting
// this, as for `runReporting`.
QCoro::Task<void> runReportingChoice(QWidget* context, QCoro::Task<void> storing);

} // namespace tarnwick
