// The monitor session's sampling rhythm, history depth, alert rules and reconnect back-off,
// with the clock, the connects and the samples under the test's control.
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "monitor/monitor_session.h"
#include "monitor/scripted_monitor.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tarnwick::test {

namespace {

using protocol::ConnectFailureKind;
using protocol::MetricsSample;

// A sample that raises no alert by itself: memory is at 40% and the disk at 50%. Passing nullopt
// for `cpu` gives a sample without a CPU rate.
MetricsSample sampleWith(std::optional<double> cpu = 5.0)
{
    MetricsSample s;
    s.cpuPercent = cpu;
    s.cores = 4;
    s.memTotal = 1000;
    s.memUsed = 400;
    s.disks = {{"/dev/sda1", "/", 1000, 500}};
    return s;
}

// Drives one session through two queues: `connects` decides how each connect ends, and the
// script's samples decide what each ask returns. Time moves under the test's control, and
// clock->fire() runs the armed step through to its result, so a test can check the state on the
// next line.
class MonitorSessionTest : public testing::Test {
protected:
    // What the next connect does: connect, decline the host key (nullptr), or fail.
    struct ConnectStep {
        // Rethrown inside the connect coroutine, so the session sees it as a failed connect.
        std::exception_ptr error;
        bool declined = false;
        // Holds the connect open until the test releases it. The pointer is not owned, so the gate
        // must outlive the waiting connect.
        Gate* gate = nullptr;
    };

    // Besides the framework, FailuresThatEndTheSession calls this for each of its cases. It
    // therefore replaces the script, clock and session and empties `connects`, but leaves the
    // three counters as they are.
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        script = std::make_shared<Script>();
        clock = new FakeClock;
        connects.clear();
        script->clock = clock;
        // The session takes ownership, while the raw pointer stays behind for the test to move
        // time. That pointer is valid only as long as this session lives.
        auto ownedClock = std::unique_ptr<MonitorClock>(clock);
        session = std::make_unique<MonitorSession>(
            [this](protocol::Server) -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
                // With nothing queued the default step applies and the connect succeeds, so tests
                // queue a step just for a connect that should fail or wait. The step is copied out
                // before any wait, so the queue may change meanwhile.
                ConnectStep step;
                if (!connects.empty()) {
                    step = connects.front();
                    connects.pop_front();
                }
                ++connectCalls;
                if (step.gate)
                    co_await step.gate->wait();
                if (step.error)
                    std::rethrow_exception(step.error);
                if (step.declined)
                    co_return {};
                // Each connection reads from the same script, so the sample queue carries on
                // across a reconnect.
                co_return std::make_shared<ScriptedConnection>(script);
            },
            std::move(ownedClock), [this] { ++alertCalls; }, protocol::Server {});
        QObject::connect(session.get(), &MonitorSession::changed, [this] { ++notifications; });
    }

    // Queues n equal samples. `took` is how long each answer takes on the fake clock.
    void samples(int n, std::chrono::milliseconds took = 0ms, std::optional<double> cpu = 5.0)
    {
        for (int i = 0; i < n; ++i)
            script->samples.push_back({sampleWith(cpu), took});
    }
    // Both parts are needed. A failed sample with an answered ping ends the session instead, as
    // SampleErrorWhileTheServerAnswersFails shows. The ping stays unanswered until a test turns it
    // back on.
    void loseConnection()
    {
        script->samples.push_back({std::nullopt, 0ms});
        script->pingAnswers = false;
    }

    std::shared_ptr<Script> script;
    FakeClock* clock = nullptr; // Owned by the session.
    std::deque<ConnectStep> connects;
    std::unique_ptr<MonitorSession> session;
    int connectCalls = 0;
    int alertCalls = 0;
    int notifications = 0;
};

TEST_F(MonitorSessionTest, AsksOneSecondAfterTheFirstAskThenEveryThreeSeconds)
{
    samples(1, 200ms);
    samples(1, 500ms);
    samples(1, 4000ms); // Slower than the interval: the next follows at once.
    samples(1);
    session->ensureStarted();
    EXPECT_EQ(session->status(), MonitorStatus::running);
    // The wait counts from the moment of asking, so the time the answer took is subtracted: 1 s -
    // 200 ms here, then 3 s - 500 ms below. After the 4 s answer the result is 0, not a negative
    // wait.
    ASSERT_EQ(clock->armed, 800ms);
    clock->fire();
    ASSERT_EQ(clock->armed, 2500ms);
    clock->fire();
    ASSERT_EQ(clock->armed, 0ms);
    clock->fire();
    // One sample from the start and one from each of the three fires.
    EXPECT_EQ(script->samplesAsked, 4);
    EXPECT_EQ(session->history().size(), 4u);
    session->ensureStarted(); // Already started: no second connect.
    EXPECT_EQ(connectCalls, 1);
}

