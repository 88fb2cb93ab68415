// Forward sessions against a real sshd on 127.0.0.1 with an echo server behind it (the server's
// machine is this machine, so "127.0.0.1" is the echo server from both sides).
#include "forward/forward_session.h"
#include "forward/forwards_pane.h"
#include "forward_sockets.h"
#include "support/memory_settings_store.h"
#include "support/sshd_saved_server.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QNetworkInterface>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

int connectTo(const QString& address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string roundTrip(uint16_t port, const std::string& text)
{
    const int c = connectTo(QStringLiteral("127.0.0.1"), port);
    if (c < 0)
        return "<refused>";
    // A port just closed may take the connection and reset it: the text then goes nowhere.
    if (::send(c, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        const std::string why = std::strerror(errno);
        ::close(c);
        return "<not sent: " + why + ">";
    }
    const auto back = receive(c, text.size());
    ::close(c);
    return back;
}

uint16_t freeLocalPort()
{
    return freePort();
}

// An IPv4 address of this machine other than loopback, or empty.
QString outsideAddress()
{
    for (const auto& address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    return {};
}

// The pids of the processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> out;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const auto fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == parent)
            out.push_back(pid);
    }
    return out;
}

// Ends the SSH sessions of the test's own sshd (its children), as a dropped link would.
void dropSshSessions()
{
    for (pid_t sshd : childrenOf(::getpid()))
        for (pid_t session : childrenOf(sshd))
            ::kill(session, SIGKILL);
}

QCoro::Task<bool> decline(protocol::Server, protocol::HostKeyInfo, bool)
{
    co_return false;
}

ForwardRule rule(const QString& id, ForwardKind kind, int port, int target = 0)
{
    ForwardRule r;
    r.id = id;
    r.kind = kind;
    r.localPort = port;
    if (kind != ForwardKind::dynamic) {
        r.targetHost = QStringLiteral("127.0.0.1");
        r.targetPort = target;
    }
    return r;
}

class ForwardSessionSshd : public SshdSavedServerTest {
protected:
    std::unique_ptr<ForwardSession> session()
    {
        auto s = std::make_unique<ForwardSession>(&decline, nullptr, server, store);
        s->setPollInterval(100);
        return s;
    }
    void started(ForwardSession& s, const ForwardRule& r)
    {
        ASSERT_TRUE(spinUntil([&] { return s.statusOf(r) != ForwardStatus::starting; }, 30000));
        ASSERT_EQ(s.statusOf(r), ForwardStatus::running) << s.errorOf(r).value_or("").toStdString();
    }

    std::shared_ptr<MemorySettingsStore> store = std::make_shared<MemorySettingsStore>();
    EchoServer echo;
};

} // namespace

TEST_F(ForwardSessionSshd, LocalAndRemoteForwardsShareOneConnectionUntilTheLastStops)
{
    TARNWICK_START_SSHD();
    auto s = session();
    const ForwardRule local = rule("l", ForwardKind::local, freeLocalPort(), echo.port());
    const ForwardRule remote = rule("r", ForwardKind::remote, freeLocalPort(), echo.port());
    run(s->save(local));
    run(s->save(remote));
    s->start(local);
    s->start(remote);
    s->start(local); // already starting: nothing
    EXPECT_EQ(s->statusOf(local), ForwardStatus::starting);
    started(*s, local);
    started(*s, remote);
    EXPECT_EQ(s->connectCount(), 1);
    EXPECT_EQ(s->running(), 2);

    // Bytes go both ways; the remote port is the server's, reached back through this side.
    EXPECT_EQ(roundTrip(uint16_t(local.localPort), "through the server"), "through the server");
    EXPECT_EQ(roundTrip(uint16_t(remote.localPort), "and back"), "and back");
    // The forward counts a connection until its thread sees it close, a moment after the reply.
    EXPECT_TRUE(spinUntil([&] { return s->activeOf(local) == 0; }));
    EXPECT_EQ(s->warningOf(local), std::nullopt);

    s->stop(local);
    EXPECT_EQ(s->statusOf(local), ForwardStatus::stopped);
    EXPECT_TRUE(s->hasConnection());
    s->stop(remote);
    EXPECT_FALSE(s->hasConnection());
    EXPECT_FALSE(s->anyActive());

    // Starting again connects again.
    s->start(local);
    started(*s, local);
    EXPECT_EQ(s->connectCount(), 2);
    EXPECT_EQ(roundTrip(uint16_t(local.localPort), "again"), "again");

    // A change that cannot be written leaves the forward running as stored.
    ForwardRule unsaved = local;
    unsaved.name = QStringLiteral("unsaved");
    store->failWrites = "attempt to write a readonly database";
    EXPECT_ANY_THROW(run(s->save(unsaved)));
    EXPECT_ANY_THROW(run(s->remove(local)));
    store->failWrites.reset();
    EXPECT_EQ(s->statusOf(local), ForwardStatus::running);
    EXPECT_EQ(roundTrip(uint16_t(local.localPort), "still"), "still");

    // Saving the running rule stops it; it runs again only when started.
    ForwardRule edited = local;
    edited.name = QStringLiteral("db");
    run(s->save(edited));
    EXPECT_EQ(s->statusOf(edited), ForwardStatus::stopped);
    EXPECT_EQ(s->rules().front(), edited);

    // Stopped while its start waits: what the backend still returns is stopped at once.
    bool ended = false;
    // Named, so the coroutine's captures outlive the statement that starts it.
    auto startRemote = [&]() -> QCoro::Task<void> {
        co_await s->start(remote);
        ended = true;
    };
    auto starting = startRemote();
    s->stop(remote);
    EXPECT_EQ(s->statusOf(remote), ForwardStatus::stopped);
    ASSERT_TRUE(spinUntil([&] { return ended; }, 30000));
    EXPECT_EQ(s->statusOf(remote), ForwardStatus::stopped);
    EXPECT_FALSE(s->hasConnection());
    EXPECT_EQ(s->running(), 0);
    // Nothing carries connections back any more (the server may not have closed its port yet).
    EXPECT_NE(roundTrip(uint16_t(remote.localPort), "gone"), "gone");
    s->dispose();
}

