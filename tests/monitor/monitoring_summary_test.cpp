// The assistant's monitoring report, word for word in both languages. Runs with TZ=UTC.
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "monitor/monitoring_summary.h"
#include "monitor/scripted_monitor.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tarnwick::test {

namespace {

using protocol::MetricsSample;

// The LL suffix makes the product 64-bit, which sizes such as 100 * kGiB need.
constexpr int64_t kGiB = 1024LL * 1024 * 1024;

// Turns a time such as "14:05:09" into that moment on one fixed day. The trailing Z makes it UTC,
// so it prints back unchanged when the process runs in UTC.
MonitorTime utc(const char* isoTime)
{
    const auto dt = QDateTime::fromString(QString("2026-03-01T") + isoTime + "Z", Qt::ISODate);
    return MonitorTime(std::chrono::milliseconds(dt.toMSecsSinceEpoch()));
}

// An empty optional stands for a value that could not be measured, which is different from zero.
// The remaining fields keep their defaults until the caller sets them.
MetricsSample sample(std::optional<double> cpu, int64_t memUsed, double load1,
    std::optional<double> down, std::optional<double> up)
{
    MetricsSample s;
    s.cpuPercent = cpu;
    s.cores = 4;
    s.memTotal = 8 * kGiB;
    s.memUsed = memUsed;
    s.load1 = load1;
    s.netDown = down;
    s.netUp = up;
    // 277620 seconds: the report shows "3 d 5 h" and drops the seven minutes left over.
    s.uptime = 3 * 86400 + 5 * 3600 + 420;
    return s;
}

// Thirteen minutes of history, one disk and twelve processes.
void feedThirteenMinutes(FedMonitor& m)
{
    // Thirteen minutes before the last sample, so it counts in the 15-minute window but not in the
    // 5-minute one. The next sample is four minutes old and counts in both.
    m.feed(utc("13:52:09"), sample(30, 2 * kGiB, 1.00, 1024, 512));
    // CPU and upload are missing here, to show that averages skip such samples instead of counting
    // them as zero.
    m.feed(utc("14:01:09"), sample(std::nullopt, 4 * kGiB, 0.50, 3072, std::nullopt));
    MetricsSample last = sample(7.5, 4 * kGiB, 0.52, 2048, 1024);
    last.load5 = 0.61;
    last.load15 = 0.58;
    last.swapTotal = 2 * kGiB;
    last.disks = {{"/dev/sda1", "/", 100 * kGiB, 46 * kGiB}};
    // The second process has neither CPU nor memory share, which the report prints as "-".
    last.processes = {{812, "www-data", 3.2, 1.5, 118 * 1024 * 1024, "nginx: worker process"},
        {1, "root", std::nullopt, std::nullopt, 12 * 1024 * 1024, "/sbin/init"}};
    // Adds PIDs 103 to 112, which brings the list to twelve, more than the report prints.
    for (uint32_t i = 3; i <= 12; ++i)
        last.processes.push_back({100 + i, "u", 0.1, 0.2, 1024, "cmd " + std::to_string(i)});
    m.feed(utc("14:05:09"), last);
}

// The first eight of the twelve processes in the order they were fed; PIDs 109 to 112 are cut.
// Both languages share this text because nothing in it is translated. Sizes keep three significant
// digits: 118 MB, 12.0 MB, 1.00 KB.
const char* const kProcessLines = "  812 www-data 3.2% 1.5% 118 MB nginx: worker process\n"
                                  "  1 root - - 12.0 MB /sbin/init\n"
                                  "  103 u 0.1% 0.2% 1.00 KB cmd 3\n"
                                  "  104 u 0.1% 0.2% 1.00 KB cmd 4\n"
                                  "  105 u 0.1% 0.2% 1.00 KB cmd 5\n"
                                  "  106 u 0.1% 0.2% 1.00 KB cmd 6\n"
                                  "  107 u 0.1% 0.2% 1.00 KB cmd 7\n"
                                  "  108 u 0.1% 0.2% 1.00 KB cmd 8\n";

TEST(MonitoringSummary, GoldenTextInEnglish)
{
    useLocalizations(AppLocalizationsEn());
    FedMonitor m;
    EXPECT_FALSE(summarizeMonitoring(*m.session)); // None before the first sample.
    feedThirteenMinutes(m);
    // Over 5 minutes, load is (0.50 + 0.52) / 2 = 0.51 and download (3072 + 2048) / 2 = 2560 B/s,
    // or 2.50 KB/s. Over 15 minutes, CPU is (30 + 7.5) / 2 = 18.75, shown as 19%, memory (25 + 50
    // + 50) / 3, shown as 42%, and upload (512 + 1024) / 2 = 768 B/s.
    const QString expected
        = QString(
              "Monitoring data (sampled by Tarnwick every 3 s, as of 14:05:09, covering 13 min)\n"
              "System: 4 cores, up 3 d 5 h\n"
              "Now: CPU 7.5%, memory 50% (4.00 GB / 8.00 GB), swap used 0 B / 2.00 GB, load 0.52 / "
              "0.61 / 0.58, network down 2.00 KB/s up 1.00 KB/s\n"
              "Last 5 min: CPU avg 7.5% max 7.5%; memory avg 50% max 50%; load avg 0.51 max 0.52; "
              "down avg 2.50 KB/s max 3.00 KB/s; up avg 1.00 KB/s max 1.00 KB/s\n"
              "Last 15 min: CPU avg 19% max 30%; memory avg 42% max 50%; load avg 0.67 max 1.00; "
              "down avg 2.00 KB/s max 3.00 KB/s; up avg 768 B/s max 1.00 KB/s\n"
              "Disks: / 46.0 GB / 100 GB (46%)\n"
              "Heaviest processes (PID user CPU memory% RSS command; CPU is the average since the "
              "process started):\n")
        + kProcessLines + "Current alerts: none";
    EXPECT_EQ(summarizeMonitoring(*m.session), expected);
}

TEST(MonitoringSummary, GoldenTextInChinese)
{
    useLocalizations(AppLocalizationsZh());
    FedMonitor m;
    feedThirteenMinutes(m);
    // The same samples as in English, so each number must match; only the words and the
    // punctuation differ.
    const QString expected
        = QString(
              "监控数据(由 Tarnwick 每 3 秒采样一次,截至 14:05:09,已经采了 13 分钟)\n"
              "系统:4 核,已运行 3 天 5 小时\n"
              "现在:CPU 7.5%,内存 50%(4.00 GB / 8.00 GB),交换区已用 0 B / 2.00 GB,负载 0.52 / "
              "0.61 / 0.58,网络 下行 2.00 KB/s 上行 1.00 KB/s\n"
              "最近 5 分钟:CPU 平均 7.5% 最高 7.5%;内存 平均 50% 最高 50%;负载 平均 0.51 最高 0.52;"
              "下行 平均 2.50 KB/s 最高 3.00 KB/s;上行 平均 1.00 KB/s 最高 1.00 KB/s\n"
              "最近 15 分钟:CPU 平均 19% 最高 30%;内存 平均 42% 最高 50%;负载 平均 0.67 最高 1.00;"
              "下行 平均 2.00 KB/s 最高 3.00 KB/s;上行 平均 768 B/s 最高 1.00 KB/s\n"
              "磁盘:/ 46.0 GB / 100 GB(46%)\n"
              "占用最高的进程(PID 用户 CPU 内存占比 常驻内存 命令;CPU 是进程启动以来的平均值):\n")
        + kProcessLines + "当前告警:无";
    EXPECT_EQ(summarizeMonitoring(*m.session), expected);
    // Puts English back so that the Chinese texts do not stay in use after this test.
    useLocalizations(AppLocalizationsEn());
}

TEST(MonitoringSummary, WindowsFollowTheSpanAndTheNoteFollowsReconnecting)
{
    useLocalizations(AppLocalizationsEn());
    FedMonitor m;
    const MonitorTime t0 = utc("10:00:00");
    // Download is known but upload is not. The "Now" line then leaves out the network part
    // altogether, while the window line still gives download and says "no data" for upload.
    MetricsSample noCpu = sample(std::nullopt, 0, 0, 100, std::nullopt);
    m.feed(t0, noCpu);
    auto lines = summarizeMonitoring(*m.session)->split('\n');
    EXPECT_EQ(
        lines[0], "Monitoring data (sampled by Tarnwick every 3 s, as of 10:00:00, covering 0 s)");
    EXPECT_EQ(lines[2], "Now: CPU unknown, memory 0.0% (0 B / 8.00 GB), load 0.00 / 0.00 / 0.00");
    EXPECT_EQ(lines[3],
        "Last 5 min: CPU no data; memory avg 0.0% max 0.0%; load avg 0.00 max "
        "0.00; down avg 100 B/s max 100 B/s; up no data");
    EXPECT_EQ(lines[4], "Current alerts: none");
    // Heading, system, now, one window and alerts: with no disks or processes in the sample, their
    // lines are left out, not printed empty.
    EXPECT_EQ(lines.size(), 5);

    // Builds a fresh report on each call and counts its window lines, which are the ones starting
    // with "Last ".
    auto windows = [&] {
        int n = 0;
        for (const QString& line : summarizeMonitoring(*m.session)->split('\n'))
            n += line.startsWith("Last ");
        return n;
    };
    m.feed(t0 + 5min, noCpu);
    EXPECT_EQ(windows(), 1);
    // The limit is exclusive: a span of exactly 5 minutes still gives one window, and one
    // microsecond more brings the second. The 15-minute limit below works the same way.
    m.feed(t0 + 5min + 1us, noCpu);
    EXPECT_EQ(windows(), 2);
    m.feed(t0 + 15min, noCpu);
    EXPECT_EQ(windows(), 2);
    m.feed(t0 + 15min + 1us, noCpu);
    EXPECT_EQ(windows(), 3);

    // The samples stay in the session after the loss, so the report is still made and only gains
    // the closing note.
    m.loseConnection();
    ASSERT_EQ(m.session->status(), MonitorStatus::reconnecting);
    EXPECT_TRUE(summarizeMonitoring(*m.session)
                    ->endsWith("\nNote: the monitoring connection has dropped and is reconnecting; "
                               "the data above is "
                               "from before it dropped."));
}

} // namespace

} // namespace tarnwick::test
