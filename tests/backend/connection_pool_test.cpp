// The connection pool against scripted fake servers: sharing, channel caps learned from
// refusals, fresh connections, the one-shot move and the accounting of slots.
#include "backend/connection_pool.h"
#include "backend/pooled_connection.h"
#include "fake_remote.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;
using namespace std::chrono_literals;

namespace {

// Exercises ConnectionPool and PooledConnection on fake physical connections whose refusals each
// test scripts. A pooled connection is one user's session: several may share a physical
// connection, and one may spread its channels over several. Tests change the server's rules while
// connections are open, then read the effect from the learned cap, the slot counts in alive(), and
// the connects and disconnects the fakes counted. Physical connections are numbered from 1 in the
// order they were opened, and commands report the number they ran on.
constexpr int64_t kServer = 11;

class PoolTest : public testing::Test {
protected:
    // Declared before the pool, which is created from it; members are destroyed in reverse order,
    // so the backend outlives the fixture's own reference to the pool.
    FakeBackend backend;
    std::shared_ptr<ConnectionPool> pool = ConnectionPool::create(backend);

    std::shared_ptr<PooledConnection> connect(int64_t id = kServer)
    {
        return test::run(pool->connect(id));
    }
    std::shared_ptr<RemoteShell> shell(const std::shared_ptr<PooledConnection>& c)
    {
        return test::run(c->openShell(80, std::nullopt, 24));
    }
    // One entry for each living physical connection, so comparing with {3} checks two things: that
    // there is one connection, and that three slots are taken on it.
    std::vector<int> channelsPerPhysical(int64_t id = kServer)
    {
        std::vector<int> out;
        for (const auto& p : pool->alive(id))
            out.push_back(p->channels);
        return out;
    }
    // Takes the 1-based number used in the rules and command output. at() throws if that
    // connection was never opened.
    FakeConnection& physical(int number) { return *backend.opened.at(number - 1); }
};

// The text includes the error's type, so comparisons check both type and message. When nothing is
// thrown the result is "no error", which matches none of the expected texts.
std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return bindings::errorText(e);
    }
    return "no error";
}

TEST_F(PoolTest, SimultaneousConnectsShareOnePhysicalAndOneAuthentication)
{
    Gate gate;
    // Holds the open at the gate, so the second connect arrives while the first is still
    // unfinished.
    backend.gate = &gate;
    backend.askPrompt = true;
    int prompts = 0;
    pool->onAuthPrompt
        = [&](int64_t serverId, protocol::AuthChallenge c) -> QCoro::Task<PromptAnswers> {
        ++prompts;
        EXPECT_EQ(serverId, kServer);
        EXPECT_EQ(c.name, "one-time code");
        co_return std::vector<std::string> {"123456"};
    };

    std::shared_ptr<PooledConnection> a, b;
    auto connectInto = [&](std::shared_ptr<PooledConnection>& out) -> QCoro::Task<void> {
        out = co_await pool->connect(kServer);
    };
    // QCoro tasks start running when called, so both connects have gone as far as they can before
    // the gate is checked. The tasks write into a and b by reference.
    auto first = connectInto(a);
    auto second = connectInto(b);
    EXPECT_EQ(gate.waiting(), 1u); // The second joined the first open.
    gate.release();
    ASSERT_TRUE(spinUntil([&] { return a && b; }));

    EXPECT_EQ(backend.connects, 1);
    EXPECT_EQ(prompts, 1);
    ASSERT_EQ(backend.answers.size(), 1u);
    EXPECT_EQ(backend.answers[0], (std::vector<std::string> {"123456"}));

    // Two shells and an SFTP session of two sessions end up on the one connection.
    auto s1 = shell(a);
    auto s2 = shell(b);
    auto files = test::run(b->openFiles());
    // Two shells and one file session make three slots: the file session counts as one.
    EXPECT_EQ(channelsPerPhysical(), std::vector<int> {3});
    EXPECT_EQ(backend.opened.size(), 1u);
}

// An unset hook gives an empty optional, which is different from a list with no answers in it.
TEST_F(PoolTest, WithoutAHookPromptsAreCancelled)
{
    backend.askPrompt = true;
    connect();
    ASSERT_EQ(backend.answers.size(), 1u);
    EXPECT_FALSE(backend.answers[0].has_value());
}

