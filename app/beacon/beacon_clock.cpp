/*
 * Implements the clock interface on the system time and Qt timers, with each ticker owning one
 * timer. Both the ticks and the sleeps rely on a running event loop in the calling thread.
 */
#include "beacon_clock.h"

#include <QTimer>

#include <QCoro/QCoroTimer>

namespace tarnwick {

namespace {

class QtTicker final : public BeaconTicker {
public:
    QtTicker(std::chrono::milliseconds interval, std::function<void()> fire)
    {
        // The timer is also the connection's context, so destroying the ticker drops the callback.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(fire));
        m_timer.start(interval);
    }

private:
    QTimer m_timer;
};

class SystemClock final : public BeaconClock {
public:
    QDateTime now() override { return QDateTime::currentDateTime(); }
    std::unique_ptr<BeaconTicker> every(
        std::chrono::milliseconds interval, std::function<void()> fire) override
    {
        return std::make_unique<QtTicker>(interval, std::move(fire));
    }
    QCoro::Task<void> sleep(std::chrono::milliseconds delay) override
    {
        co_await QCoro::sleepFor(delay);
    }
};

} // namespace

std::shared_ptr<BeaconClock> BeaconClock::system()
{
    return std::make_shared<SystemClock>();
}

} // namespace tarnwick
