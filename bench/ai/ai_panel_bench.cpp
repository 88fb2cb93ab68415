// The assistant panel while a long answer streams: a 20 000-token answer from the scripted model
// at its full speed, through the real backend and controller into the panel on screen
// (offscreen). Reports the longest gap of the GUI thread's event loop from the first token until
// the answer is drawn whole (the panel may still be drawing when the model is done), the GUI
// thread's cost per appended chunk early and late in the answer, and the time from the first
// token's arrival to the first paint of the answer. With several rounds (a new chat each), it
// ends with the medians over the rounds.
//
//   QT_QPA_PLATFORM=offscreen ai_panel_bench [tokens=20000] [rounds=1]
//
// TRACE=1 also lists what the longest turn did: its events and those they sent on, over
// 0.1 ms each (timing them adds to the turn).
#include "ai/ai_controller.h"
#include "ai/ai_markdown_block.h"
#include "ai/ai_panel.h"
#include "support/fake_model.h"
#include "support/shell_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

using namespace tarnwick;

namespace {

class PaintWatch final : public QObject {
public:
    qint64 firstAnswerPaint = -1;
    QElapsedTimer* clock = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (firstAnswerPaint < 0 && event->type() == QEvent::Paint
            && watched->objectName() == u"markdown.text")
            firstAnswerPaint = clock->nsecsElapsed();
        return false;
    }
};

// The GUI thread's own CPU time: a gap measured in it is the work of one turn of the event loop,
// without the time the thread waited for a core on a busy machine.
qint64 threadCpuNs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Times every event the GUI thread handles (in its own CPU time) and keeps the slowest, so a
// long turn can be traced to what it was doing. With `nested`, the events that those send on are
// timed too, and the current turn's events are kept in order, indented by depth.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    struct Slow {
        qint64 ns = 0;
        QString what;
    };
    std::vector<Slow> slowest;
    std::vector<Slow> turn; // With `nested`: the events of this turn of the event loop.
    bool recording = false;
    bool nested = false;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!recording || depth > (nested ? 4 : 0)) {
            ++depth;
            const bool handled = QApplication::notify(receiver, event);
            --depth;
            return handled;
        }
        const size_t slot = turn.size();
        if (nested)
            turn.emplace_back();
        ++depth;
        const qint64 start = threadCpuNs();
        const bool handled = QApplication::notify(receiver, event);
        const qint64 spent = threadCpuNs() - start;
        --depth;
        if (spent > 2000000 && depth == 0)
            slowest.push_back({spent, describe(receiver, event)});
        if (nested && spent > 100000)
            turn[slot] = {spent, QString(depth * 2, u' ') + describe(receiver, event)};
        return handled;
    }

