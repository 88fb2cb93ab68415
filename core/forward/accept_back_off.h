// The pause a forward's listener takes after an accept failed for want of descriptors, memory
// or threads, so that it neither spins nor stays deaf long once they are free again.
//
// The pause doubles from kFirst while accepts keep failing, never passes kCeiling, and is
// cleared by the first accept that works. It ends at a fixed time: being woken meanwhile (a
// handshake finished, say) does not start it again. Times come from the caller, so the rule is
// tested without waiting. Used by one thread.
#pragma once

#include <algorithm>
#include <chrono>

namespace tarnwick::core {

class AcceptBackOff {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFirst {50};
    static constexpr std::chrono::milliseconds kCeiling {1000};

    // An accept failed at `now`: no accept until the returned pause has passed. `longest` takes
    // the ceiling at once (no thread could be started to serve the connection).
    std::chrono::milliseconds failed(Clock::time_point now, bool longest = false)
    {
        m_pause = longest ? kCeiling : std::clamp(m_pause * 2, kFirst, kCeiling);
        m_until = now + m_pause;
        return m_pause;
    }

    // An accept worked: the next failure starts again from the first pause.
    void succeeded()
    {
        m_pause = std::chrono::milliseconds {0};
        m_until = {};
    }

    // The milliseconds still to wait at `now` before accepting (rounded up, so a wait that
    // long ends the pause), or -1 when accepts may go on.
    [[nodiscard]] int waitMs(Clock::time_point now) const
    {
        if (now >= m_until)
            return -1;
        return static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(m_until - now).count());
    }

private:
    std::chrono::milliseconds m_pause {0};
    Clock::time_point m_until {};
};

} // namespace tarnwick::core
