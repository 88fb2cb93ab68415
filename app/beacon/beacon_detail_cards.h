// The cards of an agent's detail: the metric cards with their charts, the system card and the
// disk-space card, each on the palette's block. Built from the agent's record and its history,
// and given new figures in place at a refresh; they keep nothing of their own.
#pragma once

#include "backend/beacon_data.h"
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

// What a chart card shows: its texts and its chart's data.
struct BeaconChartCardText {
    QString key; // The card's name: "beacon.chart.cpu", …
    QString title;
    QString now;
    QString detail;
    QStringList legend;
    LineChart::Data chart;
    // The network card's month of traffic, at the right of its value line.
    bool traffic = false;
    QString trafficLabel;
    QString trafficAmounts;
};

// What the chart cards for the history show, in order CPU, memory, load, network, disk I/O and,
// when the snapshot or a point has a temperature, temperature. The network card carries the month's
// traffic at the right of its value line.
// `withSeries` false leaves the charts' data empty: for texts over a history already shown.
[[nodiscard]] std::vector<BeaconChartCardText> beaconChartCardTexts(const BeaconProbe& probe,
    const BeaconMetrics& metrics, const BeaconChartFrame& frame, bool withSeries = true);
[[nodiscard]] QWidget* beaconChartCard(BeaconChartCardText shown);
// The chart cards themselves.
[[nodiscard]] std::vector<QWidget*> beaconChartCards(
    const BeaconProbe& probe, const BeaconMetrics& metrics, const BeaconChartFrame& frame);
// Whether the history or the snapshot has a temperature (so a temperature card is shown).
[[nodiscard]] bool beaconHasTemperature(const BeaconProbe& probe, const BeaconMetrics& metrics);

[[nodiscard]] QWidget* beaconSystemCard(const BeaconProbe& probe);
[[nodiscard]] QWidget* beaconDisksCard(const std::vector<BeaconDisk>& disks, int columns);

// New figures in a card built above, in place: its texts, bars and chart (its series only
// `withSeries`: a chart is repainted whole). False when the card cannot show them so (another
// card's key, another set of system rows, other mounts or columns); the caller builds a new one
// then.
[[nodiscard]] bool beaconUpdateChartCard(
    QWidget* card, BeaconChartCardText shown, bool withSeries = true);
[[nodiscard]] bool beaconUpdateSystemCard(QWidget* card, const BeaconProbe& probe);
[[nodiscard]] bool beaconUpdateDisksCard(
    QWidget* card, const std::vector<BeaconDisk>& disks, int columns);

// The disk line's usage text: "used / total · share" and " · inode share" when known.
[[nodiscard]] QString beaconDiskUsageText(const BeaconDisk& disk);

} // namespace tarnwick
