// Why system authentication did not let a secret be shown, in the words every place that asks
// uses ("Show password", "View config").
#pragma once

#include "l10n/worded_text.h"
#include "platform/system_authentication.h"

#include <QString>

namespace tarnwick {

// The cause as the user reads it: that the user did not pass, or what this computer lacks for
// asking at all (polkit, an authentication agent, the installed action). Empty when it passed.
[[nodiscard]] QString authProblemText(AuthOutcome outcome);

// The cause followed by what could not be done: `consequence` is appended to a cause of the
// unavailable kinds (", so saved secrets cannot be shown"); a failure stands alone.
[[nodiscard]] QString authProblemText(AuthOutcome outcome, const QString& consequence);

// The same in both languages, for a text that is kept and shown again later.
[[nodiscard]] WordedText authProblemWords(AuthOutcome outcome);
[[nodiscard]] WordedText authProblemWords(AuthOutcome outcome, const WordedText& consequence);

} // namespace tarnwick
