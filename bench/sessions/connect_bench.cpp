// Time from Connect to the first prompt painted in the terminal tab, beside OpenSSH's
// `ssh -tt host` printing its prompt, against the same local sshd. Both sides include the
// connection's set-up (a fresh connection every round: the tab is closed and its connection
// dropped before the next); rounds are taken in turns and medians reported.
//
//   QT_QPA_PLATFORM=offscreen build/bench/connect_bench [rounds=10]
#include "backend/connection_pool.h"
#include "l10n/localization.h"
#include "servers/servers_controller.h"
#include "shell/app_shell.h"
#include "state/session_registry.h"
#include "support/child_process.h"
#include "support/shell_fixture.h"
#include "support/sshd_server.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_screen.h"
#include "terminal/terminal_session.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tarnwick;

namespace {

// Takes the vector by value, so sorting leaves the caller's samples in the order they were
// measured. An even count gives the upper of the two middle values: with 10 rounds the index is 5,
// the sixth smallest. No samples give 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The cursor's line ends with a shell prompt's "$" or "#".
bool showsPrompt(TerminalModel& terminal)
{
    // Drained before the read, so the rows and the cursor are taken from the same, latest state.
    terminal.drain();
    const QStringList rows = terminal.rowsAsText();
    // The rows start with the scrollback, while the cursor's row counts from the top of the
    // screen: 30 scrollback rows and cursor row 4 give index 34. An index out of range gives an
    // empty string, hence no prompt. Trimming drops the space after "$ ".
    const QString text = rows.value(terminal.scrollbackRows() + terminal.cursorRow()).trimmed();
    return text.endsWith(u'$') || text.endsWith(u'#');
}

// Watches the tab's screen: the time of the first paint that draws a prompt.
class PaintWatch final : public QObject {
public:
    // Both arguments are kept as references, so the terminal and the clock must outlive the watch.
    PaintWatch(TerminalModel& terminal, const QElapsedTimer& clock)
        : m_terminal(terminal)
        , m_clock(clock)
    {
    }
    // Empty until a paint finds the prompt; later paints leave the first time as it is.
    std::optional<double> paintedMs;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The filter runs before the screen handles the event, so the time is taken as that paint
        // begins. The cheap tests come first: the rows are turned into text only for paint events,
        // and no more once a time is set.
        if (event->type() == QEvent::Paint && !paintedMs && showsPrompt(m_terminal))
            paintedMs = m_clock.nsecsElapsed() / 1e6;
        // Returning true would swallow the event and the screen would never paint.
        return false;
    }

private:
    TerminalModel& m_terminal;
    const QElapsedTimer& m_clock;
};

// Runs the event loop until done() holds or the time is up. It doesn't report which happened, so
// callers look at their own state afterwards. A predicate that stays false makes it a plain wait.
void spin(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::AllEvents, 1);
}

// One round in the window: Connect, then the first paint with the prompt; the tab is closed and
// the connection dropped afterwards.
std::optional<double> oursOnce(AppShell& shell, AppState& state, const protocol::Server& server)
{
    QElapsedTimer clock;
    // Started ahead of connectTo, so the connection's set-up counts.
    clock.start();
    shell.servers().connectTo(server);
    // front() needs connectTo to have registered the session by the time it returns.
    TerminalSession* session = state.sessions().sessionsOf(server.id).front();
    std::unique_ptr<PaintWatch> watch;
    spin(
        [&] {
            // The tab's pane may appear only after some events have run, so it is looked for on
            // each pass until one shows this round's session and has a screen.
            if (!watch) {
                auto* pane = shell.findChild<TerminalPane*>();
                if (pane && pane->session() == session && pane->screen()) {
                    watch = std::make_unique<PaintWatch>(session->terminal(), clock);
                    pane->screen()->installEventFilter(watch.get());
                }
            }
            return watch && watch->paintedMs.has_value();
        },
        30000);
    // Without a watch the pane never came up, which counts as a round without a result, as does a
    // prompt that was never painted.
    std::optional<double> result = watch ? watch->paintedMs : std::nullopt;
    // The pane is looked up again because it may have changed while events ran. The filter comes
    // off before the session closes, since the watch reads that session's terminal on paints.
    if (auto* pane = shell.findChild<TerminalPane*>(); pane && pane->screen() && watch)
        pane->screen()->removeEventFilter(watch.get());
    state.sessions().closeSession(session);
    // Holds a reference of its own to the pool while events run.
    auto pool = state.connections().shared_from_this();
    // The next round must not find a live connection to reuse. The result is already taken, so
    // this wait isn't measured.
    spin([&] { return pool->alive(server.id).empty(); }, 10000);
    return result;
}

