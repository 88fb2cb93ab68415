// The cards of an agent's detail: the metric cards with their charts, the system card and the
// disk-space card, each on the palette's block. Built from the agent's record and its history;
// they keep nothing of their own.
#pragma once

#include "beacon/beacon_data.h"
#include "beacon/beacon_view_parts.h"
#include "monitor/line_chart.h"

#include <QDateTime>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace tarnwick {

// The time span and hover labels the charts share.
struct BeaconChartFrame {
    QDateTime start;
    QDateTime end;
    // Hover read-outs as MM-DD HH:MM (ranges of a day and more); else the chart's default.
    bool dateLabels = true;
};

// The chart cards for the history, in order CPU, memory, load, network, disk I/O and, when the
// snapshot or a point has a temperature, temperature. The network card carries the month's
// traffic at the right of its value line.
[[nodiscard]] std::vector<QWidget*> beaconChartCards(
    const BeaconProbe& probe, const BeaconMetrics& metrics, const BeaconChartFrame& frame);
// Whether the history or the snapshot has a temperature (so a temperature card is shown).
[[nodiscard]] bool beaconHasTemperature(const BeaconProbe& probe, const BeaconMetrics& metrics);

[[nodiscard]] QWidget* beaconSystemCard(const BeaconProbe& probe);
[[nodiscard]] QWidget* beaconDisksCard(const std::vector<BeaconDisk>& disks, int columns);

// The disk line's usage text: "used / total · share" and " · inode share" when known.
[[nodiscard]] QString beaconDiskUsageText(const BeaconDisk& disk);

} // namespace tarnwick
