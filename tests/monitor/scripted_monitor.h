// A monitor session's surroundings under the test's control: a clock whose time and single
// timer the test moves, and connections whose samples, pings and connects follow a script.
#pragma once

#include "backend/remote_connection.h"
#include "bindings/call_support.h"
#include "bindings/errors.h"
#include "monitor/monitor_session.h"

#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tarnwick::test {

// Time stands still unless a test writes `time`, a scripted sample takes some, or fire() jumps to
// the timer. There is room for one timer: arming again replaces the pending one.
class FakeClock final : public MonitorClock {
public:
    MonitorTime now() override { return time; }
    void arm(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        armed = delay;
        m_fire = std::move(fire);
    }
    void cancel() override
    {
        armed.reset();
        m_fire = nullptr;
    }
    // Moves the time to the pending timer and runs it.
    void fire()
    {
        // Both parts are needed. Setting `armed` by hand is not enough when the session has left
        // no callback, and the throw makes that mistake visible.
        if (!armed || !m_fire)
            throw std::logic_error("no timer is armed");
        time += *armed;
        armed.reset();
        // The timer is cleared before the callback runs, because the callback may arm the next
        // one; clearing afterwards would wipe that out.
        auto f = std::exchange(m_fire, nullptr);
        f();
    }

    MonitorTime time = MonitorTime(std::chrono::hours(24 * 365 * 50));
    // The pending delay, empty when no timer is set. It is public so that a test can read it or
    // shorten it, as FedMonitor does.
    std::optional<std::chrono::milliseconds> armed;

private:
    std::function<void()> m_fire;
};

// Holds a coroutine until released.
class Gate {
public:
    // Opens for good, so later waits pass straight through. Taking the handle out before resuming
    // it means that a second release cannot resume the same coroutine again.
    void release()
    {
        m_open = true;
        if (auto h = std::exchange(m_waiter, nullptr))
            h.resume();
    }
    // Keeps one waiter: a second coroutine waiting at the same time would replace the first one's
    // handle. The awaiter points at the gate, which must outlive the wait.
    auto wait()
    {
        struct Awaiter {
            Gate* gate;
            bool await_ready() const noexcept { return gate->m_open; }
            void await_suspend(std::coroutine_handle<> h) { gate->m_waiter = h; }
            void await_resume() const noexcept { }
        };
        return Awaiter {this};
    }

private:
    bool m_open = false;
    std::coroutine_handle<> m_waiter;
};

// One scripted answer of a sample: the sample, or an error; `took` passes on the clock first.
struct SampleStep {
    std::optional<protocol::MetricsSample> sample;
    std::chrono::milliseconds took {0};
};

// Shared by the test and each connection and metrics object made from it. The test can therefore
// change the answers or read the counters at any time, and a new connection carries on where the
// last one stopped.
struct Script {
    // Not owned. It must be set before the first scripted sample, which moves the time through it.
    FakeClock* clock = nullptr;
    std::deque<SampleStep> samples;
    bool pingAnswers = true;
    int disconnects = 0;
    int samplesAsked = 0;
};

class ScriptedMetrics final : public RemoteMetrics {
public:
    explicit ScriptedMetrics(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }
    // Each request is counted, even one that fails, and uses up one step. An empty queue is
    // answered with an error, not with a wait.
    QCoro::Task<protocol::MetricsSample> sample() override
    {
        ++m_script->samplesAsked;
        if (m_script->samples.empty())
            throw bindings::BackendError("no sample scripted");
        // Copied, because pop_front() destroys the queued step.
        SampleStep step = m_script->samples.front();
        m_script->samples.pop_front();
        // Comes before the error check, so a failing sample can take time too.
        m_script->clock->time += step.took;
        if (!step.sample)
            throw bindings::BackendError("Channel closed");
        co_return *step.sample;
    }

private:
    std::shared_ptr<Script> m_script;
};

// Only metrics, pings and the disconnect count follow the script; the other calls return at once
// with empty results.
class ScriptedConnection final : public RemoteConnection {
public:
    explicit ScriptedConnection(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }

