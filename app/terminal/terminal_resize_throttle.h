// Tells a program of size changes without flooding it: the first change of a burst goes out
// at once, later ones are folded into one call 120 ms after the last change, and a size equal
// to the last one sent is never sent again.
#pragma once

#include <QTimer>

#include <functional>
#include <optional>
#include <utility>

namespace tarnwick {

class TerminalResizeThrottle {
public:
    static constexpr int kTrailingMs = 120;

    explicit TerminalResizeThrottle(std::function<void(int columns, int rows)> send);

    // A new size.
    void request(int columns, int rows);
    // The trailing timer fired (public so that tests need not wait for it).
    void fire();
    // The size was told by other means (a shell opened at this size).
    void setLastSent(int columns, int rows) { m_lastSent = {columns, rows}; }
    // Forget the last size sent (a new program will be told afresh).
    void reset();
    [[nodiscard]] bool timerRunning() const { return m_timer.isActive(); }

private:
    void sendNow(std::pair<int, int> size);

    std::function<void(int, int)> m_send;
    QTimer m_timer;
    std::optional<std::pair<int, int>> m_pending;
    std::optional<std::pair<int, int>> m_lastSent;
};

} // namespace tarnwick
