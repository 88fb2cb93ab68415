/*
 * Maps each session status to its label, passing the English and Chinese wording together to tx.
 */
#include "terminal/session_status.h"

#include "l10n/localization.h"

namespace tarnwick {

QString sessionStatusLabel(SessionStatus status)
{
    switch (status) {
    case SessionStatus::connecting:
        return tx(u"Connecting", u"连接中");
    case SessionStatus::connected:
        return tx(u"Connected", u"已连接");
    case SessionStatus::reconnecting:
        return tx(u"Reconnecting", u"重连中");
    case SessionStatus::ended:
        return tx(u"Ended", u"已结束");
    case SessionStatus::failed:
        return tx(u"Connection failed", u"连接失败");
    }
    // Reached only by a value outside the enumerators, which gets an empty label.
    return {};
}

} // namespace tarnwick