// Callers that join an open share its outcome, error included. Nothing of the failure is kept, so
// the later connect opens again: one shared failure plus one retry makes the 2 connects.
TEST_F(PoolTest, FailedOpenReachesEveryJoinerAndIsNotStored)
{
    Gate gate;
    backend.gate = &gate;
    backend.failures.push_back(std::make_exception_ptr(bindings::BackendError("Network down")));
    std::string errA, errB;
    // Catches inside the task so that each joiner's error is kept apart. An empty string means
    // that this joiner has not finished.
    auto task = [&](std::string& err) -> QCoro::Task<void> {
        try {
            co_await pool->connect(kServer);
        } catch (const std::exception& e) {
            err = bindings::errorText(e);
        }
    };
    auto a = task(errA);
    auto b = task(errB);
    gate.release();
    ASSERT_TRUE(spinUntil([&] { return !errA.empty() && !errB.empty(); }));
    EXPECT_EQ(errA, "BackendError(Network down)");
    EXPECT_EQ(errB, errA);
    EXPECT_TRUE(pool->alive(kServer).empty());

    connect(); // Tries again.
    EXPECT_EQ(backend.connects, 2);
    EXPECT_EQ(pool->alive(kServer).size(), 1u);
}

// The cap becomes the number of channels the refusing connection still holds, but at least 1. With
// a limit of 5, the sixth shell is refused while five are open, giving 5; a connection that
// refuses its first shell holds none, giving 1 instead of 0.
TEST_F(PoolTest, CapIsLearnedFromWhatTheRefusingConnectionStillHolds)
{
    struct Case {
        const char* name;
        int maxChannels;
        std::set<int> refusing;
        int shellsBefore; // Shells that open before the refused one.
        int learned;
    };
    const Case cases[] = {
        {"five other channels", 5, {}, 5, 5},
        {"no other channel", 100, {1}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend fresh;
        auto rules = fresh.rules(kServer);
        rules->maxChannels = c.maxChannels;
        // Lists connection numbers that refuse whatever they hold. With {1}, the fresh connection
        // 2 still accepts the shell.
        rules->refusingConnections = c.refusing;
        auto p = ConnectionPool::create(fresh);
        auto session = test::run(p->connect(kServer));
        std::vector<std::shared_ptr<RemoteShell>> shells;
        for (int i = 0; i < c.shellsBefore; ++i)
            shells.push_back(test::run(session->openShell(80, std::nullopt, 24)));
        shells.push_back(test::run(session->openShell(80, std::nullopt, 24)));

        EXPECT_EQ(p->capOf(kServer), c.learned);
        ASSERT_EQ(fresh.opened.size(), 2u); // The refused shell went to a fresh connection.
        EXPECT_EQ(fresh.opened[1]->openChannels, 1);
    }
}

// A later refusal can lower the cap but not raise it. Connection 1 refuses with six channels,
// giving 6; connection 2 then refuses its third with two open, giving 2, and that shell goes to
// connection 3. The refused command finds six channels on connection 1 again, yet the cap stays 2.
TEST_F(PoolTest, LearnedCapIsNeverRaised)
{
    auto rules = backend.rules(kServer);
    auto a = connect();
    std::vector<std::shared_ptr<RemoteShell>> shells;
    for (int i = 0; i < 6; ++i)
        shells.push_back(shell(a)); // Six channels on connection 1.
    // Connection 1 refuses from now on; the next shell lands on a fresh connection 2, which
    // holds two channels when it refuses a third.
    rules->refusingConnections = {1};
    shells.push_back(shell(a));
    EXPECT_EQ(pool->capOf(kServer), 6);
    rules->maxChannels = 2;
    shells.push_back(shell(a));
    shells.push_back(shell(a));
    EXPECT_EQ(pool->capOf(kServer), 2);

    // A command refused on connection 1, which still holds six channels, teaches nothing more.
    auto out = test::run(a->runCommand("uptime", 600s));
    EXPECT_EQ(pool->capOf(kServer), 2);
    // Connection 3 holds only one channel, yet the moved command opens a fourth connection rather
    // than joining it.
    EXPECT_EQ(out.stdout_, "ran on connection 4");
}

TEST_F(PoolTest, ThirdRefusalInARowReachesTheCallerAndLeavesNoIdleConnection)
{
    backend.rules(kServer)->maxChannels = 0;
    auto a = connect();
    EXPECT_EQ(errorOf([&] { shell(a); }),
        "BackendError(Failed to open channel: administratively prohibited)");
    EXPECT_EQ(backend.connects, 3); // The first and two fresh connections.
    // Refused while holding nothing, so the cap falls to its minimum of 1.
    EXPECT_EQ(pool->capOf(kServer), 1);
    // The two fresh connections had no users and no channels: both were closed.
    EXPECT_EQ(physical(2).disconnects, 1);
    EXPECT_EQ(physical(3).disconnects, 1);
    // The survivor is connection 1, which stays because a is still its user even though it carries
    // no channels.
    EXPECT_EQ(pool->alive(kServer).size(), 1u);
    EXPECT_EQ(physical(1).disconnects, 0);

    // A server that refuses every channel (a forwarding-only account) and a user who tries
    // again: kept, each try's two fresh connections would add up, logged in and unused, for as
    // long as the profile is open. Each try ends where it began.
    for (int again = 1; again <= 3; ++again) {
        SCOPED_TRACE(again);
        EXPECT_EQ(errorOf([&] { shell(a); }),
            "BackendError(Failed to open channel: administratively prohibited)");
        EXPECT_EQ(pool->alive(kServer).size(), 1u);
        // Starts at index 1 to pass over connection 1, which a still uses.
        for (size_t i = 1; i < backend.opened.size(); ++i)
            EXPECT_EQ(backend.opened[i]->disconnects, 1) << "connection " << i + 1;
    }
}

// The dead connection forces a fresh open, and that open fails. The error reaches the caller
// unchanged and the cap keeps its default, since only a channel refusal says anything about the
// limit.
TEST_F(PoolTest, OtherChannelErrorsTeachNothing)
{
    auto a = connect();
    physical(1).closed = true; // roomFor then opens a fresh one; make that fail too.
    backend.rules(kServer)->refusingConnections = {};
    backend.failures.push_back(std::make_exception_ptr(bindings::BackendError("Host unreachable")));
    EXPECT_EQ(errorOf([&] { shell(a); }), "BackendError(Host unreachable)");
    EXPECT_EQ(pool->capOf(kServer), ConnectionPool::kDefaultCap);
}

TEST_F(PoolTest, SmallCapMeansAConnectionPerSessionAndPerChannel)
{
    auto rules = backend.rules(kServer);
    rules->refusingConnections = {1};
    auto a = connect();
    auto s = shell(a); // Refused on 1 (holding none): cap 1, shell on 2.
    ASSERT_EQ(pool->capOf(kServer), 1);

    auto b = connect();
    auto c = connect();
    EXPECT_EQ(backend.opened.size(), 4u); // Not sharing: b and c got connections of their own.
    auto s1 = shell(b);
    auto s2 = shell(b);
    // With a cap of 1, each channel ends up alone on its physical connection.
    for (int channels : channelsPerPhysical())
        EXPECT_LE(channels, 1);
}

// Each shell gives back its slot once, however often it is closed. A second decrement would make
// the connection look emptier than it is, and it could be closed while s2 is still in use.
TEST_F(PoolTest, ClosingAShellTwiceGivesItsSlotBackOnce)
{
    auto a = connect();
    auto s1 = shell(a);
    auto s2 = shell(a);
    EXPECT_EQ(channelsPerPhysical(), std::vector<int> {2});
    test::run(s1->close());
    test::run(s1->close());
    EXPECT_EQ(channelsPerPhysical(), std::vector<int> {1});

    // Shells still open when their connection disconnects no longer count.
    auto s3 = shell(a);
    // Disconnecting drops the slots of s2 and s3 together with the last user, so the physical
    // connection closes at once. Closing the shells late, or disconnecting again, must not close
    // it a second time.
    test::run(a->disconnect());
    EXPECT_EQ(physical(1).disconnects, 1); // No users, no channels counted: closed.
    test::run(s2->close());
    test::run(s3->close());
    EXPECT_EQ(physical(1).disconnects, 1);
    test::run(a->disconnect());
    EXPECT_EQ(physical(1).disconnects, 1);
}

// The slot is returned even though close throws. The second close throws again but takes nothing
// more off, so the count stays at 1 for the shell in keep.
TEST_F(PoolTest, FailingShellCloseStillReturnsTheSlot)
{
    auto a = connect();
    auto keep = shell(a);
    auto pooled = shell(a);
    // The last fake shell belongs to pooled, which was opened after keep.
    physical(1).shells.back()->failClose = true;
    EXPECT_EQ(errorOf([&] { test::run(pooled->close()); }), "BackendError(Channel already gone)");
    EXPECT_EQ(channelsPerPhysical(), std::vector<int> {1});
    EXPECT_EQ(errorOf([&] { test::run(pooled->close()); }), "BackendError(Channel already gone)");
    EXPECT_EQ(channelsPerPhysical(), std::vector<int> {1});
}

// Letting go of the files object does not free its slot; disconnecting the session that opened it
// does. The physical connection stays open after that, with no slots taken, until its other user b
// has gone too.
TEST_F(PoolTest, SftpKeepsItsSlotUntilDisconnect)
{
    auto a = connect();
    auto b = connect();
    {
        auto files = test::run(a->openFiles());
        EXPECT_EQ(test::run(files->home()), "/home/test");
    }
    EXPECT_EQ(channelsPerPhysical(), std::vector<int> {1});
    test::run(a->disconnect());
    EXPECT_EQ(channelsPerPhysical(), std::vector<int> {0});
    EXPECT_EQ(physical(1).disconnects, 0); // b still uses it.
    test::run(b->disconnect());
    EXPECT_EQ(physical(1).disconnects, 1);
    EXPECT_TRUE(pool->alive(kServer).empty());
}

TEST_F(PoolTest, DockerLogsAndForwardsTakeNoSlot)
{
    auto a = connect();
    auto docker = a->openDocker("root");
    // Held until the end of the test, so the log stream still exists when the slots are counted.
    auto logs = test::run(docker->logs("web", true, 100u));
    auto containers = test::run(docker->containers());
    EXPECT_EQ(containers.size(), 1u);
    test::run(a->startForward(false, 8080, false, "db", 5432));
    EXPECT_EQ(channelsPerPhysical(), std::vector<int> {0});
}

// Asking about an unknown id opens nothing, and the second lookup is as empty as the first. The
// cap falls back to the default when nothing has been learned.
TEST_F(PoolTest, AliveForAServerNeverOpenedIsEmpty)
{
    EXPECT_TRUE(pool->alive(99).empty());
    EXPECT_TRUE(pool->alive(99).empty());
    EXPECT_EQ(backend.connects, 0);
    EXPECT_EQ(pool->capOf(99), ConnectionPool::kDefaultCap);
}

// A connection that closed by itself is left out of alive(), so the next connect cannot share it.
// The session a stays tied to the dead one and reports closed, while b gets a new one.
TEST_F(PoolTest, AliveDropsClosedConnectionsAndConnectOpensAnew)
{
    auto a = connect();
    physical(1).closed = true;
    EXPECT_TRUE(pool->alive(kServer).empty());
    auto b = connect();
    EXPECT_EQ(backend.connects, 2);
    EXPECT_TRUE(a->isClosed());
    EXPECT_FALSE(b->isClosed());
}

// The command is refused on connection 1, which holds the shell, so the cap becomes 1 and the
// command runs on a fresh connection 2. The session moves with it: the next command goes straight
// to 2. When 2 refuses as well, connection 3 is tried once and its refusal is thrown, which leaves
// 3 connects in total.
TEST_F(PoolTest, RefusedOneShotMovesOnceToAFreshConnection)
{
    auto rules = backend.rules(kServer);
    auto a = connect();
    auto s = shell(a);
    rules->refusingConnections = {1};
    auto out = test::run(a->runCommand("df -h", 600s));
    EXPECT_EQ(out.stdout_, "ran on connection 2");
    EXPECT_EQ(pool->capOf(kServer), 1);
    // Connection 1 keeps the shell's channel, so it stays.
    EXPECT_EQ(physical(1).disconnects, 0);
    EXPECT_EQ(test::run(a->runCommand("true", 600s)).stdout_, "ran on connection 2");

    // Refused again after the move: the refusal reaches the caller.
    rules->refusingConnections = {1, 2, 3};
    EXPECT_EQ(errorOf([&] { test::run(a->runCommand("df -h", 600s)); }),
        "BackendError(Failed to open channel: administratively prohibited)");
    EXPECT_EQ(backend.connects, 3);
}

// The move takes away the only user of connection 1, and no channel is open on it, so it is closed
// and connection 2 alone remains.
TEST_F(PoolTest, MoveReleasesTheOldConnectionWhenNothingHoldsIt)
{
    backend.rules(kServer)->refusingConnections = {1};
    auto a = connect();
    test::run(a->runCommand("id", 600s));
    EXPECT_EQ(physical(1).disconnects, 1);
    EXPECT_EQ(pool->alive(kServer).size(), 1u);
}

// Without a live session there is nothing to move: the refusal goes to the caller and no second
// connection is opened.
TEST_F(PoolTest, OneShotOnADisconnectedConnectionIsNotMoved)
{
    auto a = connect();
    auto b = connect(); // Keeps connection 1 open.
    test::run(a->disconnect());
    backend.rules(kServer)->refusingConnections = {1};
    EXPECT_EQ(errorOf([&] { test::run(a->runCommand("id", 600s)); }),
        "BackendError(Failed to open channel: administratively prohibited)");
    EXPECT_EQ(backend.connects, 1);
}

TEST_F(PoolTest, OneShotMovedWhileDisconnectingReleasesTheFreshConnection)
{
    backend.rules(kServer)->refusingConnections = {1};
    auto a = connect();
    Gate opening;
    // Set only after the first connect, so just the fresh open for the moved command is held.
    backend.gate = &opening;
    std::optional<protocol::CommandOutput> out;
    // Captures nothing and takes the session by value, so the coroutine owns what it needs while
    // suspended.
    auto call = [](std::shared_ptr<PooledConnection> c,
                    std::optional<protocol::CommandOutput>& out) -> QCoro::Task<void> {
        out = co_await c->runCommand("uptime", 600s);
    };
    auto running = call(a, out);
    ASSERT_EQ(opening.waiting(), 1u) << "refused on connection 1, opening a fresh one";
    // Disconnects while the move is half done. The command still completes on connection 2, but
    // the session no longer has a use for that connection, so it must be closed instead of staying
    // open without a user.
    test::run(a->disconnect());
    opening.release();
    ASSERT_TRUE(spinUntil([&] { return out.has_value(); }));
    EXPECT_EQ(out->stdout_, "ran on connection 2");
    EXPECT_EQ(physical(2).disconnects, 1);
    EXPECT_TRUE(pool->alive(kServer).empty());
}

// The fake reports its connection number as the core count, which shows where a sample was taken.
// Repeated samples on one connection reuse its sampler; after the move to connection 2 a new one
// is made there, again only once.
TEST_F(PoolTest, MetricsKeepOneSamplerPerPhysicalConnection)
{
    auto rules = backend.rules(kServer);
    auto a = connect();
    auto s = shell(a);
    auto metrics = a->openMetrics();
    EXPECT_EQ(test::run(metrics->sample()).cores, 1u);
    EXPECT_EQ(test::run(metrics->sample()).cores, 1u);
    EXPECT_EQ(physical(1).samplersMade, 1);
    rules->refusingConnections = {1};
    EXPECT_EQ(test::run(metrics->sample()).cores, 2u);
    EXPECT_EQ(test::run(metrics->sample()).cores, 2u);
    EXPECT_EQ(physical(2).samplersMade, 1);
}

// The session has channels on two physical connections, and abandoning it reaches both, not just
// the one it used last.
TEST_F(PoolTest, AbandonDropsEveryConnectionItUsed)
{
    auto rules = backend.rules(kServer);
    auto a = connect();
    auto s1 = shell(a);
    rules->refusingConnections = {1};
    auto s2 = shell(a); // On connection 2.
    test::run(a->abandon());
    EXPECT_EQ(physical(1).abandons, 1);
    EXPECT_EQ(physical(2).abandons, 1);
    EXPECT_TRUE(a->isClosed());
    EXPECT_TRUE(pool->alive(kServer).empty());
}

// The match is on the words "Failed to open channel" inside the message, whatever the exception
// type or the text around them. A different channel error does not count, and a null exception is
// simply not a limit.
TEST_F(PoolTest, ChannelLimitIsRecognisedByItsText)
{
    EXPECT_TRUE(ConnectionPool::isChannelLimit(channelRefusal()));
    EXPECT_TRUE(ConnectionPool::isChannelLimit(std::make_exception_ptr(
        std::runtime_error("ssh: Failed to open channel (session limit)"))));
    EXPECT_FALSE(ConnectionPool::isChannelLimit(
        std::make_exception_ptr(bindings::BackendError("Channel request denied"))));
    EXPECT_FALSE(ConnectionPool::isChannelLimit(nullptr));
}

} // namespace
