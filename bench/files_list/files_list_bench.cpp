// The files pane's list over big folders, side by side in one run: for each folder size, rounds
// taken in turns (1 000, 20 000, 100 000, then again), each round on a fresh pane over a
// scripted connection. Timed, each up to the end of a synchronous repaint of the window:
//   first paint   from the listing's arrival (as the connection hands it back) to the first
//                 paint of the folder, coming from an empty one;
//   click         one selection click on a row in view;
//   scroll        one scroll step of the list;
//   refresh       a refresh whose listing changes one entry, from its arrival, and from the
//                 session's change after it (the part the list and the pane take);
//   Shift+End     the selection extended from a clicked row to the last one.
// Wall-clock and the GUI thread's CPU time, medians; and the heap the shown folder adds beyond
// the session's own copy of the listing, per entry. Printed, never asserted.
//
//   QT_QPA_PLATFORM=offscreen build/bench/files_list_bench [rounds] [entries…]
#include "files/file_session.h"
#include "files/files_pane.h"
#include "files/scripted_remote.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "support/run_task.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QTextStream>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

using namespace tarnwick;
using protocol::FileEntry;
using protocol::FileKind;

namespace {

qint64 threadCpuNs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A folder as servers hold them: mostly log files with long names, a few folders and links.
std::vector<FileEntry> folder(int count)
{
    std::vector<FileEntry> entries;
    entries.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        char name[64];
        if (i % 50 == 0) {
            std::snprintf(name, sizeof name, "archive-%06d", i);
            entries.push_back({name, FileKind::dir, true, 0, "drwxr-xr-x", 1700000000 + i});
        } else if (i % 97 == 0) {
            std::snprintf(name, sizeof name, "current-%06d.log", i);
            entries.push_back({name, FileKind::symlink, false, 0, "lrwxrwxrwx", 1700000000 + i});
        } else {
            std::snprintf(
                name, sizeof name, "access-2024-%02d-%02d-%06d.log.gz", 1 + i % 12, 1 + i % 28, i);
            entries.push_back({name, FileKind::file, false, int64_t(i) * 1237 % 9'000'000,
                "-rw-r--r--", 1700000000 + i});
        }
    }
    return entries;
}

struct Timing {
    std::vector<double> wall; // ms
    std::vector<double> cpu; // ms
};

struct Figures {
    Timing firstPaint, firstPaintView, click, scroll, refresh, refreshView, shiftEnd;
    std::vector<double> bytesPerEntry;
    int rounds = 0;
};

class Stopwatch {
public:
    Stopwatch() { start(); }
    void start()
    {
        m_wall.start();
        m_cpu = threadCpuNs();
    }
    void startAt(qint64 wallNs, qint64 cpuNs)
    {
        m_fromWall = wallNs;
        m_cpu = cpuNs;
    }
    void into(Timing& t) const
    {
        t.wall.push_back((m_wall.nsecsElapsed() - m_fromWall) / 1e6);
        t.cpu.push_back((threadCpuNs() - m_cpu) / 1e6);
    }
    [[nodiscard]] qint64 wallNs() const { return m_wall.nsecsElapsed(); }

private:
    QElapsedTimer m_wall;
    qint64 m_fromWall = 0;
    qint64 m_cpu = 0;
};

