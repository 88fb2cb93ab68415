// One agent's detail offscreen: its cards by width, the rate charts' scale, the notes on the
// history, and the texts that fall back when figures are missing.
#include "beacon/beacon_detail.h"
#include "beacon/beacon_detail_cards.h"
#include "beacon/beacon_view_parts.h"
#include "beacon_views/beacon_fixtures.h"
#include "files/remote_path.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "monitor/line_chart.h"
#include "monitor/metric_format.h"
#include "widgets/app_button.h"
#include "widgets/app_segmented.h"
#include "widgets/app_tag.h"
#include "widgets/kit_theme.h"
#include "shell/shell_widths.h"
#include "support/painted_text.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>

#include <map>

namespace tarnwick::test {

namespace {

std::shared_ptr<BeaconMetrics> history(double peakRate, bool temperature, int points = 24)
{
    auto m = std::make_shared<BeaconMetrics>();
    m->hourly = true;
    for (int i = 0; i < points; ++i) {
        BeaconPoint p;
        p.time = beaconNow().addSecs(-3600 * (points - i));
        p.cpu = BeaconStat {20, 40};
        p.memory = BeaconStat {30, 31};
        p.load = BeaconStat {0.5, 1};
        p.netRx = BeaconStat {i == points / 2 ? peakRate : 10, peakRate};
        p.netTx = BeaconStat {10, 20};
        p.diskRead = BeaconStat {5, 5};
        p.diskWrite = BeaconStat {i == 0 ? peakRate * 10 : 5, 5};
        if (temperature)
            p.temperature = BeaconStat {40, 45};
        m->points.push_back(p);
    }
    return m;
}

struct Detail {
    BeaconRange asked = BeaconRange::day;
    int retried = 0;
    BeaconDetail view {BeaconDetail::Actions {
        [this](BeaconRange r) { asked = r; },
        [this] { ++retried; },
        {},
    }};

    Detail()
    {
        useLocalizations(AppLocalizationsEn());
        view.resize(1100, 1600);
        view.show();
    }
    void show(const BeaconProbe& probe, std::shared_ptr<const BeaconMetrics> metrics,
        std::optional<QString> error = {})
    {
        BeaconDetailInputs in;
        in.probe = probe;
        in.range = BeaconRange::day;
        in.metrics = std::move(metrics);
        in.metricsError = std::move(error);
        in.metricsAt = beaconNow();
        in.metricsStart = beaconNow().addSecs(-86400);
        in.now = beaconNow();
        view.setInputs(std::move(in));
    }
    // The card's top-left in the view.
    QPoint at(const QString& key)
    {
        QWidget* w = findKey(view, key);
        EXPECT_NE(w, nullptr) << key.toStdString();
        return w ? w->mapTo(&view, QPoint(0, 0)) : QPoint();
    }
    QString text(const QString& key)
    {
        auto* t = findKey<BeaconText>(view, key);
        EXPECT_NE(t, nullptr) << key.toStdString();
        return t ? t->text() : QString();
    }
};

} // namespace

TEST(BeaconDetail, CardsGoTwoToALineFrom760)
{
    Detail d;
    d.show(onlineProbe("a"), history(300, false));
    ASSERT_NE(findKey(d.view, "beacon.detail.a"), nullptr);
    // Content width = view width − 40.
    d.view.resize(759 + 40, 1600);
    EXPECT_EQ(d.at("beacon.chart.cpu").x(), d.at("beacon.chart.memory").x());
    EXPECT_LT(d.at("beacon.chart.cpu").y(), d.at("beacon.chart.memory").y());
    d.view.resize(760 + 40, 1600);
    EXPECT_EQ(d.at("beacon.chart.cpu").y(), d.at("beacon.chart.memory").y());
    EXPECT_LT(d.at("beacon.chart.cpu").x(), d.at("beacon.chart.memory").x());

    // Five charts: the system card sits beside the last chart and the disks card alone below,
    // its disks two to a line from 1000 on.
    EXPECT_EQ(d.at("beacon.system").y(), d.at("beacon.chart.diskIo").y());
    auto* disks = findKey(d.view, "beacon.disks");
    d.view.resize(1000 + 40, 1600);
    disks = findKey(d.view, "beacon.disks");
    EXPECT_GT(disks->width(), 900);
    BeaconProbe two = onlineProbe("a");
    two.snapshot->disks.push_back(disk("/data", 10, 10));
    d.show(two, history(300, false));
    EXPECT_EQ(d.at("beacon.disk./").y(), d.at("beacon.disk./data").y());
    d.view.resize(999 + 40, 1600);
    EXPECT_LT(d.at("beacon.disk./").y(), d.at("beacon.disk./data").y());

    // Six charts: system and disks share the last line, disks one to a line.
    d.view.resize(1100 + 40, 1600);
    d.show(two, history(300, true));
    ASSERT_NE(findKey(d.view, "beacon.chart.temperature"), nullptr);
    EXPECT_EQ(d.at("beacon.system").y(), d.at("beacon.disks").y());
    EXPECT_LT(d.at("beacon.disk./").y(), d.at("beacon.disk./data").y());
}

TEST(BeaconDetail, RateChartsScaleByPowersOf1024)
{
    Detail d;
    struct Case {
        double peak;
        double top;
    } cases[] = {{300, 1024}, {3000, 5120}};
    for (const Case& c : cases) {
        d.show(onlineProbe("a"), history(c.peak, false));
        auto* network = findKey(d.view, "beacon.chart.network");
        ASSERT_NE(network, nullptr);
        EXPECT_EQ(network->findChild<LineChart*>()->scaleTop(), c.top) << c.peak;
    }
    // Disk I/O's peak is ten times the network's: 3000 B/s → 5120.
    d.show(onlineProbe("a"), history(300, false));
    EXPECT_EQ(findKey(d.view, "beacon.chart.diskIo")->findChild<LineChart*>()->scaleTop(), 5120);
    EXPECT_EQ(findKey(d.view, "beacon.chart.cpu")->findChild<LineChart*>()->scaleTop(), 100);
}

// How many pixel columns of the card's CPU chart hold its line's colour.
namespace {

int cpuColumnsDrawn(BeaconDetail& view)
{
    auto* chart = findKey(view, "beacon.chart.cpu")->findChild<LineChart*>();
    const QImage image = chart->grab().toImage();
    const QRgb accent = kitPalette().accent().rgb();
    int columns = 0;
    for (int x = 0; x < image.width(); ++x) {
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y)
            drawn = image.pixel(x, y) == accent;
        columns += drawn;
    }
    return columns;
}

} // namespace

