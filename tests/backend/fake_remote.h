// A scripted stand-in for the backend at the session-interface level: connections that count
// their channels and refuse them the way an SSH server with a session limit does.
#pragma once

#include "backend/core_backend.h"
#include "backend/remote_connection.h"
#include "bindings/errors.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tarnwick::test {

// Handed out as an exception pointer so that one refusal serves two uses: takeChannel rethrows it,
// and it has the type that FakeBackend::failures queues for a connect.
inline std::exception_ptr channelRefusal()
{
    return std::make_exception_ptr(
        bindings::BackendError("Failed to open channel: administratively prohibited"));
}

// Holds coroutines until released.
class Gate {
public:
    // Opens the gate for good; nothing sets m_open back. The flag goes up before the resumes, so a
    // coroutine that waits again while it is being resumed passes straight through instead of
    // queueing where nobody would wake it.
    void release()
    {
        m_open = true;
        // The list is swapped out first because resume() runs the coroutine right here, and it may
        // reach m_waiters while the loop is still going.
        for (auto w : std::exchange(m_waiters, {}))
            w.resume();
    }
    auto wait()
    {
        // Suspends only while the gate is shut. It keeps a plain pointer, so the gate must outlive
        // the coroutines held on it.
        struct Awaiter {
            Gate* gate;
            bool await_ready() const noexcept { return gate->m_open; }
            void await_suspend(std::coroutine_handle<> h) { gate->m_waiters.push_back(h); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }
    // Number of coroutines held right now; it drops to 0 on release, so a test can check that a
    // connect has really reached the gate before opening it.
    [[nodiscard]] size_t waiting() const { return m_waiters.size(); }

private:
    bool m_open = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

// What a fake server allows on each of its connections.
struct ServerRules {
    int maxChannels = 100;               // Channels one connection may hold (shells, SFTP, exec).
    // Numbers run across all servers of one FakeBackend. If connection 1 went to server 7 and
    // connection 2 to server 8, refusing the latter takes a 2 in the rules of server 8, not a 1.
    std::set<int> refusingConnections;   // Connections (by opening order) that refuse every channel.
};

// Declared early because FakeShell points back to its connection; FakeShell::close is defined
// further down, where the full type is known.
class FakeConnection;

// A shell that only keeps count. Its link to the connection is weak because FakeConnection::shells
// owns the shell, and a strong link back would keep both alive forever.
class FakeShell final : public RemoteShell {
public:
    explicit FakeShell(std::weak_ptr<FakeConnection> on) : m_on(std::move(on)) {}
    bindings::Stream<protocol::ShellEvent> events() override { return {}; }
    QCoro::Task<void> write(wire::Bytes) override { co_return; }
    QCoro::Task<void> resize(uint32_t, uint32_t) override { co_return; }
    QCoro::Task<void> close() override;
    // Counts every close call, including repeated ones, though only the first gives the channel
    // back.
    int closes = 0;
    // Makes close() throw, but only after the channel has been given back, like a server that
    // dropped the channel first.
    bool failClose = false;

private:
    std::weak_ptr<FakeConnection> m_on;  // The connection keeps its shells.
};

// File operations that succeed with empty or fixed results. The object has no link to its
// connection, so the channel openFiles took for it stays in openChannels.
class FakeFiles final : public RemoteFiles {
public:
    QCoro::Task<std::vector<protocol::FileEntry>> list(std::string) override { co_return {}; }
    QCoro::Task<std::string> home() override { co_return "/home/test"; }
    RemoteTransfer upload(std::string, std::string) override { return {}; }
    RemoteTransfer download(std::string, std::string) override { return {}; }
    RemoteTransfer uploadStation(protocol::StationTree, std::string) override { return {}; }
    QCoro::Task<protocol::TextFile> readText(std::string) override { co_return {}; }
    QCoro::Task<protocol::FileStamp> writeText(std::string, std::string) override { co_return {}; }
    QCoro::Task<void> createDir(std::string) override { co_return; }
    QCoro::Task<void> remove(std::string) override { co_return; }
    QCoro::Task<void> rename(std::string, std::string) override { co_return; }
    QCoro::Task<void> setPermissions(std::string, uint32_t) override { co_return; }
    QCoro::Task<std::string> canonicalize(std::string path) override { co_return path; }
    QCoro::Task<protocol::FileStamp> stamp(std::string) override { co_return {}; }
};

// One scripted connection. It has to be owned by a shared_ptr before a shell, docker or metrics
// object is opened, since those calls use shared_from_this(); FakeBackend::connect sees to that
// with make_shared.
class FakeConnection final : public RemoteConnection,
                             public std::enable_shared_from_this<FakeConnection> {
public:
    FakeConnection(int number, int64_t serverId, std::shared_ptr<ServerRules> rules)
        : number(number), serverId(serverId), m_rules(std::move(rules))
    {
    }

    const int number;  // 1 for the first connection the backend opened, and so on.
    const int64_t serverId;
    // Channels held at this moment: takeChannel raises it, the first close of a shell and the end
    // of a short exec lower it. Disconnecting leaves it as it is.
    int openChannels = 0;
    int disconnects = 0;
    int abandons = 0;
    int samplersMade = 0;
    // Commands that got a channel, in order; a refused command throws before it is recorded.
    std::vector<std::string> commands;
    // Keeps each opened shell alive, so a test can read its counters or set failClose even after
    // the session dropped it.
    std::vector<std::shared_ptr<FakeShell>> shells;
    // Set by disconnect and abandon. A test may also set it directly to play a connection that was
    // lost.
    bool closed = false;

    QCoro::Task<std::shared_ptr<RemoteShell>> openShell(uint32_t, std::optional<std::string>,
                                                        uint32_t) override
    {
        // Comes first, so a refused open leaves no entry in shells. The exception is thrown inside
        // the coroutine and reaches the caller when it awaits the task.
        takeChannel();
        auto shell = std::make_shared<FakeShell>(shared_from_this());
        shells.push_back(shell);
        co_return shell;
    }
    QCoro::Task<std::shared_ptr<RemoteFiles>> openFiles() override
    {
        takeChannel();
        co_return std::make_shared<FakeFiles>();
    }
    std::shared_ptr<RemoteDocker> openDocker(std::string loginUser) override;
    std::shared_ptr<RemoteMetrics> openMetrics() override;
    QCoro::Task<std::shared_ptr<RemoteForward>> startForward(bool, uint16_t, bool,
                                                             std::optional<std::string>,
                                                             uint16_t) override
    {
        co_return std::shared_ptr<RemoteForward>();
    }
    QCoro::Task<protocol::CommandOutput> runCommand(std::string command,
                                                   std::chrono::seconds) override
    {
        takeChannel();  // An exec channel, closed when the command ends.
        --openChannels;
        commands.push_back(command);
        protocol::CommandOutput out;
        // Tells the test which physical connection did the work, for instance "ran on connection
        // 2".
        out.stdout_ = "ran on connection " + std::to_string(number);
        co_return out;
    }
    QCoro::Task<int64_t> pingMs() override { co_return 5; }
    QCoro::Task<protocol::BeaconServerCheck> beaconCheck() override { co_return {}; }
    QCoro::Task<void> beaconVerifySudo(std::string) override { co_return; }
    QCoro::Task<protocol::BeaconInstallOutcome> beaconInstall(
        std::shared_ptr<BeaconInstallCancel>, protocol::BeaconServerCheck, BeaconProgressCallback,
        std::string, std::optional<std::string>, std::optional<std::string>) override
    {
        co_return {};
    }
    std::optional<std::string> proxyLabel() override { return std::nullopt; }
    bool isClosed() override { return closed; }
    QCoro::Task<void> disconnect() override
    {
        ++disconnects;
        closed = true;
        co_return;
    }
    // Same effect as disconnect but with its own counter, so a test can tell which of the two ways
    // a connection was let go.
    QCoro::Task<void> abandon() override
    {
        ++abandons;
        closed = true;
        co_return;
    }

    // Takes one channel or throws. A closed connection is checked first and has its own message,
    // so callers can tell a dead connection from a live one that is full. The rules are read anew
    // on each call, so a test can change them after connecting.
    void takeChannel()
    {
        if (closed)
            throw bindings::BackendError("Connection closed");
        // With maxChannels 2 the first two calls see 0 and 1 and pass; the third sees 2 >= 2 and
        // is refused. The count stays untouched on refusal.
        if (openChannels >= m_rules->maxChannels || m_rules->refusingConnections.count(number))
            std::rethrow_exception(channelRefusal());
        ++openChannels;
    }

private:
    std::shared_ptr<ServerRules> m_rules;
};

inline QCoro::Task<void> FakeShell::close()
{
    ++closes;
    // Only the first close lowers the count, so closing twice cannot free a channel that someone
    // else holds. If the connection is already gone there is nothing to lower.
    if (auto on = m_on.lock(); on && closes == 1)
        --on->openChannels;
    if (failClose)
        throw bindings::BackendError("Channel already gone");
    co_return;
}

// Holds its connection strongly, unlike FakeShell; the connection keeps no pointer to it, so no
// cycle arises. Of its calls only containers() takes a channel, and so only that one can be
// refused.
class FakeDocker final : public RemoteDocker {
public:
    explicit FakeDocker(std::shared_ptr<FakeConnection> on) : m_on(std::move(on)) {}
    QCoro::Task<std::vector<protocol::DockerContainer>> containers() override
    {
        m_on->takeChannel();
        --m_on->openChannels;
        co_return std::vector<protocol::DockerContainer>(1);
    }
    QCoro::Task<std::vector<protocol::DockerImage>> images() override { co_return {}; }
    QCoro::Task<std::vector<protocol::DockerStats>> stats() override { co_return {}; }
    QCoro::Task<protocol::DockerContainerState> state(std::string) override { co_return {}; }
    QCoro::Task<void> act(protocol::DockerAction, std::string) override { co_return; }
    QCoro::Task<RemoteLogs> logs(std::string, bool, std::optional<uint32_t>) override
    {
        co_return RemoteLogs{{}, [] {}};
    }

private:
    std::shared_ptr<FakeConnection> m_on;
};

// Each sample needs a channel for its duration and can therefore be refused, while creating the
// sampler costs none.
class FakeMetrics final : public RemoteMetrics {
public:
    explicit FakeMetrics(std::shared_ptr<FakeConnection> on) : m_on(std::move(on)) {}
    QCoro::Task<protocol::MetricsSample> sample() override
    {
        m_on->takeChannel();
        --m_on->openChannels;
        protocol::MetricsSample s;
        // Carries the connection number in the sample: cores == 2 means the second opened
        // connection answered.
        s.cores = static_cast<uint32_t>(m_on->number);
        co_return s;
    }

private:
    std::shared_ptr<FakeConnection> m_on;
};

inline std::shared_ptr<RemoteDocker> FakeConnection::openDocker(std::string)
{
    return std::make_shared<FakeDocker>(shared_from_this());
}

inline std::shared_ptr<RemoteMetrics> FakeConnection::openMetrics()
{
    ++samplersMade;
    return std::make_shared<FakeMetrics>(shared_from_this());
}

// Connects to fake servers; every connect can be held, prompted or failed by the test.
class FakeBackend final : public CoreBackend {
public:
    // Creates default rules on first use and then returns the same object, which the server's
    // connections share. A test can therefore set rules(7)->maxChannels = 2 before or after
    // connecting to server 7.
    std::shared_ptr<ServerRules> rules(int64_t serverId) const
    {
        auto& r = m_rules[serverId];
        if (!r)
            r = std::make_shared<ServerRules>();
        return r;
    }

    // Runs in a fixed order: count, wait at the gate, ask the prompt, fail if a failure is queued,
    // open. The interface makes it const, which is why the recording fields are mutable.
    QCoro::Task<std::shared_ptr<RemoteConnection>> connect(int64_t serverId,
                                                           AuthPromptHandler onPrompt) const override
    {
        // Counted before the wait, so a connect held at the gate, or one that fails later, is
        // already included.
        ++connects;
        if (gate)
            co_await gate->wait();
        if (askPrompt) {
            protocol::AuthChallenge challenge;
            challenge.serverId = serverId;
            challenge.name = "one-time code";
            // Stays empty when there is no handler, and is recorded all the same. The answer is
            // not judged: it does not decide whether the connect succeeds.
            PromptAnswers answer;
            if (onPrompt)
                answer = co_await onPrompt(challenge);
            answers.push_back(answer);
        }
        if (!failures.empty()) {
            // Taken off the queue before it is thrown, so each queued failure hits exactly one
            // connect and the one after it can succeed.
            auto failure = failures.front();
            failures.pop_front();
            std::rethrow_exception(failure);
        }
        // Failed connects use up no number. Nothing suspends between reading the size and adding
        // the connection, so connects released together from the gate still get different numbers.
        auto c = std::make_shared<FakeConnection>(static_cast<int>(opened.size()) + 1, serverId,
                                                  rules(serverId));
        opened.push_back(c);
        co_return c;
    }

    QCoro::Task<void> trustHostKey(std::string host, uint16_t port,
                                   protocol::HostKeyInfo key) const override
    {
        trusted.emplace_back(host, port, key);
        co_return;
    }

    mutable int connects = 0;
    mutable Gate* gate = nullptr;
    mutable bool askPrompt = false;
    mutable std::vector<PromptAnswers> answers;
    mutable std::deque<std::exception_ptr> failures;  // The next connects fail with these.
    // Holds the connections strongly, so their counters can still be read once the code under test
    // has let them go.
    mutable std::vector<std::shared_ptr<FakeConnection>> opened;
    mutable std::vector<std::tuple<std::string, uint16_t, protocol::HostKeyInfo>> trusted;

private:
    mutable std::map<int64_t, std::shared_ptr<ServerRules>> m_rules;
};

}  // namespace tarnwick::test
