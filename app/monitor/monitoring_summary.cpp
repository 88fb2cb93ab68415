/*
 * Builds the report line by line from the session's history. The newest sample is the anchor: the
 * current figures, disks and processes come from it, and the statistics windows reach back from
 * its time, not from the present moment. The helpers at the top turn optional values that are
 * missing or not finite into "no data", "unknown" or "-". Nothing is kept between calls, and the
 * points are borrowed from the session only while the text is put together.
 */
#include "monitor/monitoring_summary.h"

#include "files/remote_path.h"
#include "l10n/localization.h"
#include "monitor/metric_format.h"
#include "monitor/monitor_session.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tarnwick {

namespace {

// Gives local time of this machine, since Qt assumes the local zone when none is passed. Fractions
// below a millisecond are dropped.
QString clockTime(MonitorTime time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count()).toString(QStringLiteral("HH:mm:ss"));
}

QString bytes(int64_t n)
{
    return formatBytes(n);
}

// Folds NaN and infinity into the empty case, so callers test one condition. A single NaN would
// otherwise spoil the sum, and with it the average, of a whole window.
std::optional<double> finite(std::optional<double> v)
{
    if (v && std::isfinite(*v))
        return v;
    return std::nullopt;
}

// One statistic of a window: "CPU avg 6.9% max 18%", or "CPU no data".
QString statistic(const QString& label, const std::vector<const MetricsPoint*>& points,
    const std::function<std::optional<double>(const MetricsPoint&)>& valueOf,
    const std::function<QString(double)>& format)
{
    double sum = 0;
    double peak = 0;
    int count = 0;
    for (const MetricsPoint* p : points) {
        const auto v = finite(valueOf(*p));
        if (!v)
            continue;
        // The first usable value sets the peak instead of competing with the initial 0.
        peak = count == 0 ? *v : std::max(peak, *v);
        sum += *v;
        ++count;
    }
    // Reached for an empty window and for one whose points all lack the value; it also keeps the
    // division below from having a zero divisor.
    if (count == 0)
        return label + tx(u" no data", u" 无数据");
    // Divides by the values that counted, not by the points: 10, none and 20 give an average of 15
    // and a maximum of 20.
    return label + tx(u" avg ", u" 平均 ") + format(sum / count) + tx(u" max ", u" 最高 ")
        + format(peak);
}

// Counting back from the newest sample keeps the window filled while the connection is down;
// counted from the present, it would drain.
QString windowLine(MonitorRange range, const MonitorSession& session, MonitorTime newest)
{
    const MonitorTime from = newest - monitorRangeDuration(range);
    std::vector<const MetricsPoint*> points;
    for (const MetricsPoint& p : session.history()) {
        // The lower bound is included: with the newest point at 12:00:00, a five-minute window
        // still takes one from 11:55:00.
        if (p.time >= from)
            points.push_back(&p);
    }
    const QStringList stats = {
        statistic(
            QStringLiteral("CPU"), points,
            [](const MetricsPoint& p) { return p.sample.cpuPercent; }, formatPercent),
        statistic(
            tx(u"memory", u"内存"), points,
            [](const MetricsPoint& p) { return std::optional<double>(p.memoryPercent()); },
            formatPercent),
        statistic(
            tx(u"load", u"负载"), points,
            [](const MetricsPoint& p) { return std::optional<double>(p.sample.load1); },
            formatLoad),
        statistic(
            tx(u"down", u"下行"), points, [](const MetricsPoint& p) { return p.sample.netDown; },
            formatRate),
        statistic(
            tx(u"up", u"上行"), points, [](const MetricsPoint& p) { return p.sample.netUp; },
            formatRate),
    };
    return tx(u"Last ", u"最近 ") + monitorRangeLabel(range) + tx(u": ", u":")
        + stats.join(tx(u"; ", u";"));
}

// The dash holds the place of a missing share, so the fields after it keep their position in a
// process line.
QString share(std::optional<double> v)
{
    const auto value = finite(v);
    return value ? formatPercent(*value) : QStringLiteral("-");
}

} // namespace

