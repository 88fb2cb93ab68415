// The service's time in epoch seconds. Under --test-mode tests move it forward (POST /test/clock);
// otherwise it is the system clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace tarnwick::service {

class ServiceClock {
public:
    [[nodiscard]] int64_t now() const
    {
        const auto real = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch());
        return real.count() + m_offset.load();
    }
    void advance(int64_t seconds) { m_offset += seconds; }
    void reset() { m_offset = 0; }

private:
    std::atomic<int64_t> m_offset {0};
};

// "2026-12-16T18:12:00Z" for epoch seconds.
[[nodiscard]] std::string isoTime(int64_t epochSeconds);

} // namespace tarnwick::service