TEST(BeaconDetail, AnAgentAddedWithinTheRangeChartsTheHistoryItHas)
{
    Detail d;
    // Added twenty minutes ago, seen at the service's five-minute steps of a day's range.
    BeaconProbe young = onlineProbe("young");
    young.createdAt = beaconNow().addSecs(-20 * 60);
    auto metrics = std::make_shared<BeaconMetrics>();
    for (int i = 0; i < 4; ++i) {
        BeaconPoint p;
        p.time = beaconNow().addSecs(-(20 - 5 * i) * 60);
        p.cpu = BeaconStat {20.0 + 10 * i, 60};
        metrics->points.push_back(p);
    }
    d.show(young, metrics);
    const int width = findKey(d.view, "beacon.chart.cpu")->findChild<LineChart*>()->width();
    EXPECT_GT(cpuColumnsDrawn(d.view), width / 2);

    // Its very first sample alone is shown too.
    young.createdAt = beaconNow().addSecs(-2 * 60);
    metrics = std::make_shared<BeaconMetrics>();
    BeaconPoint first;
    first.time = beaconNow().addSecs(-60);
    first.cpu = BeaconStat {30, 30};
    metrics->points.push_back(first);
    d.show(young, metrics);
    EXPECT_GT(cpuColumnsDrawn(d.view), 0);
}

