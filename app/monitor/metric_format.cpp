/*
 * Turns metric values into display text. The rate functions build on each other: the axis form
 * takes the finished rate text and strips its padding zeros, so both share rounding and units. The
 * percent axis goes through the plain axis number instead, and so keeps decimals that the read-out
 * percent rounds away.
 */
#include "monitor/metric_format.h"

#include "files/remote_path.h"
#include "l10n/localization.h"

#include <QRegularExpression>

#include <cmath>

namespace tarnwick {

QString formatPercent(double value)
{
    // Rounding first takes 10.5 to 11, whatever the number formatting does with halves.
    if (value >= 10)
        return QString::number(std::round(value), 'f', 0) + u'%';
    return QString::number(value, 'f', 1) + u'%';
}

QString formatRate(double bytesPerSecond)
{
    // Converting a non-finite double to an integer is undefined, so such rates count as 0.
    const double rounded = std::isfinite(bytesPerSecond) ? std::round(bytesPerSecond) : 0;
    return formatBytes(int64_t(rounded)) + QStringLiteral("/s");
}

// Shows the two largest units and cuts off the rest: 93784 s gives 1 d 2 h, without its 3 minutes.
QString formatUptime(int64_t seconds)
{
    const int64_t days = seconds / 86400;
    const int64_t hours = (seconds % 86400) / 3600;
    const int64_t minutes = (seconds % 3600) / 60;
    if (days >= 1)
        return QString::number(days) + tx(u" d ", u" 天 ") + QString::number(hours)
            + tx(u" h", u" 小时");
    if (hours >= 1)
        return QString::number(hours) + tx(u" h ", u" 小时 ") + QString::number(minutes)
            + tx(u" min", u" 分钟");
    return QString::number(minutes) + tx(u" min", u" 分钟");
}

QString formatAxisNumber(double value)
{
    QString text = QString::number(value, 'f', 2);
    if (text.contains(u'.')) {
        // Takes the point along when only zeros follow it: 2.00 becomes 2, 1.50 becomes 1.5.
        static const QRegularExpression kTrailing(QStringLiteral("\\.?0+$"));
        const auto match = kTrailing.match(text);
        if (match.hasMatch())
            text.remove(match.capturedStart(), match.capturedLength());
    }
    return text;
}

QString formatAxisPercent(double value)
{
    return formatAxisNumber(value) + u'%';
}

QString formatAxisRate(double bytesPerSecond)
{
    QString text = formatRate(bytesPerSecond);
    // Without a point the zeros are part of the number: 100 B/s must not shrink to 1 B/s.
    if (text.contains(u'.')) {
        static const QRegularExpression kBeforeUnit(QStringLiteral("\\.?0+ "));
        const auto match = kBeforeUnit.match(text);
        if (match.hasMatch())
            text.replace(match.capturedStart(), match.capturedLength(), QStringLiteral(" "));
    }
    return text;
}

QString formatLoad(double value)
{
    return QString::number(value, 'f', 2);
}

} // namespace tarnwick
