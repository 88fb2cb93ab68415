/*
 * A request that finds the timer idle goes straight to sendNow(); one that finds it running only
 * replaces m_pending, which fire() later hands over.
 */
#include "terminal/terminal_resize_throttle.h"

namespace tarnwick {

TerminalResizeThrottle::TerminalResizeThrottle(std::function<void(int, int)> send)
    : m_send(std::move(send))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kTrailingMs);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { fire(); });
}

void TerminalResizeThrottle::request(int columns, int rows)
{
    if (m_timer.isActive())
        m_pending = std::pair {columns, rows};
    else
        sendNow({columns, rows});
    // Restarting even after an immediate send opens the window that folds the next request.
    m_timer.start();
}

void TerminalResizeThrottle::fire()
{
    m_timer.stop();
    if (const auto size = std::exchange(m_pending, std::nullopt))
        sendNow(*size);
}

void TerminalResizeThrottle::reset()
{
    m_timer.stop();
    m_pending.reset();
    m_lastSent.reset();
}

void TerminalResizeThrottle::sendNow(std::pair<int, int> size)
{
    if (m_lastSent == size)
        return;
    // Recorded before the call, so a request made inside m_send already compares with this size.
    m_lastSent = size;
    if (m_send)
        m_send(size.first, size.second);
}

} // namespace tarnwick