TEST(BeaconDetail, NotesAndTheMetricsStates)
{
    Detail d;
    d.show(onlineProbe("a"), nullptr);
    EXPECT_NE(findKey(d.view, "beacon.metrics.loading"), nullptr);
    EXPECT_EQ(findKey(d.view, "beacon.chart.cpu"), nullptr);
    // The system and disks cards show from the list while the history is missing.
    EXPECT_NE(findKey(d.view, "beacon.system"), nullptr);
    EXPECT_NE(findKey(d.view, "beacon.disks"), nullptr);

    d.show(onlineProbe("a"), nullptr, QStringLiteral("timed out"));
    findKey<AppButton>(d.view, "beacon.metrics.retry")->click();
    EXPECT_EQ(d.retried, 1);

    d.show(onlineProbe("a"), history(1, false, 0));
    QWidget* empty = findKey(d.view, "beacon.note.empty");
    QWidget* hourly = findKey(d.view, "beacon.note.hourly");
    ASSERT_TRUE(empty && hourly);
    EXPECT_LT(empty->y(), hourly->y());

    // The range selector asks the session for another range.
    auto* range = findKey<AppSegmented>(d.view, "beacon.range");
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->value().toInt(), int(BeaconRange::day));
    range->pressAccessiblePart(3);
    EXPECT_EQ(d.asked, BeaconRange::month);
    // Another state of the history rebuilds the view; the keyboard's place stays on the selector.
    d.view.activateWindow();
    range->setFocus();
    d.show(onlineProbe("a"), history(1, false, 1));
    auto* again = findKey<AppSegmented>(d.view, "beacon.range");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->hasFocus());
}

TEST(BeaconDetail, ARefreshShowsNewFiguresInTheWidgetsShown)
{
    Detail d;
    d.view.resize(1100, 600); // The cards scroll.
    const std::shared_ptr<const BeaconMetrics> loaded = history(300, false);
    BeaconProbe p = onlineProbe("a", QStringLiteral("web-1"));
    d.show(p, loaded);
    QCoreApplication::sendPostedEvents();
    auto* scroll = findKey<QScrollArea>(d.view, "beacon.detail.scroll");
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 200);
    scroll->verticalScrollBar()->setValue(200);
    auto* range = findKey<AppSegmented>(d.view, "beacon.range");
    d.view.activateWindow();
    range->setFocus();
    const QStringList kept {"beacon.detail.name", "beacon.detail.state", "beacon.range",
        "beacon.chart.cpu", "beacon.chart.network", "beacon.system", "beacon.disks",
        "beacon.disk./.bar"};
    std::vector<QWidget*> before;
    for (const QString& key : kept)
        before.push_back(findKey(d.view, key));
    const QList<LineChart*> charts = d.view.findChildren<LineChart*>();
    ASSERT_EQ(charts.size(), 5);

    // Five seconds on: a new snapshot of the same agent, the history as it was.
    p.name = QStringLiteral("web-2");
    p.version = QStringLiteral("1.0.1");
    p.snapshot->cpuUsage = 77;
    p.snapshot->disks = {disk("/", 95, 5)};
    p.rxBytes = 2048;
    d.show(p, loaded);
    QCoreApplication::sendPostedEvents();
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(findKey(d.view, kept[int(i)]), before[i]) << kept[int(i)].toStdString();
    EXPECT_EQ(d.view.findChildren<LineChart*>(), charts);
    EXPECT_EQ(d.text("beacon.detail.name"), QStringLiteral("web-2"));
    EXPECT_EQ(d.text("beacon.chart.cpu.now"), formatPercent(77));
    EXPECT_TRUE(d.text("beacon.detail.status").endsWith(QStringLiteral("1.0.1")));
    EXPECT_EQ(d.text("beacon.system.agent"), QStringLiteral("1.0.1"));
    EXPECT_TRUE(
        d.text("beacon.traffic.amounts").startsWith(QStringLiteral("↓ ") + formatBytes(2048)));
    EXPECT_TRUE(findKey(d.view, "beacon.disk./.bar")->property("warns").toBool());
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 200);
    EXPECT_TRUE(range->hasFocus());

    // New history: the same charts take the new series; offline: the state tag says so.
    p.online = false;
    d.show(p, history(3000, false));
    EXPECT_EQ(d.view.findChildren<LineChart*>(), charts);
    EXPECT_EQ(findKey(d.view, "beacon.chart.network")->findChild<LineChart*>()->scaleTop(), 5120);
    EXPECT_EQ(findKey<AppTag>(d.view, "beacon.detail.state")->label(), QStringLiteral("Offline"));
    EXPECT_EQ(findKey(d.view, "beacon.range"), before[2]);

    // Another set of charts (a temperature) is built anew, keeping the scroll and the focus.
    d.show(p, history(3000, true));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(d.view.findChildren<LineChart*>().size(), 6);
    EXPECT_NE(findKey(d.view, "beacon.chart.cpu"), before[3]);
    EXPECT_EQ(
        findKey<QScrollArea>(d.view, "beacon.detail.scroll")->verticalScrollBar()->value(), 200);
    EXPECT_TRUE(findKey(d.view, "beacon.range")->hasFocus());
}

