// A 20 000-token Markdown answer streamed from the scripted model at its full speed into the
// assistant's answer view, shown in a scrolling window on the GUI thread (offscreen):
//   stall        the longest gap between ticks of a 1 ms timer on the GUI thread, minus the
//                tick (no stall above 16 ms is the goal), with the program's style and theme;
//   first paint  from the first `text` event's arrival to the first paint of the answer, for
//                the process's first answer too (after AiMarkdownBlock::warmUp, as the panel
//                calls it when it opens; COLD=1 leaves that work to the first token);
//   per chunk    the cost of appending one chunk and drawing it at once, in tenths of the
//                answer (a flat row means no re-parse or relayout of the whole answer).
//
//   ai_stream_bench [tokens=20000]
#include "ai/ai_markdown_block.h"
#include "app_api.h"
#include "bindings/core_lib.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "support/fake_model.h"
#include "support/run_task.h"
#include "theme/app_theme_spec.h"
#include "theme/theme_data.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::bindings;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Token `i` of a Markdown answer: paragraphs of 60 tokens, a code block every 400 tokens, a
// list now and then.
std::vector<std::string> answerTokens(int count)
{
    static const char* words[] = {"the ", "server ", "disk ", "is ", "nearly ", "full; ", "check ",
        "`/var/log` ", "and ", "**rotate** ", "old ", "logs ", "before ", "restarting ", "nginx. "};
    std::vector<std::string> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        if (i % 400 == 399)
            out.push_back("\n\n```bash\ndu -sh /var/log/*\njournalctl --vacuum-size=200M\n```\n\n");
        else if (i % 250 == 249)
            out.push_back("\n\n- one item\n- another item\n\n");
        else if (i % 60 == 59)
            out.push_back("\n\n");
        else
            out.push_back(words[i % std::size(words)]);
    }
    return out;
}

class PaintProbe final : public QObject {
public:
    std::optional<Clock::time_point> firstPaint;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !firstPaint)
            firstPaint = Clock::now();
        return false;
    }
};

QString sink;

