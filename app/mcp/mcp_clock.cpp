#include "mcp/mcp_clock.h"

#include <QTimer>

namespace tarnwick {

namespace {

// The QTimer goes with deleteLater: a timer may be cancelled from its own timeout.
class QtTimer final : public McpTimer {
public:
    QtTimer(std::chrono::milliseconds interval, bool repeat, std::function<void()> fire)
        : m_timer(new QTimer)
    {
        m_timer->setSingleShot(!repeat);
        m_timer->setInterval(interval);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(fire));
        m_timer->start();
    }
    ~QtTimer() override
    {
        m_timer->stop();
        m_timer->deleteLater();
    }

private:
    QTimer* m_timer; // Owned, deleted later.
};

} // namespace

QDateTime McpClock::now() const
{
    return QDateTime::currentDateTime();
}

std::unique_ptr<McpTimer> McpClock::start(
    std::chrono::milliseconds interval, bool repeat, std::function<void()> fire)
{
    return std::make_unique<QtTimer>(interval, repeat, std::move(fire));
}

} // namespace tarnwick
