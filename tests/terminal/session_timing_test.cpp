// The terminal session's timing rules against a real sshd, on a clock the test moves by hand:
// the probe's time limit, a server reported after one unanswered probe and left after the
// second, the automatic reconnects' back-off with its one retry line written over in place, and
// the route the status bar names while a reconnect is under way.
#include "backend/connection_pool.h"
#include "shell/status_bar.h"
#include "support/manual_clock.h"
#include "support/silent_listener.h"
#include "support/sshd_saved_server.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <string>

namespace tarnwick::test {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Every process below `root`: the processes serving its connections and their shells.
std::set<pid_t> descendantsOf(pid_t root)
{
    std::set<pid_t> found {root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = entry.toInt(&number);
            if (!number || found.count(pid))
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            pid_t parent = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2
                && found.count(parent)) {
                found.insert(pid);
                grew = true;
            }
        }
    }
    found.erase(root);
    return found;
}

QCoro::Task<bool> decline(protocol::Server, protocol::HostKeyInfo, bool)
{
    co_return false;
}

class SessionTimingTest : public SshdSavedServerTest {
protected:
    void SetUp() override
    {
        TARNWICK_START_SSHD();
        makeSession(QStringLiteral("bash --norc --noprofile -i"));
    }
    // A session of the saved server running `command`, or its login shell.
    void makeSession(std::optional<QString> command)
    {
        if (session)
            session->dispose();
        TerminalSession::Options options;
        options.command = std::move(command);
        options.hostKeyPrompt = &decline;
        options.targetOf = [] { return QStringLiteral("tools"); };
        options.pool = ConnectionPool::create();
        options.server = server;
        options.clock = clock;
        session = std::make_unique<TerminalSession>(options);
        session->setSize(200, 24); // Each status line on one row.
    }
    // Saves `record` at `port` (same address, account and the sshd's key) and gives back what
    // was saved.
    protocol::Server savedAt(protocol::Server record, uint16_t port)
    {
        record.port = port;
        protocol::Credentials key;
        key.privateKey = sshd.userKey().privateKey;
        return run(bindings::api::servers::saveServer(record, key));
    }
    // Saves the server at `port` and gives the session the new record.
    void movePort(uint16_t port) { session->setServer(savedAt(server, port)); }
    void TearDown() override
    {
        for (const pid_t pid : frozen)
            ::kill(pid, SIGKILL);
        if (session)
            session->dispose();
    }

    // Stops every process serving the connection: nothing it is sent is answered any more.
    void freeze()
    {
        frozen = descendantsOf(sshd.pid());
        ASSERT_FALSE(frozen.empty());
        for (const pid_t pid : frozen)
            ::kill(pid, SIGSTOP);
    }
    // Lets queued continuations run without moving the clock.
    static void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    [[nodiscard]] QString screen() const
    {
        session->terminal().drain();
        return session->terminal().rowsAsText().join(u'\n');
    }
    [[nodiscard]] QString detail() const { return session->statusDetail().value_or(QString()); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<TerminalSession> session;
    std::set<pid_t> frozen;
};

} // namespace

