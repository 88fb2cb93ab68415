// The items the station page lists: while searching, every file whose name holds the query;
// else the folders and files of the current folder. Folders come first in either direction,
// each group sorted by name, size or time added.
#pragma once

#include "cloud/file_station.h"

#include <QString>

#include <vector>

namespace tarnwick {

enum class StationSortKey { name, size, added };

struct StationSort {
    StationSortKey key = StationSortKey::name;
    bool ascending = true;
    // A click on the column `clicked`: the same column flips the direction, another starts
    // ascending.
    void toggle(StationSortKey clicked);
};

[[nodiscard]] bool stationSearching(const QString& query);

[[nodiscard]] std::vector<StationItem> stationVisibleItems(
    FileStation& station, const QString& folder, const QString& query, StationSort sort);

// The folder itself when it exists, else its nearest existing ancestor ("" at the top).
[[nodiscard]] QString stationExistingFolder(FileStation& station, QString folder);

} // namespace tarnwick
