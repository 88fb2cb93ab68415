// The MCP controller over the real backend: its settings, the service's run and its end, held
// SSH connections to a real sshd (shared connects, a stop while connecting, idle release on a
// stepped clock), what a connect asked for by the MCP SDK's own client leaves in the activity
// log, and the local-network exposure on 127.0.0.2 with its rollback and watchdog.
#include "activity/activity_entry_row.h"
#include "backend/connection_pool.h"
#include "backend/core_backend.h"
#include "l10n/localization.h"
#include "mcp/mcp_controller.h"
#include "mcp/mcp_settings_section.h"
#include "store/store_fixture.h"
#include "support/mcp_scripted_client.h"
#include "support/memory_settings_store.h"
#include "support/server_processes.h"
#include "support/sshd_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QUrl>

#include <httplib.h>

namespace tarnwick::test {

namespace {

// A clock that moves only when told, with the controller's timers fired as it passes them.
class SteppedClock final : public McpClock {
public:
    struct Entry {
        qint64 due;
        std::chrono::milliseconds interval;
        bool repeat;
        std::function<void()> fire;
        bool alive = true;
    };
    class Handle final : public McpTimer {
    public:
        explicit Handle(std::shared_ptr<Entry> e)
            : m_entry(std::move(e))
        {
        }
        ~Handle() override { m_entry->alive = false; }

    private:
        std::shared_ptr<Entry> m_entry;
    };

    [[nodiscard]] QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(m_now); }
    std::unique_ptr<McpTimer> start(
        std::chrono::milliseconds interval, bool repeat, std::function<void()> fire) override
    {
        auto e = std::make_shared<Entry>(
            Entry {m_now + interval.count(), interval, repeat, std::move(fire)});
        m_entries.push_back(e);
        return std::make_unique<Handle>(e);
    }
    // Moves the time on by `ms`, firing every timer that falls due on the way, in order.
    void advance(qint64 ms)
    {
        const qint64 end = m_now + ms;
        for (;;) {
            std::shared_ptr<Entry> next;
            for (const auto& e : m_entries)
                if (e->alive && e->due <= end && (!next || e->due < next->due))
                    next = e;
            if (!next)
                break;
            m_now = next->due;
            if (next->repeat)
                next->due += next->interval.count();
            else
                next->alive = false;
            next->fire();
            QCoreApplication::processEvents();
        }
        m_now = end;
    }
    [[nodiscard]] int liveTimers(std::chrono::milliseconds interval) const
    {
        int n = 0;
        for (const auto& e : m_entries)
            n += e->alive && e->interval == interval;
        return n;
    }

private:
    qint64 m_now = QDateTime::fromString("2026-03-02T10:00:00Z", Qt::ISODate).toMSecsSinceEpoch();
    std::vector<std::shared_ptr<Entry>> m_entries;
};

// Settings in memory whose writes of one key fail.
class FailingSettings final : public CoreSettingsStore {
public:
    QCoro::Task<std::optional<QString>> get(QString key) override
    {
        co_return co_await inner.get(key);
    }
    QCoro::Task<void> set(QString key, std::optional<QString> value) override
    {
        if (key == failKey && value)
            throw std::runtime_error("the settings store is read-only");
        co_await inner.set(key, value);
    }
    QCoro::Task<Entries> list(QString prefix) override { co_return co_await inner.list(prefix); }

