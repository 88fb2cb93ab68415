// Sample agents for the agent screens' gallery and benchmark: a fleet with online, offline and
// silent agents and firing alerts, and hourly histories. Deterministic for a given seed.
#pragma once

#include "backend/beacon_data.h"

#include <QDateTime>

namespace tarnwick::bench {

// `count` agents named web-1, db-1, … ; every seventh offline, every eleventh never reported,
// every fifth with a firing alert. `tick` moves the live figures.
[[nodiscard]] BeaconList sampleFleet(int count, const QDateTime& now, int tick = 0);
// One point per hour up to `now` over `hours`, every measure present (temperature too).
[[nodiscard]] BeaconMetrics sampleHistory(const QDateTime& now, int hours);
[[nodiscard]] std::vector<BeaconRule> sampleRules();
[[nodiscard]] std::vector<BeaconEvent> sampleEvents(const QDateTime& now);

} // namespace tarnwick::bench
