// The backend's end with work under way: connections with a command and a stream running, a
// sign-in stuck in its handshake, a forward with a connection through it and a local shell.
// Once it has quiesced no thread it started is left. Alone in its process: the end is for good.
#include "ssh_test_servers.h"

#include "bridge/backend_threads.h"
#include "bridge/worker_pool.h"
#include "forward/ssh_forwards.h"
#include "local/local_shell_handle.h"
#include "ssh/command_runner.h"
#include "support/loopback_connect.h"
#include "support/server_processes.h"
#include "support/silent_listener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

namespace tarnwick::test {

namespace {

using namespace std::chrono_literals;

// The process's threads, from /proc/self/task, each with its name.
std::vector<std::string> threads()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(entry.path().filename().string() + " " + name);
    }
    return names;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& n : names)
        text += n + "; ";
    return text;
}

// Runs `work` on the backend's worker pool; the future is ready once it has begun.
std::future<void> onPool(std::function<void()> work)
{
    auto begun = std::make_shared<std::promise<void>>();
    auto future = begun->get_future();
    core::WorkerPool::instance().submit([begun, work = std::move(work)] {
        begun->set_value();
        try {
            work();
        } catch (...) {
            // Broken off by the end: what this test waits for.
        }
    });
    return future;
}

using BackendEndTest = SshTest;

// Exit status of a process whose threads are counted last at its exit: 0 when only the main
// thread is left, else 100 and the number of the others.
void countThreadsLastAtExit()
{
    std::atexit([] {
        const auto left = threads().size() - 1;
        std::_Exit(left == 0 ? 0 : static_cast<int>(100 + std::min<size_t>(left, 100)));
    });
}

// Before any backend thread exists in this process, so its child forks beside none. Threads that
// end together, as a pool's do once its stop hook wakes them, are all waited for: the quiesce
// returns when the last of them ends, however its ends and its reaping interleave, and does not
// sit out its limit.
TEST(BackendThreadsEnd, AQuiesceReturnsOnceTheLastOfThreadsEndingTogetherHasEnded)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A quiesce that sits out its hour ends the child here instead.
        ::alarm(120);
        for (int round = 0; round < 20; ++round) {
            auto& registry = core::BackendThreads::instance();
            std::mutex mutex;
            std::condition_variable woken;
            bool stop = false;
            std::vector<core::BackendThreads::Thread> pool;
            for (int i = 0; i < 8; ++i)
                pool.push_back(registry.start("end-together", [&] {
                    std::unique_lock lock(mutex);
                    woken.wait(lock, [&] { return stop; });
                }));
            const uint64_t hook = registry.addStopHook([&] {
                {
                    std::lock_guard lock(mutex);
                    stop = true;
                }
                woken.notify_all();
            });
            if (registry.quiesce(std::chrono::hours(1)) != 0)
                std::_Exit(3);
            registry.removeStopHook(hook);
            for (auto& thread : pool)
                thread.join();
        }
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// First, while this process has no backend thread to fork beside.
TEST_F(BackendEndTest, AProgramThatEndsWithoutTheShutdownStillJoinsEveryThread)
{
    trust(sshd());
    save(keyTarget(1, sshd()));
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    auto stuck = keyTarget(2, sshd());
    stuck.server.port = silent.port;
    save(stuck);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Registered before the backend's own exit handler, so it runs after it.
        countThreadsLastAtExit();
        auto connection = connected(1);
        if (!connection)
            std::_Exit(2);
        auto waiting
            = onPool([connection] { core::CommandRunner::run(connection, "sleep 600", 900s); });
        auto reconnecting = onPool([this] { (void)connect(2); });
        waiting.wait();
        reconnecting.wait();
        std::exit(0); // Returns from no function: globals and exit handlers run as at main's end.
    }
    const int held = silent.take();
    EXPECT_GE(held, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(held);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "threads left: " << WEXITSTATUS(status) - 100;
}

// A program that ends while commands run on a server ends them there first, with what they
// started, before it cuts the connection: one the caller could stop and one it could not.
TEST_F(BackendEndTest, TheProgramsEndEndsTheCommandsItRuns)
{
    trust(sshd());
    save(keyTarget(1, sshd()));
    const LingeringCommand stoppable = lingeringCommand(sshd().dir());
    const LingeringCommand plain = lingeringCommand(sshd().dir());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(120);
        // Registered before the backend's own exit handler, so it runs after it, and the
        // fixture's servers are left to the parent.
        countThreadsLastAtExit();
        auto connection = connected(1);
        if (!connection)
            std::_Exit(2);
        auto first = onPool([connection, command = stoppable.command] {
            core::CommandRunner::run(connection, command, 900s, [] { return false; });
        });
        auto second = onPool([connection, command = plain.command] {
            core::CommandRunner::run(connection, command, 900s);
        });
        if (!processRunsWith(stoppable.token) || !processRunsWith(plain.token))
            std::_Exit(3);
        std::exit(0); // The exit handler ends the backend.
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "threads left: " << WEXITSTATUS(status) - 100;
    for (const LingeringCommand* c : {&stoppable, &plain}) {
        EXPECT_TRUE(noProcessLeftWith(c->token)) << c->command;
        EXPECT_FALSE(c->markerExists()) << c->command;
    }
}

TEST_F(BackendEndTest, NoThreadOutlivesTheEndOfWorkUnderWay)
{
    const auto before = threads();
    trust(sshd());
    save(keyTarget(1, sshd()));
    auto connection = connected(1);
    ASSERT_TRUE(connection);

    // A command that waits, and a stream that never ends, on the same connection.
    auto waiting
        = onPool([connection] { core::CommandRunner::run(connection, "sleep 600", 900s); });
    auto streaming = onPool([connection] {
        core::CommandRunner::run(connection, "while :; do echo tick; sleep 0.05; done", 900s);
    });

    // A reconnect to a server that accepts and never answers: it waits in the handshake.
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    auto stuck = keyTarget(2, sshd());
    stuck.server.port = silent.port;
    save(stuck);
    auto reconnecting = onPool([this] { (void)connect(2); });
    const int held = silent.take();
    ASSERT_GE(held, 0);

    // A forward to the sshd with a connection through it, and a local shell.
    auto forward = core::SshForwards::start(connection, false, 0, "127.0.0.1", sshd().port());
    ASSERT_TRUE(forward);
    const int through = connectTo(forward->port());
    ASSERT_GE(through, 0);
    std::string greeting;
    char c = 0;
    while (greeting.size() < 8 && ::read(through, &c, 1) == 1)
        greeting += c;
    EXPECT_EQ(greeting, "SSH-2.0-");
    auto shell = core::LocalShellHandle::open({});

    waiting.wait();
    streaming.wait();
    reconnecting.wait();
    EXPECT_GT(threads().size(), before.size());

    // The handles stay held, as an app that ends without closing them holds them.
    EXPECT_EQ(core::BackendThreads::instance().quiesce(120s), 0u);
    EXPECT_EQ(core::BackendThreads::instance().running(), 0u);
    EXPECT_EQ(threads(), before) << "before: " << joined(before) << "after: " << joined(threads());

    // Work asked for after the end starts no thread.
    core::WorkerPool::instance().submit([] {});
    EXPECT_EQ(threads(), before);
    ::close(through);
    ::close(held);
}

} // namespace

} // namespace tarnwick::test
