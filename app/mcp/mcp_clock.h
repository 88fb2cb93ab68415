// The time and the timers of the MCP controller; tests replace them to step through minutes
// without waiting.
#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick {

// A running timer; destroying it cancels it.
class McpTimer {
public:
    virtual ~McpTimer() = default;
};

class McpClock {
public:
    virtual ~McpClock() = default;
    [[nodiscard]] virtual QDateTime now() const;
    // Runs `fire` after `interval`, and again every `interval` when `repeat`, on the GUI thread.
    [[nodiscard]] virtual std::unique_ptr<McpTimer> start(
        std::chrono::milliseconds interval, bool repeat, std::function<void()> fire);
};

} // namespace tarnwick