    MemorySettingsStore inner;
    QString failKey;
};

// The service's listeners finish their kept-alive connections before a restart or a withdrawn
// exposure completes, which takes seconds on a loaded machine: these waits get a wide bound.
constexpr int kSlow = 60000;

LanLink lanLink(const QString& address)
{
    LanLink l;
    l.interfaceName = QStringLiteral("lo-test");
    l.address = address;
    l.kind = LanKind::ethernet;
    l.router = QStringLiteral("127.0.0.1");
    return l;
}

// Whether something answers HTTP on host:port.
bool listens(const std::string& host, int port)
{
    httplib::Client client(host, port);
    client.set_connection_timeout(2);
    client.set_read_timeout(5);
    return static_cast<bool>(client.Get("/mcp"));
}

int portOf(const QString& url)
{
    return QUrl(url).port();
}

class McpControllerTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        useLocalizations(AppLocalizationsEn());
        qputenv("TARNWICK_TEST_MCP_PORT", "0");
        m_settings = std::make_shared<FailingSettings>();
        m_clock = std::make_shared<SteppedClock>();
        m_pool = ConnectionPool::create();
    }

    void TearDown() override
    {
        if (m_mcp)
            m_mcp->dispose();
        m_mcp.reset();
        qunsetenv("TARNWICK_TEST_MCP_PORT");
    }

    McpController& make()
    {
        McpController::Deps deps;
        deps.settings = m_settings;
        deps.pool = m_pool;
        deps.clock = m_clock;
        deps.servers = [this] { return m_servers; };
        deps.findLan = [this]() -> QCoro::Task<LanNetwork> { co_return m_network; };
        m_mcp = std::make_unique<McpController>(std::move(deps));
        return *m_mcp;
    }

    // Starts the service through the switch and waits until it listens.
    void startService()
    {
        run(m_mcp->load());
        run(m_mcp->setEnabled(true), kSlow);
        ASSERT_TRUE(m_mcp->running()) << m_mcp->error().value_or("").toStdString();
    }

    bool startSshd()
    {
        std::string why;
        if (!SshdServer::available(&why))
            return false;
        m_sshd.start();
        run(api::ssh::trustHostKey("127.0.0.1", m_sshd.port(),
            HostKeyInfo {m_sshd.hostKeyAlgorithm(), m_sshd.hostKeyText(), {}}));
        return true;
    }

    Server saveSshdServer(const std::string& name)
    {
        Server s = newServer(name, "127.0.0.1", AuthMethod::key);
        s.port = m_sshd.port();
        s.username = SshdServer::currentUser();
        Credentials c;
        c.privateKey = m_sshd.userKey().privateKey;
        Server saved = save(s, c);
        m_servers.push_back(saved);
        return saved;
    }

    std::shared_ptr<FailingSettings> m_settings;
    std::shared_ptr<SteppedClock> m_clock;
    std::shared_ptr<ConnectionPool> m_pool;
    std::vector<Server> m_servers;
    LanNetwork m_network;
    SshdServer m_sshd;
    std::unique_ptr<McpController> m_mcp;
};

} // namespace

TEST_F(McpControllerTest, SettingsAreReadOnceAndWrittenAsTheirDefaultsAllow)
{
    auto& values = m_settings->inner.values;
    values[McpController::kPortKey] = QStringLiteral("not a number");
    values[McpController::kOpenActivityKey] = QStringLiteral("yes"); // Only "1" is on.
    auto& mcp = make();
    run(mcp.load());
    run(mcp.load()); // The same load; nothing read twice, nothing started.
    EXPECT_FALSE(mcp.enabled());
    EXPECT_FALSE(mcp.openActivity());
    const int fallback = api::mcp::mcpDefaultPort();
    EXPECT_EQ(mcp.port(), fallback);

    run(mcp.setPort(fallback + 1));
    EXPECT_EQ(values[McpController::kPortKey], QString::number(fallback + 1));
    run(mcp.setPort(fallback)); // The default is stored as nothing.
    EXPECT_FALSE(values.count(McpController::kPortKey));
    EXPECT_EQ(mcp.port(), fallback);
    EXPECT_FALSE(mcp.running()); // Not enabled: only stored.

    run(mcp.setEnabled(false), kSlow); // Off already: nothing written.
    EXPECT_FALSE(values.count(McpController::kEnabledKey));
    run(mcp.setOpenActivity(true));
    EXPECT_EQ(values[McpController::kOpenActivityKey], QStringLiteral("1"));
    run(mcp.setOpenActivity(false));
    EXPECT_FALSE(values.count(McpController::kOpenActivityKey));
}

