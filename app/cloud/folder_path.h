// Folder paths of the cloud space's items (station files, notes, scripts): slash-separated
// names, the empty text for the top level.
#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick::FolderPath {

// Each part between slashes trimmed, empty parts dropped, the rest joined by single slashes.
[[nodiscard]] QString normalize(const QString& path);
// The parts in order; none for the top level.
[[nodiscard]] QStringList segments(const QString& path);
// Whether an item filed under `folder` lies within `within`: never for the top level; the top
// level contains every filed item; else the same folder or one below it.
[[nodiscard]] bool isWithin(const QString& folder, const QString& within);
// `folder` (within `from`) moved under `to`: `to` followed by what comes after `from`.
[[nodiscard]] QString rebase(const QString& folder, const QString& from, const QString& to);

} // namespace tarnwick::FolderPath