TEST_F(ForwardSessionSshd, DynamicForwardServesSocks5)
{
    TARNWICK_START_SSHD();
    auto s = session();
    const ForwardRule proxy = rule("d", ForwardKind::dynamic, freeLocalPort());
    run(s->save(proxy));
    run(s->start(proxy));
    started(*s, proxy);

    const int c = connectTo(QStringLiteral("127.0.0.1"), uint16_t(proxy.localPort));
    ASSERT_GE(c, 0);
    sendText(c, std::string {5, 1, 0});
    EXPECT_EQ(receive(c, 2), (std::string {5, 0}));
    sendText(c, socksConnect(echo.port(), false));
    const auto reply = receive(c, 10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[1], 0);
    sendText(c, "socks");
    EXPECT_EQ(receive(c, 5), "socks");
    ::close(c);
}

TEST_F(ForwardSessionSshd, AutomaticRulesStartAfterARestartAndOpenUpOnlyWhereConfirmed)
{
    TARNWICK_START_SSHD();
    ForwardRule open = rule("open", ForwardKind::local, freeLocalPort(), echo.port());
    open.autoStart = open.bindAll = true;
    ForwardRule manual = rule("manual", ForwardKind::local, freeLocalPort(), echo.port());
    {
        auto first = session();
        run(first->save(open));
        run(first->save(manual));
        first->dispose();
    }

    // The next run: the automatic rule starts, the other does not.
    auto s = session();
    run(s->startAuto());
    started(*s, open);
    EXPECT_EQ(s->statusOf(manual), ForwardStatus::stopped);
    EXPECT_EQ(roundTrip(uint16_t(open.localPort), "after restart"), "after restart");

    const QString outside = outsideAddress();
    if (!outside.isEmpty()) {
        // Saved here with bindAll: listens on every address.
        const int c = connectTo(outside, uint16_t(open.localPort));
        EXPECT_GE(c, 0);
        if (c >= 0)
            ::close(c);
    }
    s->dispose();

    // The same rule as another device's sync brings it: loopback only until confirmed here.
    store->values.erase(QStringLiteral("thisDevice.forwardsOpen.%1").arg(server.id));
    auto synced = session();
    run(synced->startAuto());
    started(*synced, open);
    EXPECT_FALSE(synced->openHere(open));
    EXPECT_EQ(roundTrip(uint16_t(open.localPort), "loopback"), "loopback");
    if (!outside.isEmpty()) {
        EXPECT_LT(connectTo(outside, uint16_t(open.localPort)), 0);
    }
    synced->dispose();
}