TEST_F(McpControllerTest, RunsRecordsRefusalsAndAStreamThatEndsLeavesAReasonToRetry)
{
    auto& mcp = make();
    startService();
    EXPECT_EQ(m_settings->inner.values[McpController::kEnabledKey], QStringLiteral("1"));
    const QString address = *mcp.address();
    EXPECT_TRUE(address.startsWith(QStringLiteral("http://127.0.0.1:")));

    {
        // A request without a token, then one with a token nobody knows; the client closes
        // its connection before the stop below.
        const int port = portOf(address);
        httplib::Client client("127.0.0.1", port);
        const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
        client.Post("/mcp", body, "application/json");
        ASSERT_TRUE(spinUntil([&] { return mcp.refusal().has_value(); }));
        EXPECT_EQ(mcp.refusal()->kind, McpRefusalKind::missing);
        EXPECT_EQ(mcp.refusal()->count, 1);
        httplib::Headers bearer {{"Authorization", "Bearer nobody-knows-this"}};
        client.Post("/mcp", bearer, body, "application/json");
        ASSERT_TRUE(spinUntil([&] { return mcp.refusal()->kind == McpRefusalKind::unknown; }));
        EXPECT_EQ(mcp.refusal()->count, 1);
        mcp.dismissRefusal();
        EXPECT_FALSE(mcp.refusal());
    }

    // Something else stops the service: the view must not stay on "Starting…".
    api::mcp::mcpStop();
    ASSERT_TRUE(spinUntil([&] { return !mcp.running(); }, kSlow));
    EXPECT_TRUE(mcp.enabled());
    EXPECT_EQ(
        mcp.error().value_or(QString()).toStdString(), "The MCP server stopped unexpectedly.");
    // And the switch starts it again.
    run(mcp.setEnabled(true), kSlow);
    EXPECT_TRUE(mcp.running());
    EXPECT_FALSE(mcp.error());
}

// Every refused request counts, however close together they come, and the banner names each
// client refused for the same kind and token: the MCP SDK's own client connecting without a
// token, with one nobody knows, a paused one and an expired one, as AI tools that send their own
// names.
TEST_F(McpControllerTest, EveryRefusedRequestCountsAndTheBannerNamesEachClient)
{
    std::string why;
    if (!clientInstalled(&why))
        GTEST_SKIP() << why;
    auto& mcp = make();
    startService();
    McpSettingsSection::Inputs inputs;
    inputs.controller = &mcp;
    McpSettingsSection section(inputs);
    section.show();
    const std::string work = makeTempDir("mcp-refused");
    McpTokenInput input;
    input.name = "laptop";
    input.allServers = true;
    const auto paused = run(mcp.createToken(input));
    run(mcp.setTokenEnabled(paused.info.id, false));
    input.name = "old";
    input.expiresAt = 1000;
    const auto expired = run(mcp.createToken(input));

    struct Run {
        std::string agent; // The tool's User-Agent.
        int connects;
    };
    struct Case {
        const char* what;
        std::string token;
        std::vector<Run> runs; // One after another.
        McpRefusalKind kind;
        int count;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {"six without a token", "", {{"claude-code/2.0.14", 6}}, McpRefusalKind::missing, 6,
            "A program connected to the MCP server without a token and was refused 6 times "
            "(last just now). The requests came from 127.0.0.1 (claude-code/2.0.14).",
            "有程序连接 MCP 服务时没有提供令牌,已拒绝 6 次(最近一次是刚刚)。 请求来自 "
            "127.0.0.1 (claude-code/2.0.14)。"},
        {"ten with a token nobody knows", "twm_" + std::string(43, 'A'),
            {{"claude-code/2.0.14", 10}}, McpRefusalKind::unknown, 10,
            "A program used a token Tarnwick does not know and was refused 10 times (last just "
            "now). It may be mistyped, deleted or replaced: put the token from \"View config\" "
            "into that AI tool. The requests came from 127.0.0.1 (claude-code/2.0.14).",
            "有程序用无效的令牌连接 MCP 服务,已拒绝 10 次(最近一次是刚刚)。令牌可能填错了,"
            "或者已被删除、重新创建:请在那个 AI 工具里换成“查看配置”里的令牌。 请求来自 "
            "127.0.0.1 (claude-code/2.0.14)。"},
        {"two tools with a paused token", paused.secret,
            {{"claude-code/2.0.14", 2}, {"Cursor/1.7.2", 2}, {"claude-code/2.0.14", 1}},
            McpRefusalKind::paused, 5,
            "The token \"laptop\" is paused, but a program keeps using it and was refused 5 "
            "times (last just now). The requests came from 127.0.0.1 (claude-code/2.0.14) and "
            "127.0.0.1 (Cursor/1.7.2).",
            "令牌“laptop”已暂停,仍有程序用它连接,已拒绝 5 次(最近一次是刚刚)。 请求来自 "
            "127.0.0.1 (claude-code/2.0.14)、127.0.0.1 (Cursor/1.7.2)。"},
        {"four tools with an expired token", expired.secret,
            {{"tool-a/1", 1}, {"tool-b/1", 1}, {"tool-c/1", 1}, {"tool-d/1", 1}},
            McpRefusalKind::expired, 4,
            "The token \"old\" has expired, but a program keeps using it and was refused 4 times "
            "(last just now). The requests came from 127.0.0.1 (tool-a/1), 127.0.0.1 (tool-b/1), "
            "127.0.0.1 (tool-c/1) and others.",
            "令牌“old”已过期,仍有程序用它连接,已拒绝 4 次(最近一次是刚刚)。 请求来自 "
            "127.0.0.1 (tool-a/1)、127.0.0.1 (tool-b/1)、127.0.0.1 (tool-c/1) 等。"},
    };
    const auto banner = [&]() -> QString {
        auto* shown = section.findChild<QWidget*>(QStringLiteral("mcp.refused"));
        auto* text = shown ? shown->findChild<QLabel*>() : nullptr;
        return text ? text->text() : QString();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mcp.dismissRefusal();
        for (const Run& r : c.runs) {
            ScriptedClient client(json {{"url", mcp.address()->toStdString()},
                                      {"tokens", std::vector<std::string>(r.connects, c.token)},
                                      {"userAgent", r.agent}},
                work);
            const json out = client.result();
            ASSERT_EQ(out["connected"].size(), size_t(r.connects)) << out.dump();
            for (const auto& connected : out["connected"])
                EXPECT_NE(connected.dump().find("401"), std::string::npos) << out.dump();
        }
        // Each refusal was raised before its answer went out, so all are on their way.
        ASSERT_TRUE(spinUntil([&] { return mcp.refusal() && mcp.refusal()->count >= c.count; }))
            << (mcp.refusal() ? mcp.refusal()->count : 0);
        EXPECT_EQ(mcp.refusal()->kind, c.kind);
        EXPECT_EQ(mcp.refusal()->count, c.count);
        useLocalizations(AppLocalizationsZh());
        EXPECT_EQ(mcpRefusalText(*mcp.refusal(), m_clock->now()).toStdString(), c.chinese);
        useLocalizations(AppLocalizationsEn());
        EXPECT_TRUE(spinUntil([&] { return banner().toStdString() == c.english; }))
            << banner().toStdString();
    }
    removeTree(work);
}