QCoro::Task<void> stream(std::shared_ptr<AiConversation> chat, AiMarkdownBlock* block,
    PaintProbe* probe, std::optional<Clock::time_point>* firstText, bool* done)
{
    auto events = chat->send("go", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
        [](std::string, std::optional<std::string>) -> QCoro::Task<std::vector<std::string>> {
            co_return std::vector<std::string> {"error", "no", "0"};
        });
    while (auto e = co_await events.next()) {
        if (e->kind == protocol::AiEventKind::text) {
            const bool first = !*firstText;
            if (first)
                *firstText = Clock::now();
            if (std::getenv("BARE"))
                sink.append(QString::fromStdString(e->text));
            else
                block->appendMarkdown(QString::fromStdString(e->text));
            // The paint that shows the first token is the next one of its view.
            if (first)
                for (QWidget* w : block->findChildren<QWidget*>())
                    w->installEventFilter(probe);
        }
        if (e->kind == protocol::AiEventKind::done || e->kind == protocol::AiEventKind::failed)
            break;
    }
    *done = true;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    useLocalizations(AppLocalizationsEn());
    // The program's own style and colours, as the panel draws with (its scroll bars too).
    applyThemeData(buildThemeData(builtInLight()));
    const int tokens = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    test::run(CoreLib::init());
    QTemporaryDir dir;
    test::run(api::app::openStore((dir.path() + "/tarnwick.db").toStdString()));
    test::run(api::app::openVault(std::nullopt));
    test::FakeModel model;
    test::run(api::ai::setAiSettings(model.baseUrl(), "bench", std::string("bench-key"),
        std::nullopt, std::nullopt, protocol::AiExecMode::ask, {}, false, "", 0));

    const std::vector<std::string> pieces = answerTokens(tokens);
    json chunks = json::array();
    for (const auto& piece : pieces)
        chunks.push_back({{"content", piece}});
    model.push(test::FakeModel::text("A first, short answer."));
    model.push({{"stream", true}, {"chunks", chunks}});

    QScrollArea window;
    window.resize(520, 800);
    window.setWidgetResizable(true);
    auto* block = new AiMarkdownBlock;
    block->setFill([](const QString&) {}, QStringLiteral("Send to terminal"));
    window.setWidget(block);
    if (!std::getenv("HIDDEN"))
        window.show();

    // The GUI thread's longest stall, from a 1 ms timer.
    QElapsedTimer watch;
    watch.start();
    qint64 last = 0;
    qint64 worst = 0;
    // The same gaps in the GUI thread's own CPU time: what the thread did, without the time the
    // machine gave to others.
    auto cpuNow = [] {
        timespec t {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    qint64 lastCpu = 0;
    qint64 worstCpu = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = watch.nsecsElapsed();
        if (last && now - last > 16000000 && std::getenv("STALLS"))
            std::printf("gap %.1f ms at %.1f ms (monotonic %.6f s)\n", (now - last) / 1e6,
                now / 1e6, std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
        if (last)
            worst = std::max(worst, now - last);
        last = now;
        const qint64 cpu = cpuNow();
        if (lastCpu)
            worstCpu = std::max(worstCpu, cpu - lastCpu);
        lastCpu = cpu;
        // Keep the view at its end, as the panel does while an answer streams.
        if (!std::getenv("NOSCROLL"))
            window.ensureVisible(0, block->height());
    });
    tick.start();

    // A first, short answer in a view of its own: what the process pays once (fonts, the
    // parser), measured apart from the streamed answer.
    double coldPaint = 0;
    {
        QScrollArea first;
        first.resize(520, 300);
        first.setWidgetResizable(true);
        auto* warm = new AiMarkdownBlock;
        first.setWidget(warm);
        first.show();
        PaintProbe probe;
        std::optional<Clock::time_point> firstText;
        bool done = false;
        // As the panel does when it opens; COLD=1 leaves it to the first token.
        if (!std::getenv("COLD"))
            AiMarkdownBlock::warmUp();
        auto task = stream(api::ai::newAiConversation(0), warm, &probe, &firstText, &done);
        while (!done || !probe.firstPaint)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        coldPaint = ms(*probe.firstPaint - *firstText);
    }

    PaintProbe probe;
    std::optional<Clock::time_point> firstText;
    bool done = false;
    // Only the streamed answer counts.
    last = lastCpu = worst = worstCpu = 0;
    const auto t0 = Clock::now();
    if (std::getenv("STALLS"))
        std::printf("stream starts at %.1f ms\n", watch.nsecsElapsed() / 1e6);
    auto task = stream(api::ai::newAiConversation(0), block, &probe, &firstText, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    const double total = ms(Clock::now() - t0);
    tick.stop();
    block->flush();
    const bool whole = block->markdown().size() > 0;
    std::printf("stream: %d tokens (%lld chars) in %.1f ms through the bridge into the view; "
                "whole: %s; code blocks: %lld\n",
        tokens, static_cast<long long>(block->markdown().size()), total, whole ? "yes" : "NO",
        static_cast<long long>(block->codeBlocks().size()));
    std::printf("stall: longest GUI-thread gap %.2f ms wall, %.2f ms of the thread's CPU time "
                "(goal <= 16)\n",
        worst / 1e6 - 1.0, worstCpu / 1e6);
    if (firstText && probe.firstPaint)
        std::printf("first paint: %.2f ms after the first token arrived (goal <= one frame, 16.7); "
                    "the process's first answer: %.2f ms\n",
            ms(*probe.firstPaint - *firstText), coldPaint);

    // Per chunk, drawn at once every time (the heaviest way to feed the view).
    AiMarkdownBlock fresh;
    fresh.resize(520, 800);
    std::vector<double> costs;
    costs.reserve(pieces.size());
    for (const auto& piece : pieces) {
        const auto a = Clock::now();
        fresh.appendMarkdown(QString::fromStdString(piece));
        fresh.flush();
        costs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
    }
    std::printf("per chunk, us, mean by tenth of the answer:");
    const size_t tenth = costs.size() / 10;
    for (size_t d = 0; d < 10; ++d) {
        double sum = 0;
        for (size_t i = d * tenth; i < (d + 1) * tenth; ++i)
            sum += costs[i];
        std::printf(" %.1f", sum / double(tenth));
    }
    std::sort(costs.begin(), costs.end());
    std::printf("\nper chunk: median %.1f us, 99th %.1f us, worst %.1f us\n",
        costs[costs.size() / 2], costs[costs.size() * 99 / 100], costs.back());
    return 0;
}