TEST_F(MonitorSessionTest, KeepsAPointExactlyAnHourOlderAndDropsOneAMicrosecondOlder)
{
    samples(1);
    samples(1, 3599s); // Asked 1 s after the first ask, answered an hour after the first.
    samples(1);
    session->start();
    const MonitorTime first = session->history().front().time;
    clock->fire();
    ASSERT_EQ(session->latest()->time - first, 3600s);
    EXPECT_EQ(session->history().size(), 2u);
    ASSERT_EQ(clock->armed, 0ms);
    // The third ask is due at once, so this puts its answer at 3600 s plus 1 µs. The first point
    // is then just past the limit and goes, leaving the second, taken at 3600 s, in front.
    clock->time += 1us;
    clock->fire();
    ASSERT_EQ(session->history().size(), 2u);
    EXPECT_EQ(session->history().front().time - first, 3600s);
}

TEST(MonitorAlerts, RulesAndTheirTexts)
{
    useLocalizations(AppLocalizationsEn());
    // Memory at 10%, no disks and no load: no rule applies until a case changes something.
    auto base = [] {
        MetricsSample s;
        s.cores = 4;
        s.memTotal = 1000;
        s.memUsed = 100;
        return s;
    };
    struct Case {
        const char* name;
        std::function<void(MetricsSample&)> change;
        // The CPU mean is passed separately because it comes from the history, not from one
        // sample.
        std::optional<double> cpu;
        std::vector<QString> expected;
    };
    // Limits are compared with the unrounded figures, and the limit itself counts. A CPU mean of
    // 89.9 would print as 90% but raises nothing, and a load of 6.0 is exactly 1.5 × 4 cores. Disk
    // and memory texts round down, the CPU text to nearest.
    const std::vector<Case> cases = {
        {"disk at exactly 90%",
            [](auto& s) {
                s.disks = {{"", "/", 1000, 900}};
            },
            {}, {"Disk / is 90% full"}},
        {"disk at 89.99%",
            [](auto& s) {
                s.disks = {{"", "/", 10000, 8999}};
            },
            {}, {}},
        {"disk without a size",
            [](auto& s) {
                // With a total of 0 there is no percentage to work out, so the disk is passed
                // over.
                s.disks = {{"", "/x", 0, 10}};
            },
            {}, {}},
        {"memory 95.7% rounds down", [](auto& s) { s.memUsed = 957; }, {}, {"Memory is 95% used"}},
        {"CPU mean 95.7% rounds to nearest", [](auto&) {}, 95.7,
            {"CPU averaged 96% over the last minute"}},
        {"CPU mean 89.9%", [](auto&) {}, 89.9, {}},
        {"5-minute load at 1.5x the cores", [](auto& s) { s.load5 = 6.0; }, {},
            {"Load 6.00 is over 1.5× the 4 cores"}},
        {"one core",
            [](auto& s) {
                s.cores = 1;
                s.load5 = 1.5;
            },
            {}, {"Load 1.50 is over 1.5× the 1 core"}},
        {"only the 1-minute load high",
            [](auto& s) {
                // Just the 5-minute load is judged: 20 in the 1-minute figure has no effect, and
                // 5.99 stays below 1.5 × 4 = 6.
                s.load1 = 20;
                s.load5 = 5.99;
            },
            {}, {}},
        {"every rule, in rule order",
            [](auto& s) {
                // Disks keep the order of the sample, so /data comes before /, and are followed by
                // memory, CPU and load.
                s.disks = {{"", "/data", 100, 99}, {"", "/", 100, 91}};
                s.memUsed = 1000;
                s.load5 = 9;
            },
            99.0,
            {"Disk /data is 99% full", "Disk / is 91% full", "Memory is 100% used",
                "CPU averaged 99% over the last minute", "Load 9.00 is over 1.5× the 4 cores"}},
    };
    for (const Case& c : cases) {
        // A new base for each case keeps one case's changes out of the next.
        MetricsSample s = base();
        c.change(s);
        EXPECT_EQ(monitorAlerts(s, c.cpu), c.expected) << c.name;
    }

    useLocalizations(AppLocalizationsZh());
    MetricsSample s = base();
    s.disks = {{"", "/", 1000, 900}};
    s.memUsed = 957;
    s.load5 = 6;
    // The same rounding holds in Chinese: 95.7 is cut to 95 for memory and rounded to 96 for the
    // CPU.
    EXPECT_EQ(monitorAlerts(s, 95.7),
        (std::vector<QString> {"磁盘 / 已用 90%", "内存已用 95%", "CPU 最近一分钟平均 96%",
            "负载 6.00,超过了 4 核的 1.5 倍"}));
    useLocalizations(AppLocalizationsEn());
}