void round(const std::vector<FileEntry>& entries, Figures& out)
{
    auto connection = std::make_shared<test::ScriptedConnection>();
    FileSession session(protocol::Server {}, nullptr, nullptr);
    session.setConnector([connection]() -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
        co_return std::shared_ptr<RemoteConnection>(connection);
    });
    QWidget window;
    window.resize(1100, 700);
    auto* pane = new FilesPane(&session, FilePickers {}, nullptr, {}, &window);
    pane->setGeometry(window.rect());
    window.show();
    test::run(session.whenReady());
    pane->refreshNow();
    window.repaint();
    QApplication::processEvents();

    // The session's own copy of the listing, to be left out of what the list holds.
    size_t listingBytes = 0;
    {
        const size_t before = heapInUse();
        auto copy = entries;
        listingBytes = heapInUse() - before;
    }
    connection->files->entries = entries;
    const size_t heapBefore = heapInUse();

    Stopwatch watch;
    qint64 answeredWall = 0, answeredCpu = 0;
    connection->files->answered = [&] {
        answeredWall = watch.wallNs();
        answeredCpu = threadCpuNs();
    };
    // The last change the session told: after a load, the one with the listing in it.
    qint64 changedWall = 0, changedCpu = 0;
    QObject::connect(&session, &FileSession::changed, &window, [&] {
        changedWall = watch.wallNs();
        changedCpu = threadCpuNs();
    });
    // Runs a load, repaints, and takes the time from the listing's arrival and from the
    // session's change after it.
    const auto timeLoad = [&](QCoro::Task<void> load, Timing& fromArrival, Timing& fromChange) {
        test::run(std::move(load), 3'600'000);
        pane->refreshNow();
        window.repaint();
        watch.startAt(answeredWall, answeredCpu);
        watch.into(fromArrival);
        watch.startAt(changedWall, changedCpu);
        watch.into(fromChange);
        QApplication::processEvents();
    };
    timeLoad(session.load("/big"), out.firstPaint, out.firstPaintView);
    out.bytesPerEntry.push_back(
        (double(heapInUse()) - double(heapBefore) - double(listingBytes)) / double(entries.size()));

    auto* list = window.findChild<QWidget*>(QStringLiteral("files.list"));
    auto* area = qobject_cast<QAbstractScrollArea*>(list);
    if (!area)
        area = list->findChild<QAbstractScrollArea*>();
    const QPoint middle = list->mapTo(&window, QPoint(160, list->height() / 2));
    const auto clickAt = [&](QPoint at, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* target = window.childAt(at);
        QTest::mouseClick(target, Qt::LeftButton, modifiers, target->mapFrom(&window, at));
        pane->refreshNow();
        window.repaint();
    };

    for (int i = 0; i < 6; ++i) {
        Stopwatch click;
        clickAt(middle + QPoint(0, i % 2 ? 64 : 0)); // Two rows in turns: never a double click.
        click.into(out.click);
        QApplication::processEvents();
    }
    for (int i = 0; i < 6; ++i) {
        Stopwatch step;
        area->verticalScrollBar()->triggerAction(
            i % 2 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
        window.repaint();
        step.into(out.scroll);
        QApplication::processEvents();
    }
    for (int i = 0; i < 3; ++i) {
        connection->files->entries[3].size += 1;
        timeLoad(session.refresh(), out.refresh, out.refreshView);
    }
    {
        clickAt(middle);
        QApplication::processEvents();
        Stopwatch shiftEnd;
        QTest::keyClick(list, Qt::Key_End, Qt::ShiftModifier);
        window.repaint();
        shiftEnd.into(out.shiftEnd);
        if (session.selectedCount() < entries.size() / 2)
            std::fprintf(stderr, "Shift+End selected only %zu\n", session.selectedCount());
    }
    connection->files->answered = nullptr;
    ++out.rounds;
}

void report(int count, const Figures& f)
{
    QTextStream out(stdout);
    const auto line = [&](const char* what, const Timing& t) {
        out << "  " << qSetFieldWidth(11) << Qt::left << what << qSetFieldWidth(0)
            << QString::asprintf("%10.2f ms wall  %10.2f ms cpu", median(t.wall), median(t.cpu))
            << "\n";
    };
    out << count << " entries (" << f.rounds << " rounds)\n";
    line("first paint", f.firstPaint);
    line(" after load", f.firstPaintView);
    line("click", f.click);
    line("Shift+End", f.shiftEnd);
    line("scroll step", f.scroll);
    line("refresh", f.refresh);
    line(" after load", f.refreshView);
    out << "  " << qSetFieldWidth(11) << Qt::left << "memory" << qSetFieldWidth(0)
        << QString::asprintf("%10.0f bytes per entry", median(f.bytesPerEntry)) << "\n";
    out.flush();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    QApplication app(argc, argv);
    useLocalizations(AppLocalizationsEn());
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::max(1, atoi(argv[i])));
    if (sizes.empty())
        sizes = {1'000, 20'000, 100'000};

    std::map<int, std::vector<FileEntry>> folders;
    std::map<int, Figures> figures;
    for (int n : sizes)
        folders[n] = folder(n);
    // A size whose round took longer than this is not repeated: the figures of one round of a
    // list that slow say enough.
    constexpr qint64 kRepeatBelowMs = 60'000;
    std::map<int, bool> repeat;
    for (int n : sizes)
        repeat[n] = true;
    for (int r = 0; r < rounds; ++r) {
        for (int n : sizes) {
            if (!repeat[n])
                continue;
            QElapsedTimer took;
            took.start();
            round(folders[n], figures[n]);
            if (took.elapsed() > kRepeatBelowMs)
                repeat[n] = false;
        }
    }
    for (int n : sizes)
        report(n, figures[n]);
    return 0;
}
