/*
 * Turns one click on a row into a new selection and an answer telling the page what to do, trying
 * a Shift range first, then a toggle, then a double click, then plain selection.
 */
#include "cloud/station_selection.h"

namespace tarnwick {

StationSelection::Tap StationSelection::onTap(
    const TapOf& tap, const QStringList& visible, int64_t now)
{
    const bool isDouble = lastTapKey == tap.key && lastTapAt && now - *lastTapAt <= kDoubleClickMs;
    lastTapKey = tap.key;
    lastTapAt = now;

    if (tap.shift) {
        // With no anchor yet the range is the clicked row alone. If either end is not visible, the
        // click goes on as one without Shift. A range leaves the anchor where it was, so the next
        // Shift click pivots on the same row.
        const QString start = anchor.value_or(tap.key);
        const qsizetype from = visible.indexOf(start);
        const qsizetype to = visible.indexOf(tap.key);
        if (from >= 0 && to >= 0) {
            selected.clear();
            for (qsizetype i = std::min(from, to); i <= std::max(from, to); ++i)
                selected.insert(visible[i]);
            return Tap::ranged;
        }
    }
    anchor = tap.key;
    if (tap.toggle) {
        if (!selected.remove(tap.key))
            selected.insert(tap.key);
        return Tap::toggled;
    }
    if (isDouble && tap.isFolder) {
        // Forgetting the time keeps a third quick click from being a double click too: clicks on a
        // folder at 0, 300 and 500 ms give selected, openFolder, selected.
        lastTapAt.reset();
        return Tap::openFolder;
    }
    if (isDouble && tap.previewable) {
        lastTapAt.reset();
        selected = {tap.key};
        return Tap::preview;
    }
    selected = {tap.key};
    return Tap::selected;
}

void StationSelection::select(const QStringList& keys)
{
    selected = QSet<QString>(keys.begin(), keys.end());
}

} // namespace tarnwick