TEST(SessionTiming, TheProbesTimeLimitIsEightTimesTheLastPingWithinTwoToFiveSeconds)
{
    const struct {
        std::optional<int64_t> lastPing;
        int limit;
    } cases[] = {
        {std::nullopt, 5000},
        {1, 2000},
        {40, 2000},
        {250, 2000},
        {300, 2400},
        {625, 5000},
        {700, 5000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalSession::probeTimeoutFor(c.lastPing), c.limit)
            << (c.lastPing ? *c.lastPing : -1);
}

TEST_F(SessionTimingTest, ASilentServerIsLeftAfterTwoStrikesAndRetriedWithBackOff)
{
    session->start();
    ASSERT_TRUE(spinUntil([&] { return session->status() == SessionStatus::connected; }, 30000))
        << screen().toStdString();
    // The first probe runs at once; on this machine it answers in a few ms.
    ASSERT_TRUE(spinUntil([&] { return session->latency().has_value(); }, 20000));
    ASSERT_EQ(session->probeTimeout(), 2000);
    // The shell has said all it will (its prompt) before the server goes silent: output that
    // arrives later would count as an answer.
    ASSERT_TRUE(spinUntil(
        [&] { return screen().trimmed().endsWith(u'#') || screen().trimmed().endsWith(u'$'); },
        20000))
        << screen().toStdString();
    settle();

    freeze();
    // The next probe is due 5 s after the first; it waits its limit of 2 s.
    clock->advance(milliseconds(4999));
    settle();
    clock->advance(milliseconds(1));
    clock->advance(milliseconds(1999));
    settle();
    EXPECT_FALSE(session->unresponsiveSince()) << "one millisecond before the limit";
    clock->advance(milliseconds(1));
    ASSERT_TRUE(spinUntil([&] { return session->unresponsiveSince().has_value(); }));
    EXPECT_EQ(session->unresponsiveSince(), clock->now());
    EXPECT_EQ(session->status(), SessionStatus::connected);
    EXPECT_FALSE(session->latency());
    EXPECT_TRUE(screen().contains(
        QStringLiteral("* The server is not responding. Press Enter to reconnect now; Tarnwick "
                       "reconnects by itself if there is still no response in 2 seconds.")))
        << screen().toStdString();

    // The second probe follows at once with the same limit; its failure is the second strike.
    clock->advance(milliseconds(1999));
    settle();
    EXPECT_EQ(session->status(), SessionStatus::connected);
    sshd.stop(); // Reconnects now find nothing listening.
    clock->advance(milliseconds(1));
    ASSERT_TRUE(spinUntil([&] { return session->status() == SessionStatus::reconnecting; }));
    EXPECT_TRUE(screen().contains(QStringLiteral("* Connection lost, reconnecting…")));

    // Each refused attempt waits the next delay; from the fifth on the delay stays 30 s. The
    // countdown is one line, written over in place.
    const struct {
        int delay;
        int attempt;
    } steps[] = {{1, 1}, {2, 2}, {5, 3}, {10, 4}, {30, 5}, {30, 6}, {30, 7}};
    for (const auto& step : steps) {
        const QString line = QStringLiteral("Reconnecting in %1 s (attempt %2)")
                                 .arg(QString::number(step.delay), QString::number(step.attempt));
        SCOPED_TRACE(line.toStdString());
        ASSERT_TRUE(spinUntil([&] { return detail() == line; }, 20000)) << detail().toStdString();
        const QString shown = screen();
        EXPECT_EQ(shown.count(QStringLiteral("Reconnecting in")), 1) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("* ") + line));
        clock->advance(seconds(step.delay) - milliseconds(1));
        settle();
        EXPECT_EQ(detail(), line) << "the attempt waits its whole delay";
        EXPECT_EQ(session->attempt(), step.attempt);
        clock->advance(milliseconds(1));
    }
}

// Once the countdown has run out, the line says the attempt is under way for as long as it
// takes (a server that takes the connection and never answers holds it up to the connect time
// limit), instead of a countdown that reached zero long ago. The next countdown and the
// connection that works take the line over in place.
TEST_F(SessionTimingTest, AReconnectUnderWaySaysItIsConnectingWhileItHangs)
{
    makeSession(std::nullopt); // A login shell: a lost connection is reconnected.
    session->start();
    ASSERT_TRUE(spinUntil([&] { return session->status() == SessionStatus::connected; }, 30000))
        << screen().toStdString();
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    movePort(silent.port);

    // The connection goes: every process serving it is gone.
    for (const pid_t pid : descendantsOf(sshd.pid()))
        ::kill(pid, SIGKILL);
    const QString first = QStringLiteral("Reconnecting in 1 s (attempt 1)");
    ASSERT_TRUE(spinUntil([&] { return detail() == first; }, 20000)) << screen().toStdString();
    EXPECT_TRUE(screen().contains(QStringLiteral("* ") + first)) << screen().toStdString();

    clock->advance(seconds(1));
    int held = -1;
    ASSERT_TRUE(spinUntil([&] { return (held = silent.tryTake()) >= 0; }, 20000));
    settle();
    const QString trying = QStringLiteral("* Connecting to tools…");
    QString shown = screen();
    EXPECT_TRUE(shown.contains(trying)) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("Reconnecting in"))) << shown.toStdString();
    EXPECT_EQ(shown.count(QStringLiteral("Connecting to tools")), 1) << shown.toStdString();
    EXPECT_EQ(session->status(), SessionStatus::reconnecting);
    EXPECT_EQ(detail(), QString());

    // The server hangs up without a word: the next countdown stands where the line was.
    ::close(held);
    const QString second = QStringLiteral("Reconnecting in 2 s (attempt 2)");
    ASSERT_TRUE(spinUntil([&] { return detail() == second; }, 30000))
        << detail().toStdString() << "\n"
        << screen().toStdString();
    shown = screen();
    EXPECT_TRUE(shown.contains(QStringLiteral("* ") + second)) << shown.toStdString();
    EXPECT_FALSE(shown.contains(trying)) << shown.toStdString();
    EXPECT_EQ(shown.count(QStringLiteral("Reconnecting in")), 1) << shown.toStdString();

    // The server is back where it was: the attempt connects and the line goes.
    movePort(sshd.port());
    clock->advance(seconds(2));
    EXPECT_TRUE(screen().contains(trying)) << screen().toStdString();
    ASSERT_TRUE(spinUntil([&] { return session->status() == SessionStatus::connected; }, 30000))
        << screen().toStdString();
    shown = screen();
    EXPECT_FALSE(shown.contains(QStringLiteral("Connecting to tools"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("Reconnecting in"))) << shown.toStdString();
}

