/*
 * Gives a session status its display text, straight from L10nLabels.
 */
#include "state/session_status.h"

#include "l10n/l10n_labels.h"

namespace tarnwick {

QString sessionStatusLabel(SessionStatus status)
{
    return L10nLabels::sessionStatus(status);
}

} // namespace tarnwick