TEST_F(McpControllerTest, OverlappingConnectsShareOneConnectionAndAStopLeavesNone)
{
    if (!startSshd())
        GTEST_SKIP() << "no sshd";
    const Server server = saveSshdServer("web");
    auto& mcp = make();
    startService();

    EXPECT_EQ(run(mcp.connectForService(999999, false)), "the server no longer exists.");
    auto first = mcp.connectForService(server.id, false);
    auto second = mcp.connectForService(server.id, false);
    EXPECT_EQ(run(std::move(first)), "");
    EXPECT_EQ(run(std::move(second)), "");
    EXPECT_TRUE(mcp.holds(server.id));
    EXPECT_EQ(m_pool->alive(server.id).size(), 1u);
    EXPECT_TRUE(mcp.inUse(server.id));
    ASSERT_TRUE(mcp.connectedAt(server.id));

    // A stop while a connect is on its way answers the stop and keeps nothing.
    const Server other = saveSshdServer("db");
    auto pending = mcp.connectForService(other.id, false);
    run(mcp.setEnabled(false), kSlow);
    EXPECT_EQ(run(std::move(pending)), "the MCP service was stopped.");
    EXPECT_FALSE(mcp.holds(other.id));
    EXPECT_FALSE(mcp.holds(server.id));
    EXPECT_TRUE(spinUntil([&] { return m_pool->alive(other.id).empty(); }));
}

