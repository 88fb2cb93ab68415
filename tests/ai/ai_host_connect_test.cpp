// The assistant's own SSH connections against a real sshd: overlapping prepares for one server
// share one connection, a reused connection is attached again, the activity log gets the
// connect, and cancelling while the user is asked about the host key leaves no connection.
#include "ai/ai_controller.h"
#include "ai/scripted_chat.h"
#include "backend/connection_pool.h"
#include "store/store_fixture.h"
#include "support/sshd_server.h"

#include <QDir>
#include <QFile>

namespace tarnwick::test {

namespace {

// The connections sshd is serving now: its children.
int sshdChildren(pid_t listener)
{
    int count = 0;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool numeric = false;
        entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == listener)
            ++count;
    }
    return count;
}

class AiHostConnectTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        std::string why;
        if (!SshdServer::available(&why)) {
            m_skip = why;
            return;
        }
        m_sshd.start();
        Server s = newServer("tools", "127.0.0.1", AuthMethod::key);
        s.port = m_sshd.port();
        s.username = SshdServer::currentUser();
        Credentials c;
        c.privateKey = m_sshd.userKey().privateKey;
        m_server = save(s, c);
        m_pool = ConnectionPool::create();
        AiControllerServices services = AiControllerServices::real();
        services.newChat = [this](int64_t) {
            m_chat = std::make_shared<ScriptedChat>();
            m_chat->id = 5;
            return m_chat;
        };
        services.recordConnect = [this](int64_t serverId, std::optional<int64_t> conversation,
                                     std::string trusted) -> QCoro::Task<void> {
            m_records.push_back({serverId, conversation, trusted});
            co_return;
        };
        m_controller = std::make_unique<AiController>([] { return std::nullopt; },
            [](int64_t) { return std::nullopt; }, m_pool,
            [this] { return std::vector<Server> {m_server}; }, std::move(services));
        run(m_controller->setScope(AiScope().withServer(m_server.id)));
        run(m_controller->send("check"));
    }

    void TearDown() override
    {
        m_controller.reset();
        m_pool.reset();
    }

    void trustHostKey()
    {
        run(api::ssh::trustHostKey("127.0.0.1", m_sshd.port(),
            HostKeyInfo {m_sshd.hostKeyAlgorithm(), m_sshd.hostKeyText(), {}}));
    }

    struct Record {
        int64_t serverId;
        std::optional<int64_t> conversation;
        std::string trusted;
    };

    std::string m_skip;
    SshdServer m_sshd;
    Server m_server;
    std::shared_ptr<ConnectionPool> m_pool;
    std::shared_ptr<ScriptedChat> m_chat;
    std::unique_ptr<AiController> m_controller;
    std::vector<Record> m_records;
};

} // namespace

TEST_F(AiHostConnectTest, OverlappingPreparesShareOneConnection)
{
    if (!m_skip.empty())
        GTEST_SKIP() << m_skip;
    trustHostKey();
    int opened = 0;
    m_controller->onOpenActivity = [&](const Server&) { ++opened; };
    const std::string id = "#" + std::to_string(m_server.id);
    auto first = m_chat->handler(AiHostAction::prepare, id);
    auto second = m_chat->handler(AiHostAction::connect, std::string("tools"));
    const auto a = run(std::move(first), 30000);
    const auto b = run(std::move(second), 30000);
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(b.ok) << b.text;
    EXPECT_EQ(a.text, "tools");
    EXPECT_EQ(a.serverId, m_server.id);
    EXPECT_EQ(sshdChildren(m_sshd.pid()), 1);
    EXPECT_EQ(opened, 1);
    ASSERT_EQ(m_records.size(), 1u);
    EXPECT_EQ(m_records[0].conversation, 5);
    EXPECT_EQ(m_records[0].trusted, "");
    EXPECT_EQ(m_chat->attached.size(), 2u);

    // A later prepare reuses the open connection and attaches it again.
    const auto c = run(m_chat->handler(AiHostAction::prepare, id), 30000);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(m_chat->attached.size(), 3u);
    EXPECT_EQ(m_records.size(), 1u);
    EXPECT_EQ(m_controller->connectedServers(), (std::vector<int64_t> {m_server.id}));

    // Releasing the server's workspace lets the connection go.
    m_controller->releaseServer(m_server.id);
    EXPECT_TRUE(m_controller->connectedServers().empty());
    EXPECT_TRUE(spinUntil([&] { return sshdChildren(m_sshd.pid()) == 0; }, 20000));
}

TEST_F(AiHostConnectTest, TrustingNewHostsRecordsTheFingerprint)
{
    if (!m_skip.empty())
        GTEST_SKIP() << m_skip;
    run(api::settings::setSetting("ai.trust_new_hosts", std::string("1")));
    bool asked = false;
    m_controller->onConfirmHostKey = [&](Server, HostKeyInfo, bool) -> QCoro::Task<bool> {
        asked = true;
        co_return false;
    };
    const auto r = run(m_chat->handler(AiHostAction::prepare, std::string("tools")), 30000);
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_FALSE(asked);
    ASSERT_EQ(m_records.size(), 1u);
    EXPECT_FALSE(m_records[0].trusted.empty());
}

TEST_F(AiHostConnectTest, DecliningOrCancellingAtTheHostKeyQuestion)
{
    if (!m_skip.empty())
        GTEST_SKIP() << m_skip;
    // Declined: the model is told, no connection is kept.
    m_controller->onConfirmHostKey
        = [](Server, HostKeyInfo, bool) -> QCoro::Task<bool> { co_return false; };
    auto r = run(m_chat->handler(AiHostAction::prepare, std::string("tools")), 30000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Could not connect to tools: the user did not trust its host key.");

    // The reply is stopped while the question is open, and the user then trusts the key: the
    // request is cancelled and nothing stays connected.
    m_controller->onConfirmHostKey = [this](Server, HostKeyInfo, bool) -> QCoro::Task<bool> {
        m_controller->cancel();
        co_return true;
    };
    r = run(m_chat->handler(AiHostAction::prepare, std::string("tools")), 30000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "The request was cancelled.");
    EXPECT_TRUE(m_controller->connectedServers().empty());
    EXPECT_TRUE(m_records.empty());
    EXPECT_TRUE(spinUntil([&] { return sshdChildren(m_sshd.pid()) == 0; }, 20000));
}

} // namespace tarnwick::test
