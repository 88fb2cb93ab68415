#include "l10n_labels.h"

#include "l10n/localization.h"

#include <cmath>

namespace tarnwick::L10nLabels {

QString sessionStatus(SessionStatus status)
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
    return {};
}

QString latency(double milliseconds)
{
    if (milliseconds < 1)
        return QStringLiteral("<1 ms");
    return QString::number(static_cast<qint64>(std::floor(milliseconds))) + QStringLiteral(" ms");
}

} // namespace tarnwick::L10nLabels
