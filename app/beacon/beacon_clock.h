// The time and the timers of the agent models; the application's runs on Qt timers, tests give
// one of their own so polls and waits are tested without sleeping.
#pragma once

#include <QDateTime>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick {

// A running repeating timer; destroying it stops it.
class BeaconTicker {
public:
    virtual ~BeaconTicker() = default;
};

class BeaconClock {
public:
    virtual ~BeaconClock() = default;
    [[nodiscard]] virtual QDateTime now() = 0;
    // Calls `fire` every `interval` until the ticker is destroyed.
    [[nodiscard]] virtual std::unique_ptr<BeaconTicker> every(
        std::chrono::milliseconds interval, std::function<void()> fire)
        = 0;
    // Completes after `delay`.
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds delay) = 0;

    // The application's: the local wall clock and Qt timers.
    static std::shared_ptr<BeaconClock> system();
};

} // namespace tarnwick