TEST(BeaconDetail, TextsFallBackWhenFiguresAreMissing)
{
    Detail d;
    BeaconProbe p = onlineProbe("a");
    p.snapshot->memoryTotal = 0;
    p.system->virtualizationKind = QStringLiteral("none");
    p.system->virtualization = QStringLiteral("kvm");
    d.show(p, history(300, false));
    EXPECT_EQ(d.text("beacon.chart.memory.now"), QStringLiteral("—"));
    EXPECT_EQ(d.text("beacon.chart.memory.detail"),
        QStringLiteral("3.00 GB / 0 B · cache 2.00 GB · swap 0 B"));
    EXPECT_EQ(d.text("beacon.system.virtualization"), QStringLiteral("Bare metal"));
    EXPECT_EQ(findKey(d.view, "beacon.container"), nullptr);

    BeaconProbe bare = onlineProbe("b");
    bare.snapshot.reset();
    bare.system->virtualizationKind = QStringLiteral("container");
    d.show(bare, history(300, false));
    EXPECT_NE(findKey(d.view, "beacon.container"), nullptr);
    EXPECT_EQ(d.text("beacon.chart.cpu.now"), QStringLiteral("—"));
    EXPECT_EQ(d.text("beacon.chart.cpu.detail"), QStringLiteral("iowait — · steal —"));
    EXPECT_EQ(
        d.text("beacon.chart.load.detail"), QStringLiteral("5 min — · 15 min — · — processes"));
    EXPECT_EQ(d.text("beacon.chart.memory.detail"), QString());
    EXPECT_EQ(d.text("beacon.chart.network.detail"), QString());
    EXPECT_EQ(findKey(d.view, "beacon.chart.temperature"), nullptr);

    // A disk at exactly 90 % warns; its inode share shows only with a total and a count.
    BeaconProbe full = onlineProbe("c");
    BeaconDisk nine = disk("/", 90, 10);
    nine.inodesTotal = 0;
    nine.inodesUsed = 5;
    full.snapshot->disks = {nine};
    d.show(full, history(300, false));
    EXPECT_TRUE(findKey(d.view, "beacon.disk./.bar")->property("warns").toBool());
    EXPECT_EQ(beaconDiskUsageText(nine), QStringLiteral("90 B / 100 B · 90%"));
    nine.inodesTotal = 200;
    EXPECT_EQ(beaconDiskUsageText(nine), QStringLiteral("90 B / 100 B · 90% · inode 2.5%"));

    // An agent not in the list: only the spinner.
    d.view.setInputs({});
    EXPECT_NE(findKey(d.view, "beacon.detail.loading"), nullptr);
    EXPECT_EQ(findKey(d.view, "beacon.detail.c"), nullptr);
}