// One round of OpenSSH in a pseudo-terminal: start until the prompt is printed.
std::optional<double> theirsOnce(const std::vector<std::string>& args)
{
    QElapsedTimer clock;
    clock.start();
    int master = -1;
    winsize size {40, 120, 0, 0};
    // The child gets the pseudo-terminal as its standard streams, 40 rows by 120 columns, and sees
    // 0 here.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which stay in place until execv replaces the
        // process.
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv doesn't search PATH, so the first argument must be a path to the program.
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and buffers copied from the
        // parent.
        _exit(127);
    }
    std::optional<double> result;
    QByteArray seen;
    // Matches colour and cursor sequences, title strings, character set choices and keypad modes,
    // so "\x1b[32mhost\x1b[0m:~$ " is left as "host:~$ ".
    static const QRegularExpression escapes(QStringLiteral(
        "\\x1b\\[[0-?]*[ "
        "-/]*[@-~]|\\x1b\\][^\\x07\\x1b]*(\\x07|\\x1b\\\\)|\\x1b[()][0-9A-Za-z]|\\x1b[=>]"));
    char buffer[4096];
    while (clock.elapsed() < 30000) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, int(n));
        // All output so far is decoded again after each read, so a character or an escape sequence
        // split between two reads is whole the next time.
        QString text = QString::fromUtf8(seen);
        text.remove(escapes);
        // Keeps what follows the last line feed, then the last carriage return: "Welcome\r\nhost$
        // " gives "host$".
        const QString line = text.section(u'\n', -1).section(u'\r', -1).trimmed();
        if (line.endsWith(u'$') || line.endsWith(u'#')) {
            result = clock.nsecsElapsed() / 1e6;
            break;
        }
    }
    kill(pid, SIGTERM);
    close(master);
    // Reaps the child, so that rounds leave no zombies and one ssh has ended before the next round
    // starts.
    waitpid(pid, nullptr, 0);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR"))
        qputenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_BENCH_CORE_DIR);
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    QApplication app(argc, argv);
    // atoi gives 0 for text that is no number, which becomes one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::string why;
    if (!test::SshdServer::available(&why)) {
        std::printf("connect_bench: no sshd (%s)\n", why.c_str());
        return 0;
    }
    useLocalizations(AppLocalizationsEn());
    test::ShellFixture f;
    test::SshdServer sshd;
    sshd.start(); // Its shells start in an empty home of their own.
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
    // The saved copy is the one to use from here on: oursOnce finds sessions and connections by
    // its id.
    const protocol::Server server = test::run(bindings::api::servers::saveServer(s, c));
    test::run(f.state->load());

    QWidget window;
    window.resize(1200, 760);
    auto* shell = new AppShell(*f.state, *f.themes, &f.window, &window);
    shell->resize(window.size());
    window.show();
    // Gives the window 200 ms to lay out and paint before anything is timed.
    spin([] { return false; }, 200);

    // The user's ssh configuration is left out, the host key is accepted without being kept, and
    // BatchMode makes ssh fail rather than ask for a password.
    const std::vector<std::string> ssh {test::findProgram("ssh"), "-F", "/dev/null", "-p",
        std::to_string(sshd.port()), "-i", sshd.userKeyPath(), "-o", "StrictHostKeyChecking=no",
        "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-tt",
        test::SshdServer::currentUser() + "@127.0.0.1"};

    // One unmeasured round each to warm caches on both sides.
    oursOnce(*shell, *f.state, server);
    theirsOnce(ssh);
    std::vector<double> ours;
    std::vector<double> theirs;
    int failed = 0;
    for (int i = 0; i < rounds; ++i) {
        if (const auto ms = oursOnce(*shell, *f.state, server))
            ours.push_back(*ms);
        else
            ++failed;
        if (const auto ms = theirsOnce(ssh))
            theirs.push_back(*ms);
        else
            ++failed;
    }
    std::printf(
        "Connect to the first prompt (fresh connection each round, %d rounds in turns):\n", rounds);
    std::printf("  tarnwick, painted in the tab: median %.1f ms\n", median(ours));
    std::printf("  ssh -tt, printed:             median %.1f ms\n", median(theirs));
    // Skipped without an ssh median, which would mean dividing by zero.
    if (!theirs.empty() && median(theirs) > 0)
        std::printf("  ratio %.2f\n", median(ours) / median(theirs));
    if (failed)
        std::printf("  rounds without a prompt within 30 s: %d\n", failed);
    // The sessions go first, while the shell that shows them still exists. Deleting the shell by
    // hand also takes it out of its parent window, so it isn't deleted twice.
    f.state->sessions().dispose();
    delete shell;
    return 0;
}
