// The terminal's speed, reported and never asserted:
//   terminal_bench model          parse throughput (plain and colour-heavy; with the plain-text
//                                 shortcut and all through libvterm, in turns; by the wall clock
//                                 and by CPU time), scroll-back memory, frame time of a full
//                                 200×60 view
//   terminal_bench cat FILE       `cat FILE` through a shell on a pty into a visible view; prints
//                                 the seconds until the last byte is parsed
//   terminal_bench ctrlc          a flood of output, then Ctrl-C: milliseconds until it is quiet
// bench/terminal/compare.sh runs `cat` beside other terminals under one X server.
#include "terminal/terminal_screen.h"
#include "theme/app_fonts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tarnwick;

namespace {

constexpr qsizetype kFlowLimit = 1 << 20; // like the backend: stop reading at ~1 MiB unparsed

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QByteArray plainText(qsizetype bytes)
{
    QByteArray out;
    out.reserve(bytes + 200);
    int n = 0;
    while (out.size() < bytes) {
        QByteArray line = QByteArray::number(n++).rightJustified(8, '0') + ' ';
        while (line.size() < 120)
            line += "lorem ipsum dolor sit amet ";
        line.truncate(120);
        out += line + "\r\n";
    }
    return out;
}

QByteArray colourText(qsizetype bytes)
{
    QByteArray out;
    out.reserve(bytes + 400);
    int n = 0;
    while (out.size() < bytes) {
        for (int w = 0; w < 15; ++w, ++n) {
            out += "\x1b[" + QByteArray::number(31 + n % 7) + (n % 3 ? ";1m" : "m");
            out += "\x1b[48;5;" + QByteArray::number(n % 256) + "mword"
                + QByteArray::number(n % 10);
            out += "\x1b[0m ";
        }
        out += "\r\n";
    }
    return out;
}

// CPU time of the calling thread, in seconds: on a shared machine the wall clock also counts
// the time other work had the core.
double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Rate {
    double wall = 0; // megabytes a second by the wall clock
    double cpu = 0; // by CPU time
};

// `data` parsed into a 122x40 terminal with the plain-text shortcut and without it, in turns
// (medians of 5 rounds each).
std::pair<Rate, Rate> parseMBps(const QByteArray& data)
{
    std::vector<double> wall[2];
    std::vector<double> cpu[2];
    for (int round = 0; round < 10; ++round) {
        const int way = round % 2;
        TerminalModel terminal(122, 40);
        terminal.setPlainTextShortcut(way == 0);
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = threadSeconds();
        for (qsizetype at = 0; at < data.size(); at += 65536)
            terminal.write(QByteArrayView(
                data.constData() + at, std::min<qsizetype>(65536, data.size() - at)));
        const double megabytes = double(data.size()) / 1e6;
        wall[way].push_back(megabytes / (double(clock.nsecsElapsed()) / 1e9));
        cpu[way].push_back(megabytes / (threadSeconds() - cpuStart));
    }
    return {{median(wall[0]), median(cpu[0])}, {median(wall[1]), median(cpu[1])}};
}

int runModel()
{
    const QByteArray plain = plainText(64 << 20);
    const QByteArray colour = colourText(64 << 20);
    const auto print = [](const char* name, const std::pair<Rate, Rate>& rates) {
        std::printf("model throughput, %s %.1f MB/s (%.1f MB/s of CPU time); all through "
                    "libvterm: %.1f MB/s (%.1f)\n",
            name, rates.first.wall, rates.first.cpu, rates.second.wall, rates.second.cpu);
    };
    print("plain text:  ", parseMBps(plain));
    print("colour-heavy:", parseMBps(colour));

    TerminalModel back(120, 40);
    back.write(QByteArrayView(plainText(10100 * 122)));
    std::printf("scroll-back of %d rows of 120 columns: %.2f MB\n", back.scrollbackRows(),
        double(back.scrollbackMemory()) / (1 << 20));

    TerminalModel terminal(200, 60);
    TerminalController controller;
    TerminalScreen screen(&terminal, &controller);
    const QSizeF cell = screen.cellSize();
    screen.resize(int(std::ceil(200 * cell.width())) + 25, int(60 * cell.height()) + 24);
    screen.show();
    QApplication::processEvents();
    terminal.write(QByteArrayView(colourText(200 * 1024)));
    std::printf("view: %d x %d cells\n", terminal.columns(), terminal.rows());
    std::vector<double> frames;
    for (int i = 0; i < 60; ++i) {
        QElapsedTimer clock;
        clock.start();
        screen.repaint();
        frames.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("frame time, full repaint of the view: %.2f ms (median of 60)\n", median(frames));
    return 0;
}

// A shell command on a pty whose output goes into a visible view. As the backend does, a
// reader thread reads the pty and posts the bytes to the GUI thread, and stops reading while
// about 1 MiB is posted but not yet parsed, so a flood makes the program wait.
class PtyRun {
public:
    PtyRun(TerminalModel& terminal, const QByteArray& command)
        : m_terminal(terminal)
    {
        winsize size {};
        size.ws_col = ushort(terminal.columns());
        size.ws_row = ushort(terminal.rows());
        m_pid = forkpty(&m_master, nullptr, nullptr, &size);
        if (m_pid == 0) {
            execl("/bin/sh", "sh", "-c", command.constData(), static_cast<char*>(nullptr));
            _exit(127);
        }
        terminal.onConsumed = [this](qsizetype n) {
            {
                std::lock_guard lock(m_mutex);
                m_unparsed -= n;
            }
            m_wake.notify_one();
            if (m_ended && m_terminal.pendingBytes() == 0 && onDone)
                onDone();
        };
        terminal.onOutput = [this](const QByteArray& b) {
            (void)!::write(m_master, b.constData(), size_t(b.size()));
        };
        m_reader = std::thread([this] { readLoop(); });
    }
    ~PtyRun()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        ::close(m_master);
        m_reader.join();
        m_terminal.onConsumed = nullptr;
        m_terminal.onOutput = nullptr;
    }

    std::function<void()> onDone;
    std::function<void()> onBytes;
    qint64 received = 0;

private:
    void readLoop()
    {
        char buffer[65536];
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || m_unparsed < kFlowLimit; });
                if (m_stop)
                    return;
            }
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                QMetaObject::invokeMethod(
                    qApp,
                    [this] {
                        m_ended = true;
                        if (m_terminal.pendingBytes() == 0 && onDone)
                            onDone();
                    },
                    Qt::QueuedConnection);
                return;
            }
            {
                std::lock_guard lock(m_mutex);
                m_unparsed += n;
            }
            QByteArray bytes(buffer, n);
            QMetaObject::invokeMethod(
                qApp,
                [this, bytes] {
                    received += bytes.size();
                    m_terminal.feed(bytes);
                    if (onBytes)
                        onBytes();
                },
                Qt::QueuedConnection);
        }
    }

    TerminalModel& m_terminal;
    int m_master = -1;
    pid_t m_pid = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    qsizetype m_unparsed = 0; // guarded by m_mutex
    bool m_stop = false; // guarded by m_mutex
    bool m_ended = false; // GUI thread
};

