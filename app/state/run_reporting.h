// Runs an action whose failure the user is told of in a short message at the bottom of the
// window ("Something went wrong: " and the failure's text); never throws. Words failures for the
// screens that show them, and tells of the writes the profile refused that no screen showed.
#pragma once

#include "l10n/worded_text.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>

class QWidget;

namespace tarnwick {

// Awaits `action`, a task already started by the caller, and reports its failure while
// `context` is still there. The caller names the task before awaiting this, e.g.
//     QCoro::Task<void> deleting = state.deleteServers(ids);
//     co_await runReporting(view, std::move(deleting));
// so no lambda or braced temporary ever sits in the co_await expression: GCC 12 destroys the
// captures of such a temporary twice. With `Retelling::notWhileShown` the failure is worded (and
// so counted as told) but not shown again while the window shows those words already.
enum class Retelling { always, notWhileShown };
QCoro::Task<void> runReporting(
    QWidget* context, QCoro::Task<void> action, Retelling retelling = Retelling::always);

// The message shown for a failure: a state error's own sentence, the sentence for a refused
// write (a profile that cannot be written, a full disk), else the backend's text. The wording
// functions count the failure as told where the user acted, so a refused write worded here is not
// told again in the window.
[[nodiscard]] QString failureText(const std::exception_ptr& error);
// The message told where the user acted: "Something went wrong: " and `failureText`, or for a
// refused write its sentence alone.
[[nodiscard]] QString failureNotice(const std::exception_ptr& error);
// The same with `prefix` (such as "Could not save: ") in front of the failure's text.
[[nodiscard]] QString failureNotice(const std::exception_ptr& error, const QString& prefix);
// `failureText` and `failureNotice` with a prefix in both languages where the failure carries
// them, for a notice that is kept and shown again later; they count the failure as told alike.
[[nodiscard]] WordedText failureWords(const std::exception_ptr& error);
[[nodiscard]] WordedText failureWords(const std::exception_ptr& error, const WordedText& prefix);

// From now on, every refused write that no screen told of (bindings/refused_writes.h) is told in
// a short message at the bottom of the window where the user acts ("This profile can't be
// written to, so this wasn't saved.", "The disk is full, so this wasn't saved."), in the
// language in force, and that message goes once a later write lands. Start-up calls it once; later
// calls change nothing.
void tellRefusedWrites();

} // namespace tarnwick