// What takes a tool's access away while its command runs, in Run-everything mode (one plain
// answer): the token deleted, the token paused, the service turned off. Each ends the command
// on the server (no process of it is left and it never finishes) before anything drops its
// connection, answers the tool at once with why, and logs the command as cancelled.
TEST_F(McpControllerTest, TakingAccessAwayEndsARunningCommandOnTheServerFirst)
{
    std::string why;
    if (!clientInstalled(&why))
        GTEST_SKIP() << why;
    if (!startSshd())
        GTEST_SKIP() << "no sshd";
    const Server server = saveSshdServer("web");
    auto& mcp = make();
    startService();
    const std::string work = makeTempDir("mcp-access");
    struct Case {
        const char* what;
        std::function<void(McpController&, int64_t tokenId)> takeAway;
        const char* told;
    };
    const Case cases[] = {
        {"token deleted", [](McpController& mcp, int64_t id) { run(mcp.deleteToken(id)); },
            "The call was cancelled because its token was deleted."},
        {"token paused",
            [](McpController& mcp, int64_t id) { run(mcp.setTokenEnabled(id, false)); },
            "The call was cancelled because its token was paused."},
        // The server's connection goes (its server deleted, say): the command is ended over
        // it first, and the tool is told so, not that the service stopped.
        {"the server's connection dropped",
            [server](McpController& mcp, int64_t) { mcp.forgetServer(server.id); },
            "The connection to web was closed, so the command was ended there."},
        // Last: the service ends.
        {"service turned off",
            [](McpController& mcp, int64_t) { run(mcp.setEnabled(false), kSlow); },
            "The call was cancelled because the MCP service was stopped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        McpTokenInput input;
        input.name = c.what;
        input.allServers = true;
        input.mode = AiExecMode::all;
        const auto token = run(mcp.createToken(input));
        const LingeringCommand lingering = lingeringCommand(m_sshd.dir());
        ScriptedClient client(
            json {{"url", mcp.address()->toStdString()}, {"tokens", {token.secret}},
                {"steps",
                    json::array({{{"op", "call"}, {"name", "run_command"},
                        {"arguments", {{"server", server.id}, {"command", lingering.command}}}}})}},
            work);
        ASSERT_TRUE(spinUntil([&] { return !processesWith(lingering.token).empty(); }, 30000));
        c.takeAway(mcp, token.info.id);
        // Answered long before the command would have ended by itself (30 s).
        const json out = client.result(20000);
        ASSERT_TRUE(out.contains("results")) << out.dump();
        EXPECT_EQ(out["results"][0]["isError"], true) << out.dump();
        ASSERT_EQ(out["results"][0]["content"].size(), 1u) << out.dump();
        EXPECT_EQ(out["results"][0]["content"][0]["text"], c.told);
        EXPECT_TRUE(spinUntil([&] { return processesWith(lingering.token).empty(); }, 20000))
            << processesWith(lingering.token).size() << " processes left";
        EXPECT_FALSE(lingering.markerExists());
        std::optional<ActivityItem> entry;
        for (const auto& a :
            run(api::activity::listActivity(server.id, std::nullopt, std::nullopt, 50)))
            if (a.type == ActivityType::command && a.text == lingering.command)
                entry = a;
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->status, ActivityStatus::cancelled);
        EXPECT_EQ(entry->error, std::optional<std::string>("Cancelled"));
        EXPECT_EQ(entry->tokenId, token.info.id);
    }
    // The connection the service held closes once the command has ended.
    EXPECT_FALSE(mcp.holds(server.id));
    EXPECT_TRUE(spinUntil([&] { return m_pool->alive(server.id).empty(); }, kSlow));
    removeTree(work);
}

// A connect that fails tells the AI tool why, in the assistant's words, and holds nothing.
TEST_F(McpControllerTest, AFailedConnectTellsTheToolWhy)
{
    if (!startSshd())
        GTEST_SKIP() << "no sshd";
    Server s = newServer("stranger", "127.0.0.1", AuthMethod::key);
    s.port = m_sshd.port();
    s.username = SshdServer::currentUser();
    Credentials c;
    c.privateKey = m_sshd.makeKeyPair().privateKey; // Never authorised on the server.
    const Server stranger = save(s, c);
    m_servers.push_back(stranger);
    auto& mcp = make();
    startService();
    EXPECT_EQ(run(mcp.connectForService(stranger.id, false), kSlow), "authentication failed.");
    EXPECT_FALSE(mcp.holds(stranger.id));
    EXPECT_FALSE(mcp.inUse(stranger.id));
}

// The host key's fingerprint as OpenSSH writes it: "SHA256:" and the unpadded base64 of the
// SHA-256 of the key.
std::string fingerprintOf(const SshdServer& sshd)
{
    const QByteArray key = QByteArray::fromBase64(QByteArray::fromStdString(sshd.hostKeyText()));
    return "SHA256:"
        + QCryptographicHash::hash(key, QCryptographicHash::Sha256)
              .toBase64(QByteArray::OmitTrailingEquals)
              .toStdString();
}

