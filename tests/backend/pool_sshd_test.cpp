// The pool and the connect flow against real sshd servers, through the bridge and a profile
// database: sessions share one TCP connection, a server's session limit is learned from its
// refusal, and a changed host key is asked about once.
#include "app_api.h"
#include "backend/connect_trusting_host_key.h"
#include "backend/connection_pool.h"
#include "backend/pooled_connection.h"
#include "bindings/core_lib.h"
#include "support/run_task.h"
#include "support/sshd_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace tarnwick;
using namespace tarnwick::protocol;
using namespace std::chrono_literals;
namespace api = tarnwick::bindings::api;

namespace {

// Established TCP connections whose local end is 127.0.0.1:`port`: the server's side.
int establishedTo(uint16_t port)
{
    // The kernel's table of IPv4 sockets, one per line. Both ends of these connections are on this
    // machine, so each connection has two rows; matching the local port alone counts it once.
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // Header.
    int count = 0;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = local.find(':');
        if (colon == std::string::npos || state != "01")
            continue;
        // Ports are written in hexadecimal after the colon: a local field of "0100007F:1F90" gives
        // 0x1F90, which is port 8080.
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port)
            ++count;
    }
    return count;
}

// Answers yes to each host key question and keeps the server and the changed flag. The hook
// captures this object, so it must outlive any connect that was given the hook.
struct HostKeyQuestions {
    std::vector<std::pair<Server, bool>> asked;
    HostKeyQuestion hook()
    {
        return [this](Server s, HostKeyInfo, bool changed) -> QCoro::Task<bool> {
            asked.emplace_back(s, changed);
            co_return true;
        };
    }
};

class PoolSshdTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The library is set up once per process, and another test suite in the same program may
        // have done it already.
        if (!bindings::CoreLib::instance().isReady())
            test::run(bindings::CoreLib::init());
    }

    // Skips the test when no sshd can be run here. Otherwise each test gets its own profile
    // database in a temporary folder, so host keys trusted by one test are unknown to the next.
    void SetUp() override
    {
        std::string why;
        if (!test::SshdServer::available(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(m_dir.isValid());
        test::run(api::app::openStore((m_dir.path() + "/tarnwick.db").toStdString()));
        test::run(api::app::openVault(std::nullopt));
    }

    // Returns the server as saved, not the local one: its id is what the tests use to look up
    // connections and the cap in the pool.
    Server saveServerFor(test::SshdServer& sshd, const std::string& name)
    {
        Server s;
        s.name = name;
        s.host = "127.0.0.1";
        s.port = sshd.port();
        s.username = test::SshdServer::currentUser();
        s.auth = AuthMethod::key;
        Credentials c;
        c.privateKey = sshd.userKey().privateKey;
        return test::run(api::servers::saveServer(s, c));
    }

    // Trusted up front, so that no refused sign-in attempt adds connections to the counts.
    static void trustHostOf(const test::SshdServer& sshd)
    {
        test::run(api::ssh::trustHostKey(
            "127.0.0.1", sshd.port(), HostKeyInfo{sshd.hostKeyAlgorithm(), sshd.hostKeyText(), {}}));
    }

    std::shared_ptr<PooledConnection> connectPooled(const Server& server)
    {
        ConnectOptions options;
        options.pool = m_pool;
        auto connection =
            test::run(connectTrustingHostKey(server, m_questions.hook(), options), 30000);
        // Null if the connect returned something other than a pooled connection, so callers have
        // to check the result before using it.
        return std::dynamic_pointer_cast<PooledConnection>(connection);
    }

    // Declared before the pool, so the folder is removed only after this fixture's pool reference
    // is gone.
    QTemporaryDir m_dir;
    std::shared_ptr<ConnectionPool> m_pool = ConnectionPool::create();
    HostKeyQuestions m_questions;
};

// Two sessions with two shells and a command between them must fit on one TCP connection, which
// lives until the second session disconnects.
TEST_F(PoolSshdTest, SessionsOfOneServerShareOneTcpConnection)
{
    test::SshdServer sshd;
    sshd.start();
    const Server server = saveServerFor(sshd, "shared");
    trustHostOf(sshd);

    auto terminal = connectPooled(server);
    auto monitor = connectPooled(server);
    ASSERT_TRUE(terminal && monitor);
    EXPECT_TRUE(m_questions.asked.empty());

    auto first = test::run(terminal->openShell(80, std::nullopt, 24), 30000);
    auto second = test::run(monitor->openShell(80, std::nullopt, 24), 30000);
    const auto out = test::run(monitor->runCommand("echo pooled", 600s), 30000);
    EXPECT_EQ(out.stdout_, "pooled\n");
    // Checked from both sides: the pool's own list and the kernel's socket table must agree on one
    // connection.
    EXPECT_EQ(m_pool->alive(server.id).size(), 1u);
    EXPECT_EQ(establishedTo(sshd.port()), 1);

    test::run(first->close());
    test::run(second->close());
    test::run(terminal->disconnect());
    EXPECT_EQ(establishedTo(sshd.port()), 1);  // The monitor still uses it.
    test::run(monitor->disconnect());
    EXPECT_TRUE(m_pool->alive(server.id).empty());
    // Polled, because the socket may leave the established state a little after disconnect
    // returns.
    EXPECT_TRUE(test::spinUntil([&] { return establishedTo(sshd.port()) == 0; }, 20000));
}

// With room for two sessions, the first two shells fill one connection. The third is refused
// there, from which the pool learns a cap of 2 and opens a second connection, so the caller gets
// all three shells.
TEST_F(PoolSshdTest, SessionLimitOfTheServerIsLearnedFromItsRefusal)
{
    test::SshdServer sshd;
    sshd.start("MaxSessions 2");
    const Server server = saveServerFor(sshd, "limited");
    trustHostOf(sshd);

    auto session = connectPooled(server);
    ASSERT_TRUE(session);
    std::vector<std::shared_ptr<RemoteShell>> shells;
    for (int i = 0; i < 3; ++i)
        shells.push_back(test::run(session->openShell(80, std::nullopt, 24), 30000));

    EXPECT_EQ(m_pool->capOf(server.id), 2);
    EXPECT_EQ(m_pool->alive(server.id).size(), 2u);
    EXPECT_EQ(establishedTo(sshd.port()), 2);
    // Copied before the disconnect, since the pool's list is empty afterwards and the closing of
    // each connection could no longer be checked.
    const auto physicals = m_pool->alive(server.id);
    for (auto& shell : shells)
        test::run(shell->close());
    test::run(session->disconnect());
    // Both physical connections were let go once nothing held them.
    EXPECT_TRUE(m_pool->alive(server.id).empty());
    for (const auto& p : physicals)
        EXPECT_TRUE(test::spinUntil([&] { return p->connection->isClosed(); }, 20000));
}

// A different key is trusted first for the same address, so the server's real key counts as
// changed. One question is expected on the first connect and none on the second.
TEST_F(PoolSshdTest, ChangedHostKeyIsAskedAboutOnce)
{
    test::SshdServer sshd;
    sshd.start();
    const Server server = saveServerFor(sshd, "rekeyed");
    // What this profile trusted before: another key for the same address.
    std::istringstream other(sshd.makeKeyPair().publicKey);
    std::string algorithm, keyText;
    // A public key line starts with the algorithm and the key text, separated by a space; anything
    // after them is left unread.
    other >> algorithm >> keyText;
    test::run(api::ssh::trustHostKey("127.0.0.1", sshd.port(),
                                     HostKeyInfo{algorithm, keyText, "SHA256:old"}));

    ConnectOptions options;
    options.pool = m_pool;
    options.trustNewHosts = true;  // Never covers a changed key.
    auto connection =
        test::run(connectTrustingHostKey(server, m_questions.hook(), options), 30000);
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(m_questions.asked.size(), 1u);
    // The flag tells a changed key from an unknown one. An unknown key would not have been asked
    // about here, as trustNewHosts is on.
    EXPECT_TRUE(m_questions.asked[0].second);
    EXPECT_EQ(m_questions.asked[0].first.id, server.id);
    test::run(connection->disconnect());

    // Trusted now: the next connect asks nothing.
    auto again = test::run(connectTrustingHostKey(server, m_questions.hook(), options), 30000);
    ASSERT_NE(again, nullptr);
    // Still the one question from before: the yes given then replaced the old key in the profile.
    EXPECT_EQ(m_questions.asked.size(), 1u);
    test::run(again->disconnect());
}

}  // namespace