TEST_F(MonitorSessionTest, CpuAlertWaitsForAFullMinuteOfHistory)
{
    samples(1, 0ms, 100);
    samples(1, 58s, 100); // Asked at 1 s, answered at 59 s.
    samples(1, 1s, std::nullopt); // Answered at 60 s, without a CPU value of its own.
    session->start();
    clock->fire();
    EXPECT_EQ(session->latest()->time - session->history().front().time, 59s);
    EXPECT_FALSE(session->averageCpu());
    EXPECT_TRUE(session->alerts().empty());
    clock->fire();
    EXPECT_EQ(session->latest()->time - session->history().front().time, 60s);
    // The missing CPU value is left out of the mean. Counted as 0 it would pull the result down to
    // about 67, below the alert limit.
    ASSERT_TRUE(session->averageCpu());
    EXPECT_DOUBLE_EQ(*session->averageCpu(), 100);
    EXPECT_EQ(session->alerts(), std::vector<QString> {"CPU averaged 100% over the last minute"});
}

TEST_F(MonitorSessionTest, AlertsCallbackOnlyWhenTheTextsChange)
{
    auto full = sampleWith();
    full.memUsed = 950;
    // Memory at 95% raises an alert, the repeat leaves the text unchanged, the third sample clears
    // it, and the fourth has nothing to clear. That makes two calls in all.
    script->samples = {{full}, {full}, {sampleWith()}, {sampleWith()}};
    session->start();
    EXPECT_EQ(alertCalls, 1);
    clock->fire();
    EXPECT_EQ(alertCalls, 1);
    clock->fire();
    EXPECT_EQ(alertCalls, 2);
    EXPECT_TRUE(session->alerts().empty());
    clock->fire();
    EXPECT_EQ(alertCalls, 2);
}

TEST_F(MonitorSessionTest, ReconnectBacksOffAndStartsOverAfterAGoodSample)
{
    samples(1);
    loseConnection();
    session->start();
    clock->fire(); // The second sample fails and the ping too.
    EXPECT_EQ(session->status(), MonitorStatus::reconnecting);
    EXPECT_EQ(session->message(), "Connection lost; reconnecting in 1 s (attempt 1)");
    EXPECT_EQ(clock->armed, 1s);

    // The waits run 1, 2, 5, 10 and 30 s, and the last one repeats. The 1 s wait was armed by the
    // loss itself.
    const std::chrono::seconds expected[] = {2s, 5s, 10s, 30s, 30s};
    for (int i = 0; i < 5; ++i) {
        // One failure is queued per fire, because a connect with an empty queue would succeed.
        connects.push_back({connectFailure(ConnectFailureKind::unreachable, "No route to host")});
        clock->fire();
        EXPECT_EQ(session->status(), MonitorStatus::reconnecting);
        EXPECT_EQ(clock->armed, expected[i]) << i;
        // The loss already counted as attempt 1, so the first failed reconnect (i = 0) moves the
        // count to 2.
        EXPECT_EQ(session->attempts(), i + 2);
    }
    EXPECT_EQ(session->message(), "Connection lost; reconnecting in 30 s (attempt 6)");
    EXPECT_EQ(session->history().size(), 1u); // Survives the losses.

    script->pingAnswers = true;
    samples(1);
    // `connects` is empty now, so this reconnect succeeds and its first sample arrives in the same
    // step. The count returns to 0, which is why the next loss waits 1 s again instead of 30.
    clock->fire();
    EXPECT_EQ(session->status(), MonitorStatus::running);
    EXPECT_EQ(session->attempts(), 0);
    EXPECT_FALSE(session->message());
    loseConnection();
    clock->fire();
    EXPECT_EQ(session->message(), "Connection lost; reconnecting in 1 s (attempt 1)");
}

