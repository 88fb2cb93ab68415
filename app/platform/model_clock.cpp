/*
 * Supplies the local time and Qt timers that run for as long as the handle returned by start
 * exists.
 */
#include "platform/model_clock.h"

#include <QTimer>

namespace tarnwick {

namespace {

// The QTimer goes with deleteLater: a timer may be cancelled from its own timeout.
class QtModelTimer final : public ModelTimer {
public:
    QtModelTimer(std::chrono::milliseconds interval, bool repeat, std::function<void()> fire)
        : m_timer(new QTimer)
    {
        m_timer->setSingleShot(!repeat);
        m_timer->setInterval(interval);
        // The timer is also the context object, so the stored callback lives as long as the
        // QTimer, not the handle, and can finish after destroying its own handle.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(fire));
        m_timer->start();
    }
    ~QtModelTimer() override
    {
        // deleteLater takes effect only back in the event loop, so stop() is what keeps a
        // cancelled timer from firing before then.
        m_timer->stop();
        m_timer->deleteLater();
    }

private:
    QTimer* m_timer; // Owned, deleted later.
};

} // namespace

QDateTime ModelClock::now() const
{
    return QDateTime::currentDateTime();
}

std::unique_ptr<ModelTimer> ModelClock::start(
    std::chrono::milliseconds interval, bool repeat, std::function<void()> fire)
{
    return std::make_unique<QtModelTimer>(interval, repeat, std::move(fire));
}

std::shared_ptr<ModelClock> ModelClock::system()
{
    static const auto clock = std::make_shared<ModelClock>();
    return clock;
}

} // namespace tarnwick
