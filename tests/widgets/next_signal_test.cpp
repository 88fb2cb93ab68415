// Awaiting the next emission of a signal that may fire again, or lose its sender, before the
// waiting coroutine resumes.
#include "support/run_task.h"
#include "platform/next_signal.h"

#include <gtest/gtest.h>

#include <QObject>

namespace tarnwick::test {
namespace {

class Pulse : public QObject {
    Q_OBJECT
signals:
    void changed();
    void counted(int n);
};

QCoro::Task<int> countUntilStopped(Pulse* pulse, const bool* stop)
{
    int resumed = 0;
    while (!*stop) {
        co_await NextSignal(pulse, &Pulse::changed);
        ++resumed;
    }
    co_return resumed;
}

TEST(NextSignal, SignalsFiredInABurstResumeTheWaiterOnceEach)
{
    // Several emissions before the coroutine runs again used to resume it through an awaiter
    // that was already gone.
    Pulse pulse;
    bool stop = false;
    auto task = countUntilStopped(&pulse, &stop);
    emit pulse.changed();
    emit pulse.changed();
    stop = true;
    emit pulse.changed();
    EXPECT_EQ(run(std::move(task)), 1);
    test::settle(); // Anything left queued runs now, harmlessly.
}

TEST(NextSignal, GivesTheFirstValueOrNothingWhenTheSenderGoes)
{
    auto* pulse = new Pulse;
    auto first = [](Pulse* p) -> QCoro::Task<std::optional<int>> {
        co_return co_await NextSignal(p, &Pulse::counted);
    };
    auto valued = first(pulse);
    emit pulse->counted(7);
    emit pulse->counted(8);
    EXPECT_EQ(run(std::move(valued)), std::optional<int>(7));

    auto gone = first(pulse);
    delete pulse;
    EXPECT_EQ(run(std::move(gone)), std::nullopt);
}

} // namespace
} // namespace tarnwick::test

#include "next_signal_test.moc"
