// The message ports: messages posted from another thread arrive on the GUI thread in the order
// posted, and a backlog is handed over in slices with turns of the event loop in between.
#include "bindings/port_registry.h"
#include "support/run_task.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace tarnwick::bindings {
namespace {

TEST(PortRegistryTest, ABacklogArrivesInOrderWithTurnsOfTheEventLoopBetween)
{
    constexpr int kMessages = 60;
    PortRegistry& ports = PortRegistry::instance();
    std::vector<int64_t> got;
    const int64_t port = ports.open(
        [&](PortValue&& value) {
            got.push_back(std::get<int64_t>(value.value));
            // Each message costs the GUI thread a millisecond of work.
            QElapsedTimer busy;
            busy.start();
            while (busy.nsecsElapsed() < 1000000) { }
        },
        false);
    // The whole backlog is posted from a thread of its own, as the backend does, before the
    // GUI thread looks.
    std::thread producer([port] {
        for (int i = 0; i < kMessages; ++i) {
            CoreValue value {};
            value.type = CORE_VALUE_INT64;
            value.value.as_int64 = i;
            PortRegistry::post(port, &value);
        }
    });
    producer.join();

    // What had arrived at each turn of the event loop.
    std::vector<size_t> atTurns;
    QTimer pulse;
    pulse.setInterval(0);
    QObject::connect(&pulse, &QTimer::timeout, [&] { atTurns.push_back(got.size()); });
    pulse.start();
    ASSERT_TRUE(test::spinUntil([&] { return got.size() == size_t(kMessages); }));
    pulse.stop();
    ports.close(port);

    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(got[size_t(i)], i);
    // The event loop turned while part of the backlog was still waiting.
    EXPECT_TRUE(std::any_of(
        atTurns.begin(), atTurns.end(), [](size_t n) { return n > 0 && n < size_t(kMessages); }));
    // And no slice took the whole backlog at once.
    size_t largestSlice = 0;
    for (size_t i = 1; i < atTurns.size(); ++i)
        largestSlice = std::max(largestSlice, atTurns[i] - atTurns[i - 1]);
    EXPECT_LT(largestSlice, size_t(kMessages) / 2);
}

} // namespace
} // namespace tarnwick::bindings