std::optional<QString> summarizeMonitoring(const MonitorSession& session)
{
    const MetricsPoint* newest = session.latest();
    if (!newest)
        return std::nullopt;
    const protocol::MetricsSample& s = newest->sample;
    // Zero when there is a single sample. front() is valid here because latest() has just shown
    // that the history is not empty.
    const auto span = newest->time - session.history().front().time;
    QStringList lines;

    lines << tx(u"Monitoring data (sampled by Tarnwick every ", u"监控数据(由 Tarnwick 每 ")
            + QStringLiteral("3") + tx(u" s, as of ", u" 秒采样一次,截至 ")
            + clockTime(newest->time) + tx(u", covering ", u",已经采了 ")
            + formatDuration(std::chrono::duration<double>(span)) + tx(u")", u")");
    lines << tx(u"System: ", u"系统:") + QString::number(s.cores)
            + txPlural(s.cores, u" core, up ", u" cores, up ", u" 核,已运行 ")
            + formatUptime(s.uptime);

    QStringList now;
    const auto cpu = finite(s.cpuPercent);
    now << tx(u"Now: CPU ", u"现在:CPU ") + (cpu ? formatPercent(*cpu) : tx(u"unknown", u"未知"));
    now << tx(u"memory ", u"内存 ") + formatPercent(newest->memoryPercent()) + tx(u" (", u"(")
            + bytes(s.memUsed) + QStringLiteral(" / ") + bytes(s.memTotal) + tx(u")", u")");
    if (s.swapTotal > 0)
        now << tx(u"swap used ", u"交换区已用 ") + bytes(s.swapUsed) + QStringLiteral(" / ")
                + bytes(s.swapTotal);
    now << tx(u"load ", u"负载 ") + formatLoad(s.load1) + QStringLiteral(" / ")
            + formatLoad(s.load5) + QStringLiteral(" / ") + formatLoad(s.load15);
    const auto down = finite(s.netDown);
    const auto up = finite(s.netUp);
    if (down && up)
        now << tx(u"network down ", u"网络 下行 ") + formatRate(*down) + tx(u" up ", u" 上行 ")
                + formatRate(*up);
    lines << now.join(tx(u", ", u","));

    for (std::size_t i = 0; i < std::size(kMonitorRanges); ++i) {
        // A longer window is added only while the one before it is shorter than the history;
        // otherwise both would cover the same points. Ten minutes of history give the 5 and 15
        // minute lines, then 15 >= 10 ends the loop. This needs the ranges in ascending order.
        if (i > 0 && monitorRangeDuration(kMonitorRanges[i - 1]) >= span)
            break;
        lines << windowLine(kMonitorRanges[i], session, newest->time);
    }

    if (!s.disks.empty()) {
        QStringList disks;
        for (const auto& d : s.disks) {
            // A total of 0 counts as 0% instead of dividing by zero; 30 used of 120 gives 25.
            const double diskShare = d.total > 0 ? double(d.used) * 100 / double(d.total) : 0;
            disks << QString::fromStdString(d.mount) + u' ' + bytes(d.used) + QStringLiteral(" / ")
                    + bytes(d.total) + tx(u" (", u"(") + formatPercent(diskShare) + tx(u")", u")");
        }
        lines << tx(u"Disks: ", u"磁盘:") + disks.join(tx(u"; ", u";"));
    }

    if (!s.processes.empty()) {
        lines << tx(u"Heaviest processes (PID user CPU memory% RSS command; CPU is the average "
                    u"since the process started):",
            u"占用最高的进程(PID 用户 CPU 内存占比 常驻内存 命令;CPU 是进程启动以来的平均值):");
        // Takes the first eight at most, in the order the sample holds them; nothing is sorted
        // here.
        const std::size_t count = std::min<std::size_t>(s.processes.size(), 8);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& p = s.processes[i];
            lines << QStringLiteral("  ") + QString::number(p.pid) + u' '
                    + QString::fromStdString(p.user) + u' ' + share(p.cpuPercent) + u' '
                    + share(p.memPercent) + u' ' + bytes(p.rss) + u' '
                    + QString::fromStdString(p.command);
        }
    }

    // alerts() returns a new vector; binding it to a const reference keeps it alive to the end of
    // the function.
    const auto& alerts = session.alerts();
    if (alerts.empty()) {
        lines << tx(u"Current alerts: none", u"当前告警:无");
    } else {
        QStringList texts(alerts.begin(), alerts.end());
        lines << tx(u"Current alerts: ", u"当前告警:") + texts.join(tx(u"; ", u";"));
    }
    if (session.status() == MonitorStatus::reconnecting)
        lines << tx(u"Note: the monitoring connection has dropped and is reconnecting; the data "
                    u"above is from before it dropped.",
            u"注意:监控的连接已经断开,正在重连,上面是断开前的数据。");
    return lines.join(u'\n');
}

} // namespace tarnwick
