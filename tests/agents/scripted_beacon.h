// A scripted agent backend and a hand-driven clock for the agent models: every call waits until
// the test answers it, in any order, so overlapping requests and late answers can be staged.
#pragma once

#include "backend/core_backend.h"
#include "backend/remote_connection.h"
#include "beacon/beacon_clock.h"
#include "beacon/beacon_session.h"
#include "platform/next_signal.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>

namespace tarnwick::test {

// Runs the event loop until `done` holds (at most 10 s of wall time; the condition is the
// event, never the time).
template <class Done> bool settleUntil(Done done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

// One call waiting for its answer.
template <class T> struct Pending {
    Gate gate;
    std::optional<T> value;
    std::optional<std::string> failure;
    bool answered = false;

    void answer(T v)
    {
        value = std::move(v);
        answered = true;
        emit gate.opened();
    }
    void fail(std::string message)
    {
        failure = std::move(message);
        answered = true;
        emit gate.opened();
    }
};

template <class T> QCoro::Task<T> awaitAnswer(std::shared_ptr<Pending<T>> pending)
{
    if (!pending->answered)
        co_await NextSignal(&pending->gate, &Gate::opened);
    if (pending->failure)
        throw bindings::BackendError(*pending->failure);
    T value = *pending->value;
    co_return value;
}

struct Unit { };

class ScriptedBeaconBackend final : public CoreBackend {
public:
    mutable std::deque<std::shared_ptr<Pending<BeaconList>>> lists;
    mutable std::vector<QString> zones;
    mutable std::deque<std::shared_ptr<Pending<BeaconMetrics>>> metrics;
    mutable std::vector<QString> metricsIds;
    mutable std::deque<std::shared_ptr<Pending<BeaconCreated>>> creates;
    mutable std::vector<QString> createdNames;
    mutable std::deque<std::shared_ptr<Pending<std::vector<BeaconRule>>>> rules;
    mutable std::deque<std::shared_ptr<Pending<std::vector<BeaconEvent>>>> events;

    // A call the test left unanswered fails now, and its wait runs to its end: a coroutine
    // frame still suspended when the backend goes would hold its own answer and never be freed.
    ~ScriptedBeaconBackend() override
    {
        failUnanswered(lists);
        failUnanswered(metrics);
        failUnanswered(creates);
        failUnanswered(rules);
        failUnanswered(events);
        settle();
    }

    QCoro::Task<BeaconList> beaconList(QString timeZone) const override
    {
        zones.push_back(timeZone);
        return awaitAnswer(push(lists));
    }
    QCoro::Task<BeaconCreated> beaconCreate(QString name) const override
    {
        createdNames.push_back(name);
        return awaitAnswer(push(creates));
    }
    QCoro::Task<BeaconMetrics> beaconMetrics(QString id, QDateTime, QDateTime) const override
    {
        metricsIds.push_back(id);
        return awaitAnswer(push(metrics));
    }
    QCoro::Task<std::vector<BeaconRule>> beaconAlertRules() const override
    {
        return awaitAnswer(push(rules));
    }
    QCoro::Task<std::vector<BeaconRule>> beaconSetAlertRules(std::vector<BeaconRule>) const override
    {
        return awaitAnswer(push(rules));
    }
    QCoro::Task<std::vector<BeaconEvent>> beaconAlertEvents() const override
    {
        return awaitAnswer(push(events));
    }
    QCoro::Task<QString> beaconRotateToken(QString) const override
    {
        co_return QStringLiteral("twa_rotated");
    }

private:
    template <class T> static void failUnanswered(std::deque<std::shared_ptr<T>>& queue)
    {
        for (const auto& pending : queue)
            if (!pending->answered)
                pending->fail("The test ended before this call was answered.");
    }
    template <class T> static std::shared_ptr<T> push(std::deque<std::shared_ptr<T>>& queue)
    {
        queue.push_back(std::make_shared<T>());
        return queue.back();
    }
};

// Time moves only when the test says; sleeping moves it at once.
class ManualBeaconClock final : public BeaconClock {
public:
    explicit ManualBeaconClock(QDateTime start)
        : m_now(std::move(start))
    {
    }

    QDateTime now() override { return m_now; }

    std::unique_ptr<BeaconTicker> every(
        std::chrono::milliseconds interval, std::function<void()> fire) override
    {
        auto timer = std::make_shared<Timer>(
            Timer {interval, m_now.addMSecs(interval.count()), std::move(fire)});
        m_timers.push_back(timer);
        return std::make_unique<Ticker>(timer);
    }

    QCoro::Task<void> sleep(std::chrono::milliseconds delay) override
    {
        m_now = m_now.addMSecs(delay.count());
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }

    // Moves time on by `by`, firing each running timer as it comes due.
    void advance(std::chrono::milliseconds by)
    {
        const QDateTime end = m_now.addMSecs(by.count());
        for (;;) {
            std::shared_ptr<Timer> next;
            for (const auto& weak : m_timers)
                if (auto t = weak.lock(); t && t->due <= end && (!next || t->due < next->due))
                    next = t;
            if (!next)
                break;
            m_now = next->due;
            next->due = next->due.addMSecs(next->interval.count());
            next->fire();
        }
        m_now = end;
    }

    [[nodiscard]] int running() const
    {
        int n = 0;
        for (const auto& weak : m_timers)
            n += weak.expired() ? 0 : 1;
        return n;
    }

private:
    struct Timer {
        std::chrono::milliseconds interval;
        QDateTime due;
        std::function<void()> fire;
    };
    class Ticker final : public BeaconTicker {
    public:
        explicit Ticker(std::shared_ptr<Timer> timer)
            : m_timer(std::move(timer))
        {
        }

    private:
        std::shared_ptr<Timer> m_timer; // The clock keeps only a weak reference.
    };

    QDateTime m_now;
    std::vector<std::weak_ptr<Timer>> m_timers;
};

// A connection to a server whose check answers `check` and whose install succeeds at once with
// `outcome`; a command run on it prints `printed` (what the installed agent says of its token).
class ScriptedInstallConnection final : public RemoteConnection {
public:
    protocol::BeaconServerCheck check;
    protocol::BeaconInstallOutcome outcome;
    std::string printed;
    int installs = 0;
    int commands = 0;
    std::vector<std::optional<std::string>> tokens; // Of each install.

    QCoro::Task<std::shared_ptr<RemoteShell>> openShell(
        uint32_t, std::optional<std::string>, uint32_t) override
    {
        co_return {};
    }
    QCoro::Task<std::shared_ptr<RemoteFiles>> openFiles() override { co_return {}; }
    std::shared_ptr<RemoteDocker> openDocker(std::string) override { return nullptr; }
    std::shared_ptr<RemoteMetrics> openMetrics() override { return nullptr; }
    QCoro::Task<std::shared_ptr<RemoteForward>> startForward(
        bool, uint16_t, bool, std::optional<std::string>, uint16_t) override
    {
        co_return {};
    }
    QCoro::Task<protocol::CommandOutput> runCommand(std::string, std::chrono::seconds) override
    {
        ++commands;
        protocol::CommandOutput out {};
        out.stdout_ = printed;
        out.exitCode = 0;
        co_return out;
    }
    QCoro::Task<int64_t> pingMs() override { co_return 1; }
    QCoro::Task<protocol::BeaconServerCheck> beaconCheck() override
    {
        const protocol::BeaconServerCheck answer = check;
        co_return answer;
    }
    QCoro::Task<void> beaconVerifySudo(std::string) override { co_return; }
    QCoro::Task<protocol::BeaconInstallOutcome> beaconInstall(std::shared_ptr<BeaconInstallCancel>,
        protocol::BeaconServerCheck, BeaconProgressCallback, std::string,
        std::optional<std::string>, std::optional<std::string> token) override
    {
        ++installs;
        tokens.push_back(token);
        const protocol::BeaconInstallOutcome answer = outcome;
        co_return answer;
    }
    std::optional<std::string> proxyLabel() override { return std::nullopt; }
    bool isClosed() override { return false; }
    QCoro::Task<void> disconnect() override { co_return; }
    QCoro::Task<void> abandon() override { co_return; }
};

inline BeaconProbe probeNamed(const QString& id, bool reported = false)
{
    BeaconProbe p;
    p.id = id;
    p.name = id;
    if (reported)
        p.lastSeenAt = QDateTime::currentDateTime();
    return p;
}

inline BeaconList listOf(std::initializer_list<QString> ids)
{
    BeaconList list;
    for (const QString& id : ids)
        list.probes.push_back(probeNamed(id));
    return list;
}

} // namespace tarnwick::test
