// Output flow control for streams: the bytes posted to one of the app's ports that the app has
// not yet reported as handled (core_port_consumed). A producer (a shell, a log) stops reading
// its source while the backlog is above kPauseAbove and is told when it has fallen to
// kResumeAt, so a flood makes the program at the other end wait, as on any terminal.
//
// The unit is the posted message: every byte of each status-0 reply posted to the port (status
// byte included), which is what the app sees and reports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tarnwick::core {

class PortBacklog {
public:
    static constexpr int64_t kPauseAbove = 1 << 20;
    static constexpr int64_t kResumeAt = kPauseAbove / 2;

    // Starts counting for `port`; counting ends when the returned object goes.
    static std::shared_ptr<PortBacklog> track(int64_t port);
    // The app has handled `bytes` of what was posted to `port`. Any thread; unknown ports and
    // ports nobody counts are ignored.
    static void consumed(int64_t port, int64_t bytes);

    explicit PortBacklog(int64_t port)
        : m_port(port)
    {
    }
    ~PortBacklog();
    PortBacklog(const PortBacklog&) = delete;
    PortBacklog& operator=(const PortBacklog&) = delete;

    // Counts a message about to be posted; `unposted` takes it back when posting failed.
    void posted(int64_t bytes);
    void unposted(int64_t bytes);
    // True (and remembered) when the producer must stop reading now; the room callback then
    // runs once the backlog has fallen to half the limit. Any thread.
    bool pauseIfFull();
    // A limit other than kPauseAbove, for a producer that needs a shorter queue (a terminal on
    // this computer: what is queued still shows after Ctrl+C). Set before the producer reads.
    void setPauseAbove(int64_t bytes);
    // Called without locks held, on the thread that reported consumption (or released the
    // backlog): must be quick and must not block. Set before the producer first pauses.
    void setOnRoom(std::function<void()> onRoom);
    // Nobody will take the output any more (the port closed): stop counting, never pause
    // again, and wake a paused producer.
    void release();

    [[nodiscard]] int64_t pending() const;
    [[nodiscard]] int64_t port() const { return m_port; }

private:
    void take(int64_t bytes);

    const int64_t m_port;
    mutable std::mutex m_mutex;
    int64_t m_pending = 0; // Guarded by m_mutex.
    int64_t m_pauseAbove = kPauseAbove; // Guarded by m_mutex.
    bool m_paused = false; // Guarded by m_mutex.
    bool m_released = false; // Guarded by m_mutex.
    std::function<void()> m_onRoom; // Guarded by m_mutex.
};

} // namespace tarnwick::core
