/*
 * Words a Unix time by its distance from `now`, trying minutes, hours and days in turn and falling
 * back to a date; the two public functions share one helper and differ only in the phrase for
 * under a minute.
 */
#include "ai/relative_time.h"

#include "l10n/localization.h"

namespace tarnwick {

namespace {

QString relativeTimeWith(int64_t seconds, const QDateTime& now, const QString& justNow)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(seconds * 1000).toLocalTime();
    const qint64 elapsed = at.msecsTo(now);
    // Division drops the remainder: 119 seconds is 1 minute, 90 minutes is 1 hour. A future time
    // gives zero or less and takes the first return.
    const qint64 minutes = elapsed / 60000;
    const qint64 hours = elapsed / 3600000;
    const qint64 days = elapsed / 86400000;
    if (minutes < 1)
        return justNow;
    if (hours < 1)
        return QString::number(minutes) + tx(u" min ago", u" 分钟前");
    if (days < 1)
        return QString::number(hours) + tx(u" h ago", u" 小时前");
    if (days < 30)
        return QString::number(days) + tx(u" d ago", u" 天前");
    const QDate date = at.date();
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

} // namespace

QString relativeTime(int64_t seconds, const QDateTime& now)
{
    return relativeTimeWith(seconds, now, tx(u"Just now", u"刚刚"));
}

QString relativeTimeInSentence(int64_t seconds, const QDateTime& now)
{
    return relativeTimeWith(seconds, now, tx(u"just now", u"刚刚"));
}

} // namespace tarnwick