// A server behind a jump host is reached through it again when its connection is lost: the
// session and the status bar go on naming the jump route through the countdowns and the
// attempts, also after an attempt has failed, instead of calling the reconnect direct.
TEST_F(SessionTimingTest, TheStatusBarNamesTheJumpRouteWhileAServerReconnects)
{
    protocol::Server hop = saveSshdServer("hop", sshd);
    run(bindings::api::servers::setServerJump(server.id, hop.id));
    makeSession(std::nullopt); // A login shell: a lost connection is reconnected.
    StatusBar bar;
    bar.resize(800, StatusBar::kHeight);
    StatusBarInputs inputs;
    inputs.terminal = session.get();
    bar.setInputs(inputs);
    const auto route = [&] { return bar.findChild<QLabel*>("status.route")->text(); };

    session->start();
    ASSERT_TRUE(spinUntil([&] { return session->status() == SessionStatus::connected; }, 30000))
        << screen().toStdString();
    // The route's words are the backend's, in the language it was last given.
    const QString jump = route();
    ASSERT_TRUE(jump.endsWith(QStringLiteral(": hop"))) << jump.toStdString();
    ASSERT_EQ(session->proxyLabel(), jump);

    // The jump host stops answering and the connection goes: every process serving it (the
    // hop's and the tunnelled one) is gone.
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    hop = savedAt(hop, silent.port);
    for (const pid_t pid : descendantsOf(sshd.pid()))
        ::kill(pid, SIGKILL);
    const QString first = QStringLiteral("Reconnecting in 1 s (attempt 1)");
    ASSERT_TRUE(spinUntil([&] { return detail() == first; }, 20000)) << screen().toStdString();
    EXPECT_EQ(route(), jump) << "during the first countdown";

    clock->advance(seconds(1));
    int held = -1;
    ASSERT_TRUE(spinUntil([&] { return (held = silent.tryTake()) >= 0; }, 20000));
    settle();
    EXPECT_TRUE(screen().contains(QStringLiteral("* Connecting to tools…")))
        << screen().toStdString();
    EXPECT_EQ(session->status(), SessionStatus::reconnecting);
    EXPECT_EQ(session->proxyLabel(), jump) << "while the attempt runs";

    // The attempt fails: the next countdown still names the route.
    ::close(held);
    const QString second = QStringLiteral("Reconnecting in 2 s (attempt 2)");
    ASSERT_TRUE(spinUntil([&] { return detail() == second; }, 30000)) << screen().toStdString();
    EXPECT_EQ(session->proxyLabel(), jump);
    EXPECT_EQ(route(), jump) << "after a failed attempt";

    hop = savedAt(hop, sshd.port());
    clock->advance(seconds(2));
    ASSERT_TRUE(spinUntil([&] { return session->status() == SessionStatus::connected; }, 30000))
        << screen().toStdString();
    EXPECT_EQ(route(), jump);
}

} // namespace tarnwick::test
