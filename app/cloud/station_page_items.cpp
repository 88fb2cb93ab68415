#include "cloud/station_page_items.h"

#include "cloud/folder_path.h"
#include "cloud/folder_tree.h"

#include <algorithm>

namespace tarnwick {

void StationSort::toggle(StationSortKey clicked)
{
    if (clicked == key) {
        ascending = !ascending;
    } else {
        key = clicked;
        ascending = true;
    }
}

bool stationSearching(const QString& query)
{
    return !query.trimmed().isEmpty();
}

namespace {

struct Keyed {
    StationItem item;
    QString name;
    int64_t number = 0;
};

void sortGroup(std::vector<Keyed>& group, StationSort sort)
{
    const auto less = [&](const Keyed& a, const Keyed& b) {
        if (sort.key == StationSortKey::name)
            return sort.ascending ? a.name < b.name : b.name < a.name;
        return sort.ascending ? a.number < b.number : b.number < a.number;
    };
    std::sort(group.begin(), group.end(), less);
}

int64_t addedMs(const FileStation& station, const StationItem& item)
{
    const auto at = station.addedAtOf(item);
    return at ? at->toMSecsSinceEpoch() : 0;
}

} // namespace

std::vector<StationItem> stationVisibleItems(
    FileStation& station, const QString& folder, const QString& query, StationSort sort)
{
    std::vector<Keyed> folders;
    std::vector<Keyed> files;
    const auto keyOf = [&](StationItem item) {
        Keyed k {std::move(item), {}, 0};
        switch (sort.key) {
        case StationSortKey::name:
            k.name = k.item.name().toLower();
            break;
        case StationSortKey::size:
            k.number = k.item.file ? k.item.file->size : station.countIn(*k.item.folder);
            break;
        case StationSortKey::added:
            k.number = addedMs(station, k.item);
            break;
        }
        return k;
    };
    if (stationSearching(query)) {
        for (const StationFile& f : station.search(query))
            files.push_back(keyOf(StationItem::ofFile(f)));
    } else {
        for (const QString& path : station.folders().childrenOf(folder))
            folders.push_back(keyOf(StationItem::ofFolder(path)));
        for (const StationFile& f : station.inFolder(folder))
            files.push_back(keyOf(StationItem::ofFile(f)));
    }
    sortGroup(folders, sort);
    sortGroup(files, sort);
    std::vector<StationItem> out;
    out.reserve(folders.size() + files.size());
    for (Keyed& k : folders)
        out.push_back(std::move(k.item));
    for (Keyed& k : files)
        out.push_back(std::move(k.item));
    return out;
}

QString stationExistingFolder(FileStation& station, QString folder)
{
    if (folder.isEmpty())
        return folder;
    const auto existing = station.folders().folders();
    while (!folder.isEmpty() && !existing.contains(folder))
        folder = FolderPath::parent(folder);
    return folder;
}

} // namespace tarnwick
