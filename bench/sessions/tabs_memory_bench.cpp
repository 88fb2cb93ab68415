// Memory of the whole program (resident set, including the backend) with ten terminal tabs
// open, each at its prompt after printing 2 000 lines: once with local shells and once with
// shells on a local sshd. Each kind runs in a process of its own, so the figures do not mix.
//
//   QT_QPA_PLATFORM=offscreen build/bench/tabs_memory_bench [local|ssh]
#include "l10n/localization.h"
#include "servers/servers_controller.h"
#include "shell/app_shell.h"
#include "state/session_registry.h"
#include "support/shell_fixture.h"
#include "support/sshd_server.h"
#include "terminal/local_terminals.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_session.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace tarnwick;

namespace {

// Both the number of tabs opened and the count of finished tabs that ends the wait early.
constexpr int kTabs = 10;

// Reads this process's own entry, so the shells started as child processes aren't counted. The
// kernel gives kB: "VmRSS: 204800 kB" becomes 200.0. An unreadable file or a missing line gives 0.
double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Handles events until done() holds or the time is up; callers can't tell which from the call
// itself.
void spin(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool printed(TerminalModel& terminal)
{
    terminal.drain();
    // The line break before the number matters: the echoed command "seq 1 2000" also holds "2000",
    // but after a space, so only the last line of output matches.
    return terminal.rowsAsText().join(u'\n').contains(QStringLiteral("\n2000"));
}

// The shell is a child of the frame and is deleted with it. The fixture is used by reference and
// must outlive the window.
struct Window {
    QWidget frame;
    AppShell* shell = nullptr;
    explicit Window(test::ShellFixture& f)
    {
        frame.resize(1200, 760);
        shell = new AppShell(*f.state, *f.themes, &f.window, &frame);
        shell->resize(frame.size());
        frame.show();
        // Lets the first layout and paint happen here, so their memory falls into the figure for
        // the window alone.
        spin([] { return false; }, 300);
    }
};

int runLocal()
{
    // Shells start in an empty home: the account's start-up files would measure themselves.
    QTemporaryDir home;
    // Set before any shell starts, since child processes inherit the environment. The directory is
    // declared ahead of the fixture and so is removed after it.
    qputenv("HOME", home.path().toLocal8Bit());
    test::ShellFixture f;
    Window w(f);
    const double before = residentMb();
    for (int i = 0; i < kTabs; ++i)
        w.shell->openLocalTerminal();
    const auto& sessions = f.state->sessions().localTerminals().sessions();
    // all_of also holds for an empty list, so the wait relies on the tabs being listed once
    // openLocalTerminal returns.
    spin(
        [&] {
            return std::all_of(sessions.begin(), sessions.end(), [](LocalTerminalSession* s) {
                return s->status() == LocalTerminalStatus::running;
            });
        },
        60000);
    // The carriage return stands for the Enter key.
    for (LocalTerminalSession* s : sessions)
        s->sendInput(QStringLiteral("seq 1 2000\r"));
    int done = 0;
    spin(
        [&] {
            // Counted afresh on each pass, since finished tabs are looked at again. Kept outside
            // the lambda so that a wait that runs out still reports, say, 9 finished.
            done = 0;
            for (LocalTerminalSession* s : sessions)
                done += printed(s->terminal()) ? 1 : 0;
            return done == kTabs;
        },
        60000);
    spin([] { return false; }, 500);
    const double after = residentMb();
    // The cost of a tab is the growth shared out: 120 MB before and 180 MB after give 6.0 MB.
    std::printf("%d local terminal tabs (%d finished): %.1f MB resident (window alone %.1f MB; "
                "%.1f MB a tab)\n",
        kTabs, done, after, before, (after - before) / kTabs);
    f.state->sessions().dispose();
    return 0;
}

int runSsh()
{
    std::string why;
    // A machine without sshd skips the measurement and still exits with 0.
    if (!test::SshdServer::available(&why)) {
        std::printf("ssh tabs: no sshd (%s)\n", why.c_str());
        return 0;
    }
    test::ShellFixture f;
    test::SshdServer sshd;
    sshd.start(); // Its shells start in an empty home of their own.
    // The key is stored as trusted before the first tab connects.
    test::run(bindings::api::ssh::trustHostKey("127.0.0.1", sshd.port(),
        protocol::HostKeyInfo {sshd.hostKeyAlgorithm(), sshd.hostKeyText(), {}}));
    protocol::Server s;
    s.name = "bench";
    s.host = "127.0.0.1";
    s.port = sshd.port();
    s.username = test::SshdServer::currentUser();
    s.auth = protocol::AuthMethod::key;
    protocol::Credentials c;
    c.privateKey = sshd.userKey().privateKey;
    const protocol::Server server = test::run(bindings::api::servers::saveServer(s, c));
    test::run(f.state->load());
    Window w(f);
    const double before = residentMb();
    for (int i = 0; i < kTabs; ++i)
        w.shell->servers().connectTo(server);
    // A copy of the list, taken once all ten connects have been asked for; the tabs stay open
    // until the figures are printed.
    const auto sessions = f.state->sessions().sessionsOf(server.id);
    spin(
        [&] {
            return std::all_of(sessions.begin(), sessions.end(),
                [](TerminalSession* t) { return t->status() == SessionStatus::connected; });
        },
        60000);
    // A connected session may not have its shell's prompt yet, so a second passes before anything
    // is typed.
    spin([] { return false; }, 1000); // the prompts
    for (TerminalSession* t : sessions)
        t->sendInput(QStringLiteral("seq 1 2000\r"));
    int done = 0;
    spin(
        [&] {
            done = 0;
            for (TerminalSession* t : sessions)
                done += printed(t->terminal()) ? 1 : 0;
            return done == kTabs;
        },
        60000);
    spin([] { return false; }, 500);
    const double after = residentMb();
    std::printf("%d SSH terminal tabs on a local sshd (%d finished): %.1f MB resident (window "
                "alone %.1f MB; %.1f MB a tab)\n",
        kTabs, done, after, before, (after - before) / kTabs);
    f.state->sessions().dispose();
    // Runs the events that closing the sessions leaves behind, while the window, the server and
    // the fixture still exist.
    spin([] { return false; }, 300);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR"))
        qputenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_BENCH_CORE_DIR);
    // Set ahead of the mode check; the child processes started below inherit it too.
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode.isEmpty()) {
        // Each kind in a fresh process.
        QCoreApplication app(argc, argv);
        for (const QString& kind : {QStringLiteral("local"), QStringLiteral("ssh")}) {
            QProcess child;
            // The children's figures go straight to this process's output.
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            // Starts the same program with the kind as its argument, which leads the child past
            // this branch to the measurement.
            child.start(QCoreApplication::applicationFilePath(), {kind});
            // Blocks, so the two kinds never run side by side. The waits inside a child add up to
            // about 122 s at most, within these 180 s.
            child.waitForFinished(180000);
        }
        return 0;
    }
    QApplication app(argc, argv);
    useLocalizations(AppLocalizationsEn());
    // Any argument other than "ssh" measures local shells.
    return mode == u"ssh" ? runSsh() : runLocal();
}