private:
    static QString describe(QObject* receiver, QEvent* event)
    {
        return QStringLiteral("%1 %2 (%3)")
            .arg(QString::fromLatin1(receiver->metaObject()->className()))
            .arg(int(event->type()))
            .arg(receiver->objectName());
    }

    int depth = 0;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double mean(const std::vector<qint64>& v, size_t from, size_t to)
{
    to = std::min(to, v.size());
    if (from >= to)
        return 0;
    return std::accumulate(v.begin() + from, v.begin() + to, 0.0) / double(to - from) / 1000.0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    TimedApplication app(argc, argv);
    app.nested = qEnvironmentVariableIntValue("TRACE") != 0;
    const int tokens = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 1);
    test::ShellFixture f;
    test::FakeModel model;
    nlohmann::json chunks = nlohmann::json::array();
    for (int i = 0; i < tokens; ++i)
        chunks.push_back({{"content", i % 40 == 39 ? "word\n\n" : "word "}});
    const nlohmann::json step = {{"stream", true}, {"chunks", chunks}, {"finish", "stop"}};
    AiSettingsValues values;
    values.baseUrl = model.baseUrl();
    values.model = "fake-model";
    test::run(f.state->setAiSettings(values, std::string("sk-bench-0123456789abcdef")));

    AiController& controller = f.state->ai();
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> costs; // ns of the panel's handling of each change
    std::vector<qint64> stamps; // when each change was notified
    qint64 started = 0;
    qint64 firstText = -1;
    QObject::connect(&controller, &AiController::changed, &app, [&] {
        started = clock.nsecsElapsed();
        stamps.push_back(started);
        if (firstText < 0) {
            const auto items = controller.items();
            if (!items.empty() && items.back()->type == AiItemType::assistantText)
                firstText = started;
        }
    });
    QWidget window;
    window.resize(380, 800);
    auto* panel = new AiPanel(*f.state, controller, {}, &window);
    panel->resize(window.size());
    QObject::connect(&controller, &AiController::changed, &app,
        [&] { costs.push_back(clock.nsecsElapsed() - started); });
    PaintWatch watch;
    watch.clock = &clock;
    app.installEventFilter(&watch);
    window.show();
    test::spinUntil([] { return false; }, 200);

    // The event loop's pulse: the longest gap between two turns of a zero timer.
    qint64 last = clock.nsecsElapsed();
    // Gaps that start before the first token belong to setting up the turn; the stream's own
    // are counted from the first token on.
    qint64 longest = 0;
    qint64 longestAt = 0;
    qint64 longestBefore = 0;
    qint64 lastCpu = threadCpuNs();
    qint64 longestCpu = 0;
    std::vector<TimedApplication::Slow> longestTurn;
    QTimer pulse;
    pulse.setInterval(0);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        if (firstText < 0 || last < firstText) {
            longestBefore = std::max(longestBefore, now - last);
        } else {
            if (now - last > longest) {
                longest = now - last;
                longestAt = last;
            }
            if (cpu - lastCpu > longestCpu) {
                longestCpu = cpu - lastCpu;
                longestTurn = std::move(app.turn);
            }
        }
        app.turn.clear();
        last = now;
        lastCpu = cpu;
    });

    bool allDone = true;
    std::vector<double> longestGaps, longestCpuTurns, firstPaints, lateCosts;
    for (int round = 0; round < rounds; ++round) {
        controller.newConversation();
        test::spinUntil([] { return false; }, 100);
        model.push(step);
        costs.clear();
        stamps.clear();
        longestTurn.clear();
        app.turn.clear();
        firstText = -1;
        watch.firstAnswerPaint = -1;
        longest = 0;
        longestBefore = 0;
        longestCpu = 0;
        app.slowest.clear();
        app.recording = true;
        controller.send(QStringLiteral("Write a long answer"));
        last = clock.nsecsElapsed();
        lastCpu = threadCpuNs();
        pulse.start();
        const bool done = test::spinUntil([&] { return !controller.busy(); }, 600000);
        // What the panel still draws after the model is done counts too.
        const qint64 finished = clock.nsecsElapsed();
        const auto drawing = [&] {
            for (auto* answer : panel->findChildren<AiMarkdownBlock*>())
                if (answer->pending())
                    return true;
            return false;
        };
        const bool drawn = test::spinUntil([&] { return !drawing(); }, 600000);
        const qint64 drawnAt = clock.nsecsElapsed();
        pulse.stop();
        app.recording = false;
        test::spinUntil([] { return false; }, 100);
        allDone = allDone && done && drawn;
        std::sort(app.slowest.begin(), app.slowest.end(),
            [](const auto& a, const auto& b) { return a.ns > b.ns; });
        for (size_t i = 0; i < std::min<size_t>(3, app.slowest.size()); ++i)
            std::printf("  slow event: %.1f ms in %s\n", app.slowest[i].ns / 1e6,
                qPrintable(app.slowest[i].what));

        const size_t n = costs.size();
        if (app.nested) {
            std::printf("  the longest turn's events over 0.1 ms:\n");
            for (const auto& e : longestTurn)
                if (!e.what.isEmpty())
                    std::printf("    %6.2f ms %s\n", e.ns / 1e6, qPrintable(e.what));
        }
        std::printf("round %d: answer of %d tokens %s; %zu changes handled; drawn whole %.1f ms "
                    "after the model was done\n",
            round + 1, tokens, done ? "finished" : "DID NOT FINISH", n, (drawnAt - finished) / 1e6);
        std::printf("longest GUI-thread gap during the stream: %.1f ms (starting %.1f ms after "
                    "the first token); before the first token %.1f ms\n",
            longest / 1e6, (longestAt - firstText) / 1e6, longestBefore / 1e6);
        std::printf("longest GUI-thread turn in its own CPU time during the stream: %.1f ms\n",
            longestCpu / 1e6);
        // The stream's pace as the window sees it: the time between changes, early and late.
        std::vector<qint64> gaps;
        for (size_t i = 1; i < stamps.size(); ++i)
            gaps.push_back(stamps[i] - stamps[i - 1]);
        const size_t g = gaps.size();
        std::printf("time between changes: first 1000 %.1f us, last 1000 %.1f us\n",
            mean(gaps, 0, 1000), mean(gaps, g > 1000 ? g - 1000 : 0, g));
        std::printf(
            "panel cost per change: first 1000 %.1f us, last 1000 %.1f us, overall %.1f us\n",
            mean(costs, 0, 1000), mean(costs, n > 1000 ? n - 1000 : 0, n), mean(costs, 0, n));
        longestGaps.push_back(longest / 1e6);
        longestCpuTurns.push_back(longestCpu / 1e6);
        lateCosts.push_back(mean(costs, n > 1000 ? n - 1000 : 0, n));
        if (firstText >= 0 && watch.firstAnswerPaint >= 0) {
            firstPaints.push_back((watch.firstAnswerPaint - firstText) / 1e6);
            std::printf("first token to its first paint: %.1f ms\n", firstPaints.back());
        } else {
            std::printf("first token to its first paint: not seen\n");
        }
    }
    if (rounds > 1)
        std::printf("medians over %d rounds: longest gap %.1f ms (in CPU time %.1f ms), panel "
                    "cost per change (last 1000) %.1f us, first token to paint %.1f ms\n",
            rounds, median(longestGaps), median(longestCpuTurns), median(lateCosts),
            median(firstPaints));
    return allDone ? 0 : 1;
}
