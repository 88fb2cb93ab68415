// A model clock that stands still until the test moves it: `advance` runs, in time order, every
// timer that falls due on the way, each at its own moment. Timing rules are checked this way
// without waiting and without depending on the speed of the machine.
#pragma once

#include "platform/model_clock.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarnwick::test {

class ManualClock final : public ModelClock {
public:
    [[nodiscard]] QDateTime now() const override
    {
        return QDateTime::fromMSecsSinceEpoch(kStart + m_elapsed.count());
    }

    [[nodiscard]] std::unique_ptr<ModelTimer> start(
        std::chrono::milliseconds interval, bool repeat, std::function<void()> fire) override
    {
        auto entry = std::make_shared<Entry>(
            Entry {m_elapsed + interval, interval, repeat, std::move(fire), true, m_made++});
        m_entries.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    // Moves the time on by `by`, firing what falls due; a timer made by a fired one fires too
    // when it falls due within the same step.
    void advance(std::chrono::milliseconds by)
    {
        const std::chrono::milliseconds end = m_elapsed + by;
        for (;;) {
            std::shared_ptr<Entry> next;
            for (const auto& e : m_entries)
                if (e->alive && e->due <= end
                    && (!next || e->due < next->due
                        || (e->due == next->due && e->made < next->made)))
                    next = e;
            if (!next)
                break;
            m_elapsed = next->due;
            if (next->repeat)
                next->due += next->interval;
            else
                next->alive = false;
            const std::function<void()> fire = next->fire; // It may cancel itself.
            fire();
        }
        m_elapsed = end;
        std::erase_if(m_entries, [](const auto& e) { return !e->alive; });
    }

    // Time since the clock was made.
    [[nodiscard]] std::chrono::milliseconds elapsed() const { return m_elapsed; }

private:
    static constexpr int64_t kStart = 1'750'000'000'000; // Any fixed moment.

    struct Entry {
        std::chrono::milliseconds due;
        std::chrono::milliseconds interval;
        bool repeat;
        std::function<void()> fire;
        bool alive;
        uint64_t made;
    };
    class Handle final : public ModelTimer {
    public:
        explicit Handle(std::shared_ptr<Entry> entry)
            : m_entry(std::move(entry))
        {
        }
        ~Handle() override
        {
            if (auto e = m_entry.lock())
                e->alive = false;
        }

    private:
        std::weak_ptr<Entry> m_entry;
    };

    std::chrono::milliseconds m_elapsed {0};
    std::vector<std::shared_ptr<Entry>> m_entries;
    uint64_t m_made = 0;
};

} // namespace tarnwick::test