TEST_F(MonitorSessionTest, FailuresThatEndTheSession)
{
    struct Case {
        const char* name;
        bool reconnect; // Fails during a reconnect rather than the first connect.
        ConnectStep step;
        QString message;
    };
    // An unreachable server ends the session on the first connect, whereas during a reconnect it
    // just leads to the next attempt. A refused login or a declined host key ends it even during a
    // reconnect, as another try would meet the same answer.
    const std::vector<Case> cases = {
        {"first connect, unreachable", false,
            ConnectStep {connectFailure(ConnectFailureKind::unreachable, "No route to host")},
            "No route to host"},
        {"reconnect, authentication", true,
            ConnectStep {connectFailure(ConnectFailureKind::authFailed, "Authentication failed")},
            "Authentication failed"},
        {"reconnect, host key declined", true, ConnectStep {nullptr, true},
            "The host key was not trusted, so the connection was cancelled"},
        {"first connect, another error", false,
            ConnectStep {std::make_exception_ptr(bindings::BackendError("Disk full"))},
            "Disk full"},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.reconnect) {
            samples(1);
            loseConnection();
        }
        // A reconnect case needs a good first connect before the failing step, so a default step
        // goes in ahead of it.
        connects.push_back(c.reconnect ? ConnectStep {} : c.step);
        if (c.reconnect)
            connects.push_back(c.step);
        session->start();
        if (c.reconnect) {
            // The first fire loses the connection, and the second runs the reconnect that meets
            // the failing step.
            clock->fire();
            clock->fire();
        }
        EXPECT_EQ(session->status(), MonitorStatus::failed) << c.name;
        EXPECT_EQ(session->message(), c.message) << c.name;
        // No armed timer means that the session will not try again by itself.
        EXPECT_FALSE(clock->armed) << c.name;
    }
}

TEST_F(MonitorSessionTest, SampleErrorWhileTheServerAnswersFails)
{
    samples(1);
    // The ping still answers here, so the session takes the error as a failure of the sampling and
    // does not reconnect.
    script->samples.push_back({std::nullopt});
    session->start();
    clock->fire();
    EXPECT_EQ(session->status(), MonitorStatus::failed);
    EXPECT_EQ(session->message(), "Channel closed");
    EXPECT_FALSE(clock->armed);
}

TEST_F(MonitorSessionTest, RetryKeepsHistoryAndAlertsUntilTheNextSample)
{
    auto full = sampleWith();
    full.memUsed = 990;
    script->samples = {{full}, {std::nullopt}};
    session->start();
    clock->fire();
    ASSERT_EQ(session->status(), MonitorStatus::failed);

    Gate gate;
    // The gate holds the second connect open, so the state between the retry and its first sample
    // can be checked.
    connects.push_back({nullptr, false, &gate});
    session->start();
    EXPECT_EQ(session->status(), MonitorStatus::connecting);
    EXPECT_FALSE(session->message());
    EXPECT_EQ(session->history().size(), 1u);
    EXPECT_EQ(session->alerts(), std::vector<QString> {"Memory is 99% used"});
    // Must be queued before the release, which runs the connect and the first sample in one go.
    samples(1);
    gate.release();
    EXPECT_EQ(session->status(), MonitorStatus::running);
    EXPECT_TRUE(session->alerts().empty());
}

TEST_F(MonitorSessionTest, DisposeDuringAConnectDisconnectsTheLateConnection)
{
    Gate gate;
    connects.push_back({nullptr, false, &gate});
    session->start();
    // Taken before dispose(), so the check below also covers a notification from dispose() itself.
    const int before = notifications;
    session->dispose();
    // A sample is ready, so the zero asks below show that the session did not want one, not that
    // none was available.
    samples(1);
    gate.release();
    // The connect finishes after the session was disposed of, so the session has to close the
    // connection it is handed rather than start using it.
    EXPECT_EQ(script->disconnects, 1);
    EXPECT_EQ(script->samplesAsked, 0);
    EXPECT_EQ(notifications, before);
    EXPECT_FALSE(clock->armed);
}

} // namespace

} // namespace tarnwick::test
