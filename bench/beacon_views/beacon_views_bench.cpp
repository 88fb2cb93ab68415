// The GUI cost of the agent screens, offscreen, medians over rounds:
// 1. The overview with 200 agents refreshed as every 5 s: the page's copy of the new list,
//    the table updated in place, layout and one repaint of the whole window (1440 × 900).
//    Goal ≤ 8 ms a refresh.
// 2. One agent's detail with 30 days of hourly points (720 a series) in six charts: one paint
//    of the whole detail. Goal ≤ 16 ms. Building the cards for new history is given beside it.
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
        std::vector<double> build;
        for (int r = 0; r < 10; ++r) {
            QElapsedTimer timer;
            timer.start();
            detail.setInputs(in);
            QCoreApplication::sendPostedEvents();
            build.push_back(timer.nsecsElapsed() / 1e6);
            settle();
        }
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
            << ms(median(wall)) << " ms (goal <= 16 ms); building the cards " << ms(median(build))
            << " ms\n";
    }
    return 0;
}