// A connect for a tool is logged with the host key trusted without asking on the way, and only
// with such a key: one trusted before, or one the user confirmed, leaves the entry's text empty
// and its row without the "trusted automatically" line.
TEST_F(McpControllerTest, AConnectEntryNamesOnlyAHostKeyTrustedWithoutAsking)
{
    std::string why;
    if (!SshdServer::available(&why) || !clientInstalled(&why))
        GTEST_SKIP() << why;
    auto& mcp = make();
    int asked = 0;
    mcp.onConfirmHostKey
        = [&asked](protocol::Server, protocol::HostKeyInfo, bool) -> QCoro::Task<bool> {
        ++asked;
        co_return true; // The user trusts the key by hand.
    };
    startService();
    const std::string work = makeTempDir("mcp-trust");

    struct Case {
        const char* name;
        bool knownBefore; // The key was trusted before the tool asked.
        bool trustNewHosts; // The token's "trust on first connection".
        bool question; // The user is asked about the key (and trusts it).
        bool automatic; // The entry names the key as trusted automatically.
    };
    const Case cases[] = {
        {"known key, token does not trust new hosts", true, false, false, false},
        {"known key, token trusts new hosts", true, true, false, false},
        {"new key trusted by the user", false, false, true, false},
        {"new key, token trusts new hosts", false, true, false, true},
    };
    std::vector<std::unique_ptr<SshdServer>> sshds;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own for each case: the host key is new to the profile until trusted.
        auto& sshd = *sshds.emplace_back(std::make_unique<SshdServer>());
        sshd.start();
        if (c.knownBefore)
            run(api::ssh::trustHostKey("127.0.0.1", sshd.port(),
                HostKeyInfo {sshd.hostKeyAlgorithm(), sshd.hostKeyText(), {}}));
        Server s = newServer(c.name, "127.0.0.1", AuthMethod::key);
        s.port = sshd.port();
        s.username = SshdServer::currentUser();
        Credentials credentials;
        credentials.privateKey = sshd.userKey().privateKey;
        const Server server = save(s, credentials);
        m_servers.push_back(server);
        McpTokenInput input;
        input.name = c.name;
        input.allServers = true;
        input.mode = AiExecMode::all;
        input.trustNewHosts = c.trustNewHosts;
        const auto token = run(api::mcp::mcpCreateToken(input));
        asked = 0;

        ScriptedClient client(
            json {{"url", mcp.address()->toStdString()}, {"tokens", {token.secret}},
                {"steps",
                    json::array({{{"op", "call"}, {"name", "run_command"},
                        {"arguments", {{"server", server.id}, {"command", "echo hi"}}}}})}},
            work);
        const json out = client.result();
        ASSERT_EQ(out["results"][0]["structuredContent"]["stdout"], "hi\n") << out.dump();
        EXPECT_EQ(asked, c.question ? 1 : 0);

        std::vector<ActivityItem> connects;
        for (const auto& a :
            run(api::activity::listActivity(server.id, std::nullopt, std::nullopt, 50)))
            if (a.type == ActivityType::connect)
                connects.push_back(a);
        ASSERT_EQ(connects.size(), 1u);
        const ActivityItem& entry = connects.front();
        EXPECT_EQ(entry.text, c.automatic ? fingerprintOf(sshd) : std::string());
        EXPECT_FALSE(entry.output);
        EXPECT_EQ(entry.source, std::optional<std::string>(c.name));

        ActivityEntryRow row;
        row.setInputs(ActivityRowInputs {entry, std::nullopt, std::nullopt, false, 0});
        auto* line = row.findChild<QLabel*>(
            QStringLiteral("activity.trusted.") + QString::number(entry.id));
        if (c.automatic) {
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->text().toStdString(),
                "Host key trusted automatically: " + fingerprintOf(sshd));
        } else {
            EXPECT_EQ(line, nullptr);
        }
    }
    removeTree(work);
}

