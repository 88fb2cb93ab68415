// The direct session objects over backend handles, driven through stand-in handles: what each
// forwards to the backend, and the unwrapping of pooled connections.
#include "backend/beacon_install_cancel.h"
#include "backend/connection_pool.h"
#include "backend/core_connection.h"
#include "backend/pooled_connection.h"
#include "backend/session_adapters.h"
#include "fake_remote.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <typeinfo>

using namespace tarnwick;
using namespace tarnwick::protocol;
using namespace std::chrono_literals;

namespace {

// Records what the adapters ask of a backend SSH connection.
class RecordingSshHandle final : public bindings::SshConnection {
public:
    // One line per recorded call, in call order, so a test can compare operations, arguments and
    // sequence in a single check.
    std::vector<std::string> calls;

    QCoro::Task<void> disconnect() override
    {
        calls.push_back("disconnect");
        co_return;
    }
    // The action itself is not part of the record; only the container and the user are.
    QCoro::Task<void> dockerAction(DockerAction, std::string container, std::string user) override
    {
        calls.push_back("dockerAction " + container + " as " + user);
        co_return;
    }
    QCoro::Task<std::vector<DockerContainer>> dockerContainers(std::string user) override
    {
        calls.push_back("dockerContainers as " + user);
        co_return {};
    }
    QCoro::Task<std::vector<DockerImage>> dockerImages(std::string user) override
    {
        calls.push_back("dockerImages as " + user);
        co_return {};
    }
    // Takes no user, unlike the other docker calls, so the record has none either.
    QCoro::Task<std::shared_ptr<bindings::LogStream>> dockerLogs(std::string container,
                                                                 std::optional<uint32_t> tail,
                                                                 bool follow) override
    {
        // A missing tail is written as 0 and looks the same as a tail of 0; the test passes 200 to
        // avoid that.
        calls.push_back("dockerLogs " + container + " tail " + std::to_string(tail.value_or(0)) +
                        (follow ? " follow" : ""));
        // Thrown after the call is recorded, so a test can check both the arguments and how the
        // error travels.
        throw bindings::BackendError("no logs here");
        // Never reached, but it makes this function a coroutine. Without it the exception would
        // leave the call itself instead of arriving through the task.
        co_return {};
    }
    QCoro::Task<DockerContainerState> dockerState(std::string container, std::string user) override
    {
        calls.push_back("dockerState " + container + " as " + user);
        co_return {};
    }
    QCoro::Task<std::vector<DockerStats>> dockerStats(std::string user) override
    {
        calls.push_back("dockerStats as " + user);
        co_return {};
    }
    bool isClosed() override { return false; }
    QCoro::Task<std::shared_ptr<bindings::SftpHandle>> openSftp() override { co_return {}; }
    // Here the rows come before the command, while the session interface has the command between
    // columns and rows, so the adapter must reorder them.
    QCoro::Task<std::shared_ptr<bindings::ShellHandle>> openShell(
        uint32_t cols, uint32_t rows, std::optional<std::string> command) override
    {
        // Columns come first, as in "120x40 htop"; a dash stands for no command, meaning a plain
        // shell.
        calls.push_back("openShell " + std::to_string(cols) + "x" + std::to_string(rows) + " " +
                        command.value_or("-"));
        co_return {};
    }
    QCoro::Task<uint32_t> pingMs() override { co_return 17u; }
    std::optional<std::string> proxyLabel() override { return "socks5 proxy:1080"; }
    QCoro::Task<CommandOutput> runCommand(std::string command, uint32_t timeoutSecs) override
    {
        calls.push_back("runCommand " + command + " " + std::to_string(timeoutSecs));
        co_return {};
    }
    QCoro::Task<MetricsSample> sampleMetrics(std::shared_ptr<bindings::MetricsSampler>) override
    {
        co_return {};
    }
    QCoro::Task<std::shared_ptr<bindings::ForwardHandle>> startForward(
        bool bindAll, uint16_t localPort, std::optional<std::string> targetHost,
        uint16_t targetPort) override
    {
        // Writes "(none)" for an absent host, so a missing target shows up in the comparison
        // instead of passing as an empty name.
        calls.push_back("startForward " + std::string(bindAll ? "all " : "") +
                        std::to_string(localPort) + " " + targetHost.value_or("(none)") + ":" +
                        std::to_string(targetPort));
        co_return {};
    }
    // The target host is required here, though optional in startForward, so the adapter has to
    // supply one when the session gave none.
    QCoro::Task<std::shared_ptr<bindings::ForwardHandle>> startRemoteForward(
        bool bindAll, uint16_t serverPort, std::string targetHost, uint16_t targetPort) override
    {
        calls.push_back("startRemoteForward " + std::string(bindAll ? "all " : "") +
                        std::to_string(serverPort) + " " + targetHost + ":" +
                        std::to_string(targetPort));
        co_return {};
    }
};

// Counts reads of width and height together, to show whether the wrapper remembers the size or
// asks each time.
class CountingDesktopHandle final : public bindings::DesktopHandle {
public:
    int sizeReads = 0;
    void close() override {}
    bindings::Stream<DesktopEvent> events() override { return {}; }
    uint16_t height() override
    {
        ++sizeReads;
        return 768;
    }
    void resize(uint16_t, uint16_t, uint32_t) override {}
    void send(std::vector<DesktopInput>) override {}
    void setClipboard(std::string) override {}
    uint16_t width() override
    {
        ++sizeReads;
        return 1024;
    }
};

// Runs the operations in order and compares the whole record at the end. The ping and the proxy
// label are not recorded by the handle, so they are checked by their results.
TEST(CoreConnectionTest, ForwardsEachOperationToItsBackendCall)
{
    auto handle = std::make_shared<RecordingSshHandle>();
    CoreConnection connection(handle);

    // The timeout is a chrono duration here and a plain number of seconds at the handle: 600s must
    // arrive as 600.
    test::run(connection.runCommand("tar -czf a.tgz a", 600s));
    test::run(connection.openShell(120, "htop", 40));
    test::run(connection.startForward(true, 9000, true, std::nullopt, 3000));
    // A host that is given must stay as it is, even another loopback address, and must not be
    // replaced by the default.
    test::run(connection.startForward(false, 8080, true, "127.10.0.5", 80));
    // With false the listening end is local, so the call goes to startForward, and bindAll being
    // false leaves out "all".
    test::run(connection.startForward(false, 5433, false, "db.internal", 5432));
    EXPECT_EQ(test::run(connection.pingMs()), 17);
    EXPECT_EQ(connection.proxyLabel(), "socks5 proxy:1080");
    // The handle has no abandon of its own; on a direct connection it must end in a disconnect.
    test::run(connection.abandon());

    EXPECT_EQ(handle->calls, (std::vector<std::string>{
                                 "runCommand tar -czf a.tgz a 600",
                                 "openShell 120x40 htop",
                                 "startRemoteForward all 9000 127.0.0.1:3000",
                                 "startRemoteForward 8080 127.10.0.5:80",
                                 "startForward 5433 db.internal:5432",
                                 "disconnect",
                             }));
}

// The login user is given once to openDocker, and the docker object must then add it to each call
// except logs.
TEST(CoreConnectionTest, DockerPassesTheLoginUserExceptToLogs)
{
    auto handle = std::make_shared<RecordingSshHandle>();
    CoreConnection connection(handle);
    auto docker = connection.openDocker("admin");
    EXPECT_TRUE(handle->calls.empty());  // Opening does no network work.
    test::run(docker->containers());
    test::run(docker->images());
    test::run(docker->stats());
    test::run(docker->state("web"));
    test::run(docker->act(DockerAction{}, "web"));
    // The error from the handle must come through the adapter with its type unchanged. The call is
    // still in the record below, since the handle notes it before throwing.
    EXPECT_THROW(test::run(docker->logs("web", true, 200u)), bindings::BackendError);
    EXPECT_EQ(handle->calls, (std::vector<std::string>{
                                 "dockerContainers as admin",
                                 "dockerImages as admin",
                                 "dockerStats as admin",
                                 "dockerState web as admin",
                                 "dockerAction web as admin",
                                 "dockerLogs web tail 200 follow",
                             }));
}

// Width and height are each asked for twice, yet the handle may see only two reads, one per
// dimension.
TEST(CoreDesktopTest, SizeIsReadFromTheHandleOnce)
{
    auto handle = std::make_shared<CountingDesktopHandle>();
    auto desktop = wrapDesktop(handle);
    EXPECT_EQ(desktop->width(), 1024);
    EXPECT_EQ(desktop->height(), 768);
    EXPECT_EQ(desktop->width(), 1024);
    EXPECT_EQ(desktop->height(), 768);
    EXPECT_EQ(handle->sizeReads, 2);
}

// Covers the three cases of unwrap: a pooled connection, a direct one, and one that has no backend
// handle at all.
TEST(UnwrapTest, PooledConnectionGivesTheHandleOfItsCurrentPhysical)
{
    // A backend whose connections all wrap the same handle, so the test knows which pointer unwrap
    // has to return, whichever connection the pool opened.
    struct DirectBackend final : CoreBackend {
        std::shared_ptr<RecordingSshHandle> handle = std::make_shared<RecordingSshHandle>();
        QCoro::Task<std::shared_ptr<RemoteConnection>> connect(int64_t,
                                                               AuthPromptHandler) const override
        {
            co_return std::make_shared<CoreConnection>(handle);
        }
    } backend;
    // The backend is declared before the pool and so outlives it, which matters if the pool goes
    // on referring to it.
    auto pool = ConnectionPool::create(backend);
    std::shared_ptr<RemoteConnection> pooled = test::run(pool->connect(3));
    // Two layers come off here: the pooled session leads to its physical connection, and that one
    // to the handle.
    EXPECT_EQ(unwrap(pooled), backend.handle);

    std::shared_ptr<RemoteConnection> direct = std::make_shared<CoreConnection>(backend.handle);
    EXPECT_EQ(unwrap(direct), backend.handle);

    // A FakeConnection is neither pooled nor a CoreConnection, so unwrap must throw; returning
    // null would hide the mistake from the caller.
    test::FakeBackend fake;
    std::shared_ptr<RemoteConnection> other = test::run(fake.connect(3, {}));
    EXPECT_THROW(unwrap(other), std::bad_cast);
}

// Actions run in the order they were registered, each exactly once, whether they were registered
// before or after the cancel.
TEST(BeaconInstallCancelTest, RunsEachActionOnceAndLateOnesAtOnce)
{
    BeaconInstallCancel token;
    std::vector<std::string> ran;
    token.onCancel([&] { ran.push_back("first"); });
    token.onCancel([&] { ran.push_back("second"); });
    // Registering alone must run nothing while the token has not been cancelled.
    EXPECT_TRUE(ran.empty());
    token.cancel();
    // The second cancel must do nothing: the record below holds two entries, not four.
    token.cancel();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));

    // A job that registers after the cancel is cancelled the moment it registers.
    token.onCancel([&] { ran.push_back("late"); });
    EXPECT_EQ(ran.back(), "late");
    EXPECT_TRUE(token.cancelled());
}

}  // namespace
