// The Location cell of a station file: where its content is, the transfer under way with its
// percentage, why an upload waits, and the row's transfer button.
#pragma once

#include "cloud/station_cloud.h"
#include "theme/app_icons.h"

#include <QString>

#include <optional>

namespace tarnwick {

struct StationLocation {
    enum class Action { none, cancelFetch, pause, resume };

    QString text;
    bool problem = false; // drawn in dangerText
    QString detail; // the tooltip; empty for none
    Action action = Action::none;
    AppIcon actionIcon {0};
    QString actionLabel;
};

// floor(fraction × 100).
[[nodiscard]] int stationPercent(const StationProgress& progress);

// From the link's answers for one file.
[[nodiscard]] StationLocation stationLocationOf(const StationCloud& cloud, const QString& id);

} // namespace tarnwick