// Two cards to a line, at the narrowest content width that has them and at a wide one, with
// large figures: every chart card's value line reads whole (the Memory card's cache and swap, the
// Load card's process count). Beside "Now" the texts share one baseline; where they do not fit,
// the detail goes under, broken between its parts, each line within the card. English and
// Chinese.
TEST(BeaconDetail, ValueLinesReadWholeWithTwoCardsToALine)
{
    for (const bool zh : {false, true}) {
        for (const int content : {760, 1240}) {
            Detail d;
            if (zh)
                useLocalizations(AppLocalizationsZh());
            d.view.resize(content + 40, 1600);
            BeaconProbe probe = onlineProbe("a");
            BeaconSnapshot& s = *probe.snapshot;
            s.cpuIowait = 12.25;
            s.cpuSteal = 3.5;
            s.memoryTotal = 256LL << 30;
            s.memoryUsed = 201LL << 30;
            s.memoryCached = (405LL << 30) / 10;
            s.swapUsed = (163LL << 30) / 10;
            s.procs = 12345;
            s.load1 = 123.45;
            s.load5 = 99.87;
            s.load15 = 101.25;
            s.netRxBps = 987.6 * 1024 * 1024;
            s.netTxBps = 123.4 * 1024 * 1024;
            s.diskReadBps = 456.7 * 1024 * 1024;
            s.diskWriteBps = 789.1 * 1024 * 1024;
            d.show(probe, history(300, false));
            const std::string what = std::to_string(content) + (zh ? " zh" : " en");
            EXPECT_EQ(d.at("beacon.chart.cpu").y(), d.at("beacon.chart.memory").y()) << what;
            for (const char* name : {"cpu", "memory", "load", "network", "diskIo"}) {
                const QString key = QStringLiteral("beacon.chart.") + QLatin1String(name);
                auto* card = findKey(d.view, key);
                ASSERT_NE(card, nullptr) << name;
                auto* now = findKey<BeaconText>(*card, key + QStringLiteral(".now"));
                auto* detail = findKey<BeaconText>(*card, key + QStringLiteral(".detail"));
                ASSERT_TRUE(now && detail) << name;
                const std::string at
                    = what + " " + name + " \"" + detail->text().toStdString() + "\"";
                const QRect inCard = card->rect().adjusted(0, 0, 1, 1);
                const QRect nowRect(now->mapTo(card, QPoint()), now->size());
                const QRect detailRect(detail->mapTo(card, QPoint()), detail->size());
                EXPECT_TRUE(inCard.contains(nowRect)) << at;
                EXPECT_TRUE(inCard.contains(detailRect)) << at;
                EXPECT_GE(now->width(), now->sizeHint().width()) << at;
                EXPECT_FALSE(nowRect.intersects(detailRect)) << at;
                const QFontMetrics fm(detail->font());
                const QStringList lines = detail->linesAt(detail->width());
                EXPECT_EQ(lines.join(QStringLiteral(" · ")), detail->text()) << at;
                EXPECT_GE(detail->height(), int(lines.size()) * fm.height()) << at;
                for (const QString& line : lines)
                    EXPECT_LE(fm.horizontalAdvance(line), detail->width()) << at;
                if (lines.size() == 1 && detailRect.top() < nowRect.bottom()) {
                    EXPECT_EQ(nowRect.top() + QFontMetrics(now->font()).ascent(),
                        detailRect.top() + fm.ascent())
                        << at;
                }
            }
            useLocalizations(AppLocalizationsEn());
        }
    }
}

// The network card at the widths a default window gives an agent's page (the workspace beside
// the open assistant, and the least workspace): the figures now, up and down, and the month's
// traffic all read whole, the traffic going under the figures when they do not fit beside them.
// English and Chinese, small and large figures. TARNWICK_TEST_SHOTS names a folder for pictures.
TEST(BeaconDetail, TheNetworkCardsFiguresReadWholeAtTheDefaultWindow)
{
    const QString shots = qEnvironmentVariable("TARNWICK_TEST_SHOTS");
    const ShellWidths shell = shellWidths(1280, true, true, RightPanel::ai);
    const int workspace = 1280 - ShellSizes::kRail - 1
        - (shell.sidebarShown ? ShellSizes::kSideList + 1 : 0) - shell.rightWidth - 1;
    struct Figures {
        const char* what;
        double rx;
        double tx;
        int64_t rxBytes;
        int64_t txBytes;
    };
    for (const bool zh : {false, true}) {
        for (const Figures& f : std::vector<Figures> {
                 {"small", 512, 0, 2048, 1024},
                 {"large", 987.65 * 1024 * 1024, 123.45 * 1024 * 1024,
                     int64_t(1234.5 * 1024 * 1024 * 1024), int64_t(987.6 * 1024 * 1024 * 1024)},
             }) {
            for (const int width : {workspace, ShellSizes::kWorkspaceMin}) {
                Detail d;
                if (zh)
                    useLocalizations(AppLocalizationsZh());
                d.view.resize(width, 1600);
                BeaconProbe probe = onlineProbe("a");
                probe.snapshot->netRxBps = f.rx;
                probe.snapshot->netTxBps = f.tx;
                probe.rxBytes = f.rxBytes;
                probe.txBytes = f.txBytes;
                probe.trafficSince = beaconNow().addDays(-17);
                d.show(probe, history(300, false));
                auto* card = findKey(d.view, "beacon.chart.network");
                ASSERT_NE(card, nullptr);
                for (int pass = 0; pass < 3; ++pass)
                    findKey(d.view, "beacon.chart.network");
                const std::string what
                    = std::string(f.what) + " at " + std::to_string(width) + (zh ? " zh" : " en");
                const QRect inCard = card->rect();
                std::vector<BeaconText*> texts;
                for (const char* key : {"beacon.chart.network.now", "beacon.chart.network.detail",
                         "beacon.traffic.label", "beacon.traffic.amounts"}) {
                    auto* t = findKey<BeaconText>(*card, QString::fromLatin1(key));
                    ASSERT_NE(t, nullptr) << key;
                    texts.push_back(t);
                    EXPECT_GE(t->width(), t->sizeHint().width())
                        << what << ": " << key << " \"" << t->text().toStdString() << "\"";
                    const QRect r(t->mapTo(card, QPoint()), t->size());
                    EXPECT_TRUE(inCard.contains(r)) << what << ": " << key;
                }
                for (std::size_t i = 0; i < texts.size(); ++i)
                    for (std::size_t j = i + 1; j < texts.size(); ++j)
                        EXPECT_FALSE(QRect(texts[i]->mapTo(card, QPoint()), texts[i]->size())
                                         .intersects(QRect(
                                             texts[j]->mapTo(card, QPoint()), texts[j]->size())))
                            << what;
                if (!shots.isEmpty()) {
                    QDir().mkpath(shots);
                    card->grab().save(shots
                        + QStringLiteral("/network-%1-%2-%3.png")
                              .arg(QString::fromLatin1(f.what))
                              .arg(width)
                              .arg(zh ? "zh" : "en"));
                }
                useLocalizations(AppLocalizationsEn());
            }
        }
    }
}

