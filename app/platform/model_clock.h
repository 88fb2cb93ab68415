// The time and the timers of a model. The application's runs on the local clock and Qt timers;
// a test gives one that it steps by hand, so timing rules (back-offs, probes, polls) are tested
// without waiting.
#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick {

// A running timer; destroying it cancels it, also from within its own `fire`.
class ModelTimer {
public:
    virtual ~ModelTimer() = default;
};

class ModelClock {
public:
    virtual ~ModelClock() = default;
    [[nodiscard]] virtual QDateTime now() const;
    // Runs `fire` on the GUI thread after `interval`, and again every `interval` when `repeat`,
    // until the returned timer is destroyed.
    [[nodiscard]] virtual std::unique_ptr<ModelTimer> start(
        std::chrono::milliseconds interval, bool repeat, std::function<void()> fire);

    // The application's.
    static std::shared_ptr<ModelClock> system();
};

} // namespace tarnwick