TEST_F(ForwardSessionSshd, FailuresAreKeptPerRuleAndNotRetriedAutomatically)
{
    TARNWICK_START_SSHD();
    auto s = session();
    ForwardRule first = rule("a", ForwardKind::remote, freeLocalPort(), echo.port());
    ForwardRule same = first;
    same.id = QStringLiteral("b");
    same.autoStart = true;
    run(s->save(first));
    run(s->save(same));
    run(s->start(first));
    started(*s, first);
    // The server refuses a port it already forwards.
    run(s->start(same));
    EXPECT_EQ(s->statusOf(same), ForwardStatus::failed);
    EXPECT_FALSE(s->errorOf(same).value_or("").isEmpty());
    run(s->startAuto());
    EXPECT_EQ(s->statusOf(same), ForwardStatus::failed);

    // The connection drops: the running forward fails with "Connection lost".
    dropSshSessions();
    ASSERT_TRUE(spinUntil([&] { return s->statusOf(first) == ForwardStatus::failed; }, 20000));
    EXPECT_EQ(s->errorOf(first), "Connection lost");
    EXPECT_FALSE(s->hasConnection());
}

TEST_F(ForwardSessionSshd, DecliningTheHostKeyKeepsNoConnection)
{
    TARNWICK_START_SSHD({}, false);
    auto s = session();
    const ForwardRule r = rule("a", ForwardKind::local, freeLocalPort(), echo.port());
    run(s->save(r));
    run(s->start(r), 30000);
    EXPECT_EQ(s->statusOf(r), ForwardStatus::failed);
    EXPECT_EQ(s->errorOf(r), "The host key was not trusted, so the connection was cancelled");
    EXPECT_FALSE(s->hasConnection());
}

// A rule's failure line is worded when it is read: after a switch of language the forwards view,
// built anew as the shell does, says it in the new language, whichever way the rule failed, also
// where the backend worded it (a port in use).
TEST_F(ForwardSessionSshd, AFailureReadsInTheLanguageItIsShownIn)
{
    // The backend is told the language as start-up tells it.
    installCoreLanguageHook();
    useLocalizations(AppLocalizationsEn(), HookRun::always);
    TARNWICK_START_SSHD({}, false);
    auto s = session();
    const ForwardRule declined = rule("a", ForwardKind::local, freeLocalPort(), echo.port());
    const ForwardRule lost = rule("b", ForwardKind::local, freeLocalPort(), echo.port());
    // The echo server listens on its port already.
    const ForwardRule inUse = rule("c", ForwardKind::local, echo.port(), echo.port());
    run(s->save(declined));
    run(s->save(lost));
    run(s->save(inUse));
    run(s->start(declined), 30000);
    trustSshdHostKey(sshd);
    run(s->start(lost));
    started(*s, lost);
    run(s->start(inUse), 30000);
    ASSERT_EQ(s->statusOf(inUse), ForwardStatus::failed);
    dropSshSessions();
    ASSERT_TRUE(spinUntil([&] { return s->statusOf(lost) == ForwardStatus::failed; }, 20000));

    // What a screen reader reads of a rule's failure line in a freshly built view.
    const auto shownLine = [&](const ForwardRule& r) {
        ForwardsPane pane(s.get());
        pane.resize(800, 600);
        pane.show();
        QLabel* label = nullptr;
        spinUntil([&] { return (label = pane.findChild<QLabel*>("forward.error-" + r.id)); });
        QAccessibleInterface* read = label ? QAccessible::queryAccessibleInterface(label) : nullptr;
        return read ? read->text(QAccessible::Name) : QStringLiteral("<none>");
    };
    struct Case {
        const ForwardRule& rule;
        QString english;
        QString chinese;
    };
    const Case cases[] {
        {declined, QStringLiteral("The host key was not trusted, so the connection was cancelled"),
            QStringLiteral("没有信任主机密钥,已取消连接")},
        {lost, QStringLiteral("Connection lost"), QStringLiteral("连接已断开")},
        {inUse, QStringLiteral("Port %1 is already in use").arg(echo.port()),
            QStringLiteral("端口 %1 已被占用").arg(echo.port())},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s->errorOf(c.rule), c.english);
        EXPECT_EQ(shownLine(c.rule), c.english);
    }
    useLocalizations(AppLocalizationsZh());
    for (const Case& c : cases) {
        EXPECT_EQ(s->errorOf(c.rule), c.chinese);
        EXPECT_EQ(shownLine(c.rule), c.chinese);
    }
    useLocalizations(AppLocalizationsEn());
    for (const Case& c : cases)
        EXPECT_EQ(shownLine(c.rule), c.english);
    s->dispose();
    setLanguageHook({});
}

} // namespace tarnwick::test