TEST_F(McpControllerTest, IdleReleaseSparesABusyServerAndReleasesAnIdleOneAfterTenMinutes)
{
    if (!startSshd())
        GTEST_SKIP() << "no sshd";
    const Server busy = saveSshdServer("busy");
    const Server idle = saveSshdServer("idle");
    auto& mcp = make();
    startService();
    ASSERT_EQ(run(mcp.connectForService(busy.id, false)), "");
    ASSERT_EQ(run(mcp.connectForService(idle.id, false)), "");
    for (int minute = 1; minute <= 15; ++minute) {
        // Activity on the busy server, as the service records its commands.
        run(api::activity::recordActivityConnect(
            busy.id, "mcp", std::nullopt, std::nullopt, "", ""));
        const QDateTime now = m_clock->now();
        ASSERT_TRUE(spinUntil([&] { return mcp.lastUsed(busy.id) == now; })) << minute;
        m_clock->advance(60'000);
        if (minute == 9) {
            EXPECT_TRUE(mcp.holds(idle.id)) << "released before ten idle minutes";
        }
        if (minute == 10) {
            EXPECT_FALSE(mcp.holds(idle.id)) << "not released at the tick after ten minutes";
        }
    }
    EXPECT_TRUE(mcp.holds(busy.id));
    EXPECT_FALSE(mcp.holds(idle.id));
    EXPECT_TRUE(spinUntil([&] { return m_pool->alive(idle.id).empty(); }));
}

TEST_F(McpControllerTest, LocalNetworkExposureWorksIsRolledBackAndFollowsTheLink)
{
    auto& mcp = make();
    startService();
    const LanLink link = lanLink(QStringLiteral("127.0.0.2"));
    m_network.links = {link};
    const int port = portOf(*mcp.address());

    // A settings store that cannot keep the exposure: nothing stays exposed.
    m_settings->failKey = McpController::kLanKey;
    run(mcp.openLan({link}), kSlow);
    EXPECT_FALSE(mcp.lanOn());
    ASSERT_TRUE(mcp.lanError());
    EXPECT_TRUE(mcp.lanError()->contains(QStringLiteral("read-only")));
    EXPECT_FALSE(listens("127.0.0.2", port));
    EXPECT_EQ(m_clock->liveTimers(std::chrono::seconds(10)), 0);

    // No address at all: the no-address message, nothing exposed.
    run(mcp.openLan({}), kSlow);
    EXPECT_FALSE(mcp.lanOn());
    EXPECT_TRUE(mcp.lanError()->startsWith(QStringLiteral("No local network address")));

    // Exposed: the service answers on 127.0.0.2 and the link is saved.
    m_settings->failKey.clear();
    run(mcp.openLan({link}), kSlow);
    ASSERT_TRUE(mcp.lanOn()) << mcp.lanError().value_or("").toStdString();
    EXPECT_FALSE(mcp.lanError());
    EXPECT_EQ(portOf(mcp.lanLinks().front().second), port);
    EXPECT_TRUE(listens("127.0.0.2", port));
    EXPECT_EQ(m_settings->inner.values[McpController::kLanKey], link.key());
    EXPECT_EQ(m_clock->liveTimers(std::chrono::seconds(10)), 1);

    // The link vanishes: the next check withdraws it and reports it.
    m_network.links.clear();
    m_clock->advance(10'000);
    ASSERT_TRUE(spinUntil([&] { return !mcp.lanDropped().empty(); }, kSlow));
    EXPECT_FALSE(mcp.lanOn());
    EXPECT_FALSE(listens("127.0.0.2", port));
    ASSERT_EQ(mcp.lanDropped().size(), 1u);
    EXPECT_EQ(mcp.lanDropped().front().key(), link.key());
    EXPECT_FALSE(m_settings->inner.values.count(McpController::kLanKey));
}

TEST_F(McpControllerTest, ASavedExposureComesBackWithTheLinksThatStillExist)
{
    const LanLink kept = lanLink(QStringLiteral("127.0.0.2"));
    LanLink gone = lanLink(QStringLiteral("127.0.0.2"));
    gone.router = QStringLiteral("10.9.9.9"); // Same address on another network.
    m_settings->inner.values[McpController::kLanKey] = gone.key() + u',' + kept.key();
    m_network.links = {kept};
    auto& mcp = make();
    startService();
    ASSERT_TRUE(spinUntil([&] { return mcp.lanOn(); }, kSlow));
    ASSERT_EQ(mcp.lanLinks().size(), 1u);
    EXPECT_EQ(mcp.lanLinks().front().first.key(), kept.key());
    ASSERT_EQ(mcp.lanDropped().size(), 1u);
    EXPECT_EQ(mcp.lanDropped().front().key(), gone.key());
    EXPECT_EQ(m_settings->inner.values[McpController::kLanKey], kept.key());
    // A stop ends the exposure but keeps it saved for the next start.
    run(mcp.setEnabled(false), kSlow);
    EXPECT_FALSE(mcp.lanOn());
    EXPECT_EQ(m_settings->inner.values[McpController::kLanKey], kept.key());
}

} // namespace tarnwick::test
