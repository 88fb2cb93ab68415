// Folder paths of notes, scripts and station files: slash-separated folder names, empty for the
// top level. Stored paths are read leniently through `normalize`.
#pragma once

#include <QString>

namespace tarnwick::FolderPath {

// Each part between slashes trimmed, empty parts dropped, joined by single slashes.
[[nodiscard]] QString normalize(const QString& path);

// Whether an item filed in `folder` lies within `parent`: the item is in some folder, and
// `parent` is the top level, the same folder, or one of its ancestors.
[[nodiscard]] bool isWithin(const QString& folder, const QString& parent);

// `folder` (within `from`) moved under `to`: `to` followed by what comes after `from`.
[[nodiscard]] QString rebase(const QString& folder, const QString& from, const QString& to);

} // namespace tarnwick::FolderPath
