/*
 * Works out which folders and files the station table shows and in what order. A search lists
 * matching files only; otherwise the subfolders of the current folder come first, then its files,
 * each group sorted by itself. Folder facts are computed once per call, serve as sort keys and are
 * handed back to the caller. Nothing is cached between calls.
 */
#include "cloud/station_page_items.h"

#include "state/folder_path.h"
#include "state/folder_tree.h"

#include <algorithm>

namespace tarnwick {

// A click on another column starts ascending; a second click on it turns the order round.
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

// Sort key worked out once per item, so comparisons need not lowercase names or look up facts
// again. Only the field that fits the sort column is filled.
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
        // Descending swaps the operands instead of negating the result: std::sort needs equal
        // items to compare false both ways.
        return sort.ascending ? a.number < b.number : b.number < a.number;
    };
    std::sort(group.begin(), group.end(), less);
}

} // namespace

StationFolderFactsMap stationFolderFacts(FileStation& station, const QStringList& paths)
{
    StationFolderFactsMap facts;
    if (paths.isEmpty())
        return facts;
    // Seeding the map first makes each find below a test for whether a folder was asked for.
    for (const QString& p : paths)
        facts.insert(p, {});
    for (const QString& f : station.folders().folders()) {
        const auto it = facts.find(FolderPath::parent(f));
        if (it != facts.end())
            ++it->count;
    }
    for (const StationFile& file : station.files()) {
        if (file.folder.isEmpty())
            continue;
        // The count covers direct children, while the date is the newest of any file below. For
        // folder A holding only folder B with one file, A counts 1, the folder B, yet takes the
        // file's date.
        if (const auto it = facts.find(file.folder); it != facts.end())
            ++it->count;
        // The file is below its folder and every ancestor of it.
        QString at = file.folder;
        while (!at.isEmpty()) {
            if (const auto it = facts.find(at); it != facts.end())
                if (!it->added || file.addedAt > *it->added)
                    it->added = file.addedAt;
            at = FolderPath::parent(at);
        }
    }
    return facts;
}

std::vector<StationItem> stationVisibleItems(FileStation& station, const QString& folder,
    const QString& query, StationSort sort, StationFolderFactsMap* factsOut)
{
    std::vector<Keyed> folders;
    std::vector<Keyed> files;
    const bool searching = stationSearching(query);
    const QStringList children = searching ? QStringList() : station.folders().childrenOf(folder);
    const StationFolderFactsMap facts = stationFolderFacts(station, children);
    const auto keyOf = [&](StationItem item) {
        Keyed k {std::move(item), {}, 0};
        switch (sort.key) {
        case StationSortKey::name:
            k.name = k.item.name().toLower();
            break;
        case StationSortKey::size:
            // Folders sort by their number of items, files by size; the two don't compare, which
            // is why the groups stay separate.
            k.number = k.item.file ? k.item.file->size : facts.value(*k.item.folder).count;
            break;
        case StationSortKey::added:
            if (k.item.file) {
                k.number = k.item.file->addedAt.toMSecsSinceEpoch();
            } else {
                const auto added = facts.value(*k.item.folder).added;
                // A folder with no file below it gets 0 and so precedes folders with files added
                // after 1970 when ascending.
                k.number = added ? added->toMSecsSinceEpoch() : 0;
            }
            break;
        }
        return k;
    };
    if (searching) {
        for (const StationFile& f : station.search(query))
            files.push_back(keyOf(StationItem::ofFile(f)));
    } else {
        for (const QString& path : children)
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
    if (factsOut)
        *factsOut = facts;
    return out;
}

// Climbs to the nearest ancestor that still exists: if B in A/B/C is gone, the result is A. The
// empty path, the root, always counts as existing.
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