// The status line and the range buttons at the widths an agent's page takes, from the smallest
// window with the assistant open to a wide one, in both languages: the detail made at a width
// (its page makes it before laying it out, at a new widget's 640) and the window then dragged
// narrower or wider. The buttons never cover the line; the line reads whole, taking further
// lines under itself, or ends with "…".
TEST(BeaconDetail, TheStatusLineAndTheRangeButtonsShareTheirRowWithoutCovering)
{
    // A version as agents report it, and one long enough to take the line to a second row.
    const QStringList versions {QStringLiteral("1.2.0"),
        QStringLiteral("2.14.0-rc.3+20261225.nightly.build.4711.linux-x86_64")};
    for (const bool zh : {false, true})
        for (const QString& version : versions)
            for (const int from : {1100, 640, 358}) {
                Detail d;
                if (zh)
                    useLocalizations(AppLocalizationsZh());
                BeaconProbe probe = onlineProbe("a");
                probe.snapshot->uptime = 3600 + 60;
                probe.version = version;
                d.view.resize(from, 560);
                d.show(probe, history(300, false));
                for (int width = 358; width <= 1100; width += 8) {
                    d.view.resize(width, 560);
                    QCoreApplication::sendPostedEvents();
                    auto* status = findKey<BeaconText>(d.view, "beacon.detail.status");
                    auto* range = findKey(d.view, "beacon.range");
                    ASSERT_TRUE(status && range);
                    const std::string what = std::to_string(width) + " px from "
                        + std::to_string(from) + (zh ? " zh " : " en ") + version.toStdString();
                    const QRect line(status->mapTo(&d.view, QPoint()), status->size());
                    const QRect buttons(range->mapTo(&d.view, QPoint()), range->size());
                    EXPECT_FALSE(line.intersects(buttons)) << what;
                    // The runs painted, a line of the text to each top.
                    std::map<int, QString> lines;
                    for (const PaintedText& run : paintedTexts(status)) {
                        lines[qRound(run.box.top())] += run.text;
                        EXPECT_TRUE(QRectF(status->rect()).adjusted(-1, -1, 1, 1).contains(run.box))
                            << what << ": \"" << run.text.toStdString() << "\" runs past the line";
                    }
                    QStringList painted;
                    for (const auto& [top, text] : lines)
                        painted << text;
                    const QString shown = painted.join(QStringLiteral(" · "));
                    EXPECT_TRUE(shown == status->text() || shown.endsWith(u'…'))
                        << what << ": \"" << shown.toStdString() << "\"";
                }
            }
}

} // namespace tarnwick::test
