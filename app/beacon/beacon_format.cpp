/*
 * Turns times, field texts and widths into the short texts and figures of the agent screens, in
 * functions that keep no state. Both elapsed-time functions meet in the millisecond one, so their
 * units and cut-offs stay the same.
 */
#include "beacon/beacon_format.h"

#include "l10n/localization.h"
#include "monitor/chart_math.h"
#include "monitor/metric_format.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

QString beaconAgo(const std::optional<QDateTime>& time, const QDateTime& now)
{
    if (!time || !time->isValid())
        return QStringLiteral("—");
    return beaconAgoMs(time->toMSecsSinceEpoch(), now.toMSecsSinceEpoch());
}

QString beaconAgoMs(std::optional<qint64> timeMs, qint64 nowMs)
{
    if (!timeMs)
        return QStringLiteral("—");
    // Whole seconds elapsed, truncated toward zero.
    const qint64 seconds = (nowMs - *timeMs) / 1000;
    // A time ahead of `now` gives a negative count, which lands here too and is clamped to 0. 59 s
    // stays in seconds; 60 s becomes 1 min.
    if (seconds < 60)
        return QString::number(std::clamp<qint64>(seconds, 0, 59)) + tx(u" s ago", u" 秒前");
    if (seconds < 3600)
        return QString::number(seconds / 60) + tx(u" min ago", u" 分钟前");
    if (seconds < 86400)
        return QString::number(seconds / 3600) + tx(u" h ago", u" 小时前");
    return QString::number(seconds / 86400) + tx(u" d ago", u" 天前");
}

qint64 beaconMinutesSince(const QDateTime& time, const QDateTime& now)
{
    return time.msecsTo(now) / 60'000;
}

QString beaconDateTime(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

QString beaconRuleNumberText(double value)
{
    return formatAxisNumber(value);
}

std::optional<double> beaconReadThreshold(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> beaconReadMinutes(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

double beaconRateScale(double maximum)
{
    return niceCeiling(maximum, 1024, 1024);
}

BeaconDetailLayout beaconDetailLayout(int contentWidth, int chartCards)
{
    BeaconDetailLayout layout;
    layout.wide = contentWidth >= 760;
    // Two columns need an odd number of chart cards and a width of 1000: 5 cards at 1100 give 2,
    // but 6 cards at 1100 or 5 at 900 give 1.
    layout.diskColumns = layout.wide && chartCards % 2 == 1 && contentWidth >= 1000 ? 2 : 1;
    return layout;
}

} // namespace tarnwick
