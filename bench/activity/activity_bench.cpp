// Times the activity page over a large log: the first page until it is painted, and each
// further page ("Load earlier") until it is painted, counting only the GUI's work after the
// answer arrived. Twice: over the backend's own log with N stored entries (recorded through
// the bridge), and over a log of mixed entries held in memory. Then checks that with 450
// entries loaded a change of the log reloads them in one call asking for 450.
#include "activity/activity_page.h"
#include "app_api.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "sample_activity.h"
#include "support/shell_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>

#include <time.h>

using namespace tarnwick;

namespace {

// The GUI thread's own CPU time: what the page costs, without the time other programs on a
// busy machine take the processor away.
qint64 threadCpuNs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double worst(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// The feed with the moment each answer arrived noted, so the GUI's part can be told apart.
struct TimedFeed {
    explicit TimedFeed(ActivityFeed feed)
        : inner(std::move(feed))
    {
    }
    ActivityFeed inner;
    QElapsedTimer clock;
    qint64 answeredAt = 0;
    qint64 answeredCpu = 0; // This thread's CPU time then, in ns.
    std::vector<uint32_t> limits;

    static QCoro::Task<std::vector<protocol::ActivityItem>> timed(
        QCoro::Task<std::vector<protocol::ActivityItem>> ask, TimedFeed* self)
    {
        auto answer = co_await std::move(ask);
        self->answeredAt = self->clock.nsecsElapsed();
        self->answeredCpu = threadCpuNs();
        co_return answer;
    }

    ActivityFeed feed()
    {
        clock.start();
        ActivityFeed f = inner;
        f.list = [this](std::optional<int64_t> server, std::optional<int64_t> chat,
                     std::optional<int64_t> before, uint32_t limit) {
            limits.push_back(limit);
            return timed(inner.list(server, chat, before, limit), this);
        };
        return f;
    }
};

struct Figures {
    std::vector<double> firstPainted; // ms from making the page to its first page painted
    std::vector<double> firstGui; // ms of GUI work after the first answer arrived
    std::vector<double> moreGui; // ms of GUI work per further page
    std::vector<double> moreCpu; // ms of the GUI thread's CPU time per further page
    std::vector<double> moreTotal; // ms per further page including the query
};

void measure(test::ShellFixture& f, TimedFeed& timed, int rounds, int pages, Figures& out)
{
    for (int round = 0; round < rounds; ++round) {
        QWidget window;
        window.resize(1000, 860);
        window.show();
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        const qint64 base = timed.clock.nsecsElapsed();
        auto* page = new ActivityPage(*f.state, ActivityScope {}, {}, timed.feed(), &window);
        page->resize(window.size());
        page->show();
        test::spinUntil([&] { return page->loads() >= 1; }, 60000);
        window.repaint();
        const qint64 painted = timed.clock.nsecsElapsed();
        out.firstPainted.push_back(timer.nsecsElapsed() / 1e6);
        out.firstGui.push_back((painted - timed.answeredAt) / 1e6);
        (void)base;
        for (int p = 0; p < pages && page->hasMore(); ++p) {
            const int before = page->loads();
            QElapsedTimer more;
            more.start();
            page->list()->onMore();
            test::spinUntil([&] { return page->loads() > before; }, 60000);
            window.repaint();
            out.moreTotal.push_back(more.nsecsElapsed() / 1e6);
            out.moreGui.push_back((timed.clock.nsecsElapsed() - timed.answeredAt) / 1e6);
            out.moreCpu.push_back((threadCpuNs() - timed.answeredCpu) / 1e6);
        }
    }
}

void report(const char* name, const Figures& f)
{
    QTextStream out(stdout);
    out << name << ": first page painted median " << median(f.firstPainted) << " ms (worst "
        << worst(f.firstPainted) << "), GUI part median " << median(f.firstGui)
        << " ms; further page GUI work median " << median(f.moreGui) << " ms (worst "
        << worst(f.moreGui) << ", " << f.moreGui.size() << " pages; its CPU time median "
        << median(f.moreCpu) << " ms, worst " << worst(f.moreCpu) << "), with the query median "
        << median(f.moreTotal) << " ms\n";
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    if (qEnvironmentVariableIsEmpty("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR"))
        qputenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_BENCH_CORE_DIR);
    QApplication app(argc, argv);
    useLocalizations(AppLocalizationsEn());
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 50000;
    test::ShellFixture f;
    const auto web = f.addServer("web-01", "127.0.113.10");
    const auto db = f.addServer("db-primary", "127.51.100.7");

    QElapsedTimer filling;
    filling.start();
    // In batches of calls under way together: the bridge's round trips overlap.
    const auto batch = [](int from, int to, int64_t a, int64_t b) -> QCoro::Task<void> {
        std::vector<QCoro::Task<void>> calls;
        for (int i = from; i < to; ++i) {
            const bool token = i % 3 != 0;
            calls.push_back(bindings::api::activity::recordActivityConnect(i % 2 ? a : b,
                token ? std::optional<std::string>("claude-desktop") : std::nullopt,
                token ? std::optional<int64_t>(1) : std::nullopt,
                token ? std::nullopt : std::optional<int64_t>(7), token ? "ask" : "", ""));
        }
        for (auto& call : calls)
            co_await std::move(call);
    };
    for (int i = 0; i < count; i += 500)
        test::run(batch(i, std::min(count, i + 500), web.id, db.id), 120000);
    QTextStream(stdout) << count << " entries stored in " << filling.elapsed() << " ms\n";

    {
        TimedFeed timed(ActivityFeed::backend());
        timed.inner.changes = [] { return bindings::Stream<protocol::ActivityChange>(); };
        Figures figures;
        measure(f, timed, 5, 10, figures);
        report("stored log", figures);
    }
    {
        auto log = std::make_shared<std::vector<protocol::ActivityItem>>(
            bench::sampleLog(count, QDateTime::currentMSecsSinceEpoch(), {web.id, db.id, 0}));
        TimedFeed timed(bench::memoryFeed(log));
        Figures figures;
        measure(f, timed, 5, 10, figures);
        report("mixed log in memory", figures);
        // Every page to the end of the log: a further page must cost the same with the whole
        // log loaded as with one page.
        Figures deep;
        measure(f, timed, 1, count / int(ActivityPage::kPage), deep);
        report("mixed log in memory, every page", deep);
    }
    {
        // 450 loaded, then a change: one reload asking for 450.
        auto log = std::make_shared<std::vector<protocol::ActivityItem>>(
            bench::sampleLog(450, QDateTime::currentMSecsSinceEpoch(), {web.id}));
        TimedFeed timed(bench::memoryFeed(log));
        auto changes = std::make_shared<bindings::StreamState<protocol::ActivityChange>>();
        timed.inner.changes
            = [changes] { return bindings::Stream<protocol::ActivityChange>(changes); };
        QWidget window;
        window.resize(1000, 860);
        auto* page = new ActivityPage(*f.state, ActivityScope {}, {}, timed.feed(), &window);
        window.show();
        test::spinUntil([&] { return page->loads() >= 1; });
        for (int p = 2; p <= 3; ++p) {
            page->list()->onMore();
            test::spinUntil([&] { return page->loads() >= p; });
        }
        changes->push(protocol::ActivityChange {1, web.id});
        test::spinUntil([&] { return page->loads() >= 4; });
        QTextStream(stdout) << "reload with " << page->loadedCount() << " loaded asked for limit "
                            << timed.limits.back() << " in " << (timed.limits.size() - 3)
                            << " call(s)\n";
    }
    return 0;
}
