// The items the station page lists: while searching, every file whose name holds the query;
// else the folders and files of the current folder. Folders come first in either direction,
// each group sorted by name, size or time added.
#pragma once

#include "cloud/file_station.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>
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

// What the table shows of a folder: its child folders plus the files right in it, and the
// newest time a file below it was added (none without files).
struct StationFolderFacts {
    int count = 0;
    std::optional<QDateTime> added;
};
using StationFolderFactsMap = QHash<QString, StationFolderFacts>;

// The facts of `paths`, from one pass over the folders and one over the files.
[[nodiscard]] StationFolderFactsMap stationFolderFacts(
    FileStation& station, const QStringList& paths);

// The visible items in order; `facts`, when given, receives those of the visible folders.
[[nodiscard]] std::vector<StationItem> stationVisibleItems(FileStation& station,
    const QString& folder, const QString& query, StationSort sort,
    StationFolderFactsMap* facts = nullptr);

// The folder itself when it exists, else its nearest existing ancestor ("" at the top).
[[nodiscard]] QString stationExistingFolder(FileStation& station, QString folder);

} // namespace tarnwick
