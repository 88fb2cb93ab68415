// The GUI cost of the agent screens, offscreen, medians over rounds:
// 1. The overview with 200 agents refreshed as every 5 s: the page's copy of the new list,
//    the table updated in place, layout and one repaint of the whole window (1440 × 900).
//    Goal ≤ 8 ms a refresh.
// 2. One agent's detail with 30 days of hourly points (720 a series) in six charts: one paint
//    of the whole detail. Goal ≤ 16 ms. Beside it, the GUI thread's CPU time for building the
//    detail for another agent, for a refresh of the same agent (every 5 s) and for new history
//    (every 60 s), the last two in place.
//   QT_QPA_PLATFORM=offscreen build/bench/beacon_views/beacon_views_bench
#include "beacon/beacon_detail.h"
#include "beacon/beacon_overview.h"
#include "beacon_samples.h"
#include "l10n/localization.h"
#include "monitor/line_chart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTextStream>

#include <algorithm>
#include <ctime>
#include <vector>

using namespace tarnwick;

namespace {

// CPU time of this thread in milliseconds: what the GUI thread spent, whatever else the machine
// runs beside it.
double threadMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Wall and CPU time of one round.
struct Lap {
    QElapsedTimer wall;
    double cpu0 = threadMs();
    Lap() { wall.start(); }
    [[nodiscard]] double wallMs() const { return wall.nsecsElapsed() / 1e6; }
    [[nodiscard]] double cpuMs() const { return threadMs() - cpu0; }
};

QString ms(double v)
{
    return QString::number(v, 'f', 2);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const QDateTime now = QDateTime::currentDateTime();
    constexpr int kRounds = 40;

    {
        BeaconOverview overview({});
        overview.resize(1440, 900);
        overview.show();
        std::vector<BeaconList> fleets;
        for (int t = 0; t <= kRounds; ++t)
            fleets.push_back(bench::sampleFleet(200, now.addSecs(5 * t), t));
        QElapsedTimer first;
        first.start();
        overview.setInputs({std::make_shared<const BeaconList>(fleets[0]), std::nullopt, now});
        settle();
        const double firstMs = first.nsecsElapsed() / 1e6;
        std::vector<double> wall, cpu;
        for (int t = 1; t <= kRounds; ++t) {
            Lap lap;
            // The page copies the session's list, then the overview updates in place.
            overview.setInputs(
                {std::make_shared<const BeaconList>(fleets[t]), std::nullopt, now.addSecs(5 * t)});
            // Layout and the repaint of the whole window, as the event loop would run them.
            overview.update();
            QCoreApplication::sendPostedEvents();
            wall.push_back(lap.wallMs());
            cpu.push_back(lap.cpuMs());
        }
        out << "overview, 200 agents: first build " << ms(firstMs) << " ms; a refresh: CPU median "
            << ms(median(cpu)) << " ms (max " << ms(*std::max_element(cpu.begin(), cpu.end()))
            << "), wall median " << ms(median(wall)) << " ms (goal <= 8 ms)\n";
    }

    {
        BeaconDetail detail({});
        detail.resize(1180, 1700);
        detail.show();
        const BeaconList fleet = bench::sampleFleet(1, now);
        auto metrics = std::make_shared<const BeaconMetrics>(bench::sampleHistory(now, 24 * 30));
        BeaconDetailInputs in;
        in.probe = fleet.probes.front();
        in.range = BeaconRange::month;
        in.metrics = metrics;
        in.metricsAt = now;
        in.metricsStart = now.addDays(-30);
        in.now = now;
        // Building: another agent each round, so the whole detail is made anew.
        const BeaconList others = bench::sampleFleet(kRounds + 1, now);
        std::vector<double> build;
        for (int r = 0; r < 10; ++r) {
            BeaconDetailInputs other = in;
            other.probe = others.probes[size_t(r) % others.probes.size()];
            Lap lap;
            detail.setInputs(other);
            QCoreApplication::sendPostedEvents();
            build.push_back(lap.cpuMs());
            settle();
        }
        // A refresh as every 5 s: the same agent with a new snapshot, its history as loaded
        // (new history comes every 60 s, in place too: measured beside it).
        std::vector<BeaconDetailInputs> ticks;
        for (int t = 0; t <= kRounds; ++t) {
            BeaconDetailInputs next = in;
            next.probe = bench::sampleFleet(1, now.addSecs(5 * t), t).probes.front();
            next.now = now.addSecs(5 * t);
            ticks.push_back(std::move(next));
        }
        detail.setInputs(ticks[0]);
        settle();
        std::vector<double> refresh, refreshShown;
        for (int t = 1; t <= kRounds; ++t) {
            Lap lap;
            detail.setInputs(ticks[size_t(t)]);
            refresh.push_back(lap.cpuMs());
            // Layout and the repaint of what changed, as the event loop would run them.
            QCoreApplication::sendPostedEvents();
            refreshShown.push_back(lap.cpuMs());
        }
        std::vector<double> history, historyShown;
        for (int t = 0; t < 10; ++t) {
            BeaconDetailInputs next = ticks.back();
            next.metrics = std::make_shared<const BeaconMetrics>(
                bench::sampleHistory(now.addSecs(60 * (t + 1)), 24 * 30));
            next.metricsAt = now.addSecs(60 * (t + 1));
            Lap lap;
            detail.setInputs(std::move(next));
            history.push_back(lap.cpuMs());
            QCoreApplication::sendPostedEvents();
            historyShown.push_back(lap.cpuMs());
        }
        const QWidget* scroll = detail.findChild<QWidget*>(QStringLiteral("beacon.detail.scroll"));
        settle();
        const int charts = int(detail.findChildren<LineChart*>().size());
        QPixmap canvas(detail.size());
        std::vector<double> wall, cpu;
        for (int r = 0; r < kRounds; ++r) {
            Lap lap;
            detail.render(&canvas);
            wall.push_back(lap.wallMs());
            cpu.push_back(lap.cpuMs());
        }
        out << "detail, " << charts << " charts of " << metrics->points.size()
            << " hourly points: one paint: CPU median " << ms(median(cpu)) << " ms (max "
            << ms(*std::max_element(cpu.begin(), cpu.end())) << "), wall median "
            << ms(median(wall)) << " ms (goal <= 16 ms)\n"
            << "  building it for another agent: CPU median " << ms(median(build))
            << " ms\n  a refresh (new snapshot): CPU median " << ms(median(refresh)) << " ms (max "
            << ms(*std::max_element(refresh.begin(), refresh.end()))
            << "), with layout and repaint " << ms(median(refreshShown))
            << " ms\n  new history: CPU median " << ms(median(history))
            << " ms, with layout and repaint " << ms(median(historyShown)) << " ms"
            << (scroll == detail.findChild<QWidget*>(QStringLiteral("beacon.detail.scroll"))
                       ? ""
                       : " (the widgets were built anew)")
            << "\n";
    }
    return 0;
}