    QCoro::Task<std::shared_ptr<RemoteShell>> openShell(
        uint32_t, std::optional<std::string>, uint32_t) override
    {
        co_return {};
    }
    QCoro::Task<std::shared_ptr<RemoteFiles>> openFiles() override { co_return {}; }
    std::shared_ptr<RemoteDocker> openDocker(std::string) override { return nullptr; }
    std::shared_ptr<RemoteMetrics> openMetrics() override
    {
        return std::make_shared<ScriptedMetrics>(m_script);
    }
    QCoro::Task<std::shared_ptr<RemoteForward>> startForward(
        bool, uint16_t, bool, std::optional<std::string>, uint16_t) override
    {
        co_return {};
    }
    QCoro::Task<protocol::CommandOutput> runCommand(std::string, std::chrono::seconds) override
    {
        co_return protocol::CommandOutput {};
    }
    QCoro::Task<int64_t> pingMs() override
    {
        if (!m_script->pingAnswers)
            throw bindings::BackendError("Socket error: connection reset");
        co_return 3;
    }
    QCoro::Task<protocol::BeaconServerCheck> beaconCheck() override
    {
        co_return protocol::BeaconServerCheck {};
    }
    QCoro::Task<void> beaconVerifySudo(std::string) override { co_return; }
    QCoro::Task<protocol::BeaconInstallOutcome> beaconInstall(std::shared_ptr<BeaconInstallCancel>,
        protocol::BeaconServerCheck, BeaconProgressCallback, std::string,
        std::optional<std::string>, std::optional<std::string>) override
    {
        co_return protocol::BeaconInstallOutcome {};
    }
    std::optional<std::string> proxyLabel() override { return std::nullopt; }
    // Stays false even after a scripted loss, so the session can learn of the loss only from a
    // failed sample or ping.
    bool isClosed() override { return false; }
    QCoro::Task<void> disconnect() override
    {
        ++m_script->disconnects;
        co_return;
    }
    QCoro::Task<void> abandon() override { co_return; }

private:
    std::shared_ptr<Script> m_script;
};

// Returns the error without throwing it, so that a test can keep it and rethrow it when a connect
// is asked for.
inline std::exception_ptr connectFailure(protocol::ConnectFailureKind kind, std::string message)
{
    protocol::ConnectFailure f;
    f.kind = kind;
    f.message = std::move(message);
    return std::make_exception_ptr(bindings::TypedError<protocol::ConnectFailure>(f));
}

} // namespace tarnwick::test

namespace tarnwick::test {

// A session fed with samples at chosen times over a scripted connection.
class FedMonitor {
public:
    FedMonitor()
    {
        script->clock = clock;
        // The connect function holds its own share of the script and does not refer to this
        // object. Each connect, including a reconnect, gets a new connection on the same script.
        session = std::make_unique<MonitorSession>(
            [s = script](protocol::Server) -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
                co_return std::make_shared<ScriptedConnection>(s);
            },
            std::unique_ptr<MonitorClock>(clock), [] {}, protocol::Server {});
    }
    // The sample arrives at `at`.
    void feed(MonitorTime at, protocol::MetricsSample sample)
    {
        // The sample and the time are in place before the session is woken, since it asks for the
        // sample straight away. The first call starts the session; later ones run the timer it has
        // armed.
        script->samples.push_back({std::move(sample)});
        clock->time = at;
        if (!session->started()) {
            session->start();
            return;
        }
        // Cuts the delay to zero so that fire() adds nothing and the sample is stamped exactly
        // `at`.
        clock->armed = std::chrono::milliseconds(0);
        clock->fire();
    }
    // Needs a started session with a timer armed. The sample fails and so does the ping, so
    // nothing suggests that the connection still works. The time does not move.
    void loseConnection()
    {
        script->samples.push_back({std::nullopt});
        script->pingAnswers = false;
        clock->armed = std::chrono::milliseconds(0);
        clock->fire();
    }

    std::shared_ptr<Script> script = std::make_shared<Script>();
    // Made before the session, which takes ownership in the constructor. This pointer and the
    // script's copy are valid only while the session lives.
    FakeClock* clock = new FakeClock; // Owned by the session.
    std::unique_ptr<MonitorSession> session;
};

} // namespace tarnwick::test