struct View {
    TerminalModel terminal {122, 40};
    TerminalController controller;
    TerminalScreen screen {&terminal, &controller};
    View()
    {
        const QSizeF cell = screen.cellSize();
        screen.resize(int(std::ceil(122 * cell.width())) + 25, int(40 * cell.height()) + 24);
        screen.show();
        QApplication::processEvents();
    }
};

// Counts the paint events of the view, to show that it kept drawing during a run.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

int runCat(const QByteArray& file)
{
    View view;
    PaintCounter counter;
    view.screen.installEventFilter(&counter);
    QElapsedTimer clock;
    clock.start();
    PtyRun run(view.terminal, "exec cat '" + file + "'");
    run.onDone = [] { QApplication::exit(0); };
    QApplication::exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("cat %s: %.2f s (%lld bytes, %d columns, %d frames painted, %.0f a second)\n",
        file.constData(), seconds, static_cast<long long>(run.received), view.terminal.columns(),
        counter.paints, counter.paints / seconds);
    return 0;
}

int runCtrlC()
{
    std::vector<double> rounds;
    for (int round = 0; round < 3; ++round) {
        View view;
        PtyRun run(
            view.terminal, "exec yes 'flood flood flood flood flood flood flood flood flood'");
        QElapsedTimer sinceInterrupt;
        bool interrupted = false;
        qint64 receivedAtKey = 0;
        qint64 quietAfter = 0;
        // Quiet: the last byte that arrived after the key has been parsed.
        view.terminal.onConsumed = [&, previous = view.terminal.onConsumed](qsizetype n) {
            previous(n);
            if (interrupted && view.terminal.pendingBytes() == 0)
                quietAfter = sinceInterrupt.elapsed();
        };
        QTimer::singleShot(1000, [&] {
            interrupted = true;
            receivedAtKey = run.received;
            sinceInterrupt.start();
            view.terminal.sendKey(Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
        });
        QTimer::singleShot(2500, [] { QApplication::exit(0); });
        QApplication::exec();
        std::printf("  round %d: %.1f MB before the key, %.1f KB after, quiet after %lld ms\n",
            round + 1, double(receivedAtKey) / 1e6, double(run.received - receivedAtKey) / 1e3,
            static_cast<long long>(quietAfter));
        rounds.push_back(double(quietAfter));
    }
    std::printf("Ctrl-C to quiet during a flood: %.0f ms (median of 3)\n", median(rounds));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    loadAppFonts();
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("model");
    if (mode == "model")
        return runModel();
    if (mode == "cat" && argc > 2)
        return runCat(QByteArray(argv[2]));
    if (mode == "ctrlc")
        return runCtrlC();
    std::fprintf(stderr, "usage: terminal_bench model | cat FILE | ctrlc\n");
    return 2;
}
