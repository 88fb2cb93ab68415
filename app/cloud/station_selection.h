// The view state of the station page's selection and what a primary click on a row does to
// it: Shift ranges from the anchor, Ctrl toggles, a second click on the same row within 400 ms
// is a double click. Keys are item keys ("file:<id>", "folder:<path>"); times are whole
// milliseconds of the page's clock.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tarnwick {

inline constexpr int64_t kDoubleClickMs = 400;

struct StationSelection {
    QSet<QString> selected;
    std::optional<QString> anchor;
    std::optional<QString> lastTapKey;
    std::optional<int64_t> lastTapAt;

    enum class Tap { selected, ranged, toggled, openFolder, preview };
    struct TapOf {
        QString key;
        bool isFolder = false;
        bool previewable = false;
        bool shift = false;
        bool toggle = false; // Ctrl (or Cmd) held.
    };
    // Applies one primary click on the row `tap.key`, `visible` being the keys of the visible
    // items in order and `now` the click's time; says what the page does next.
    Tap onTap(const TapOf& tap, const QStringList& visible, int64_t now);

    // The selection becomes `keys`; the anchor stays.
    void select(const QStringList& keys);
    // Empties the selection; the anchor stays.
    void clear() { selected.clear(); }
};

} // namespace tarnwick
