// Folder paths of the cloud space's items (station files, notes, scripts): slash-separated
// names, the empty text for the top level.
#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick::FolderPath {

// Each part between slashes trimmed; empty parts, "." and ".." dropped (a path that arrives
// by sync never climbs out of the folder it names); the rest joined by single slashes.
[[nodiscard]] QString normalize(const QString& path);
// The parts in order; none for the top level.
[[nodiscard]] QStringList segments(const QString& path);
// The text after the last slash, or the whole path.
[[nodiscard]] QString name(const QString& path);
// The text before the last slash, or the top level.
[[nodiscard]] QString parent(const QString& path);
// `name` under `parent` (nothing normalised).
[[nodiscard]] QString join(const QString& parent, const QString& name);
// The number of parts; 0 for the top level.
[[nodiscard]] int depth(const QString& path);
// Every ancestor of the path and the path itself, top first; none for the top level.
[[nodiscard]] QStringList withAncestors(const QString& path);
// Whether an item filed under `folder` lies within `within`: never for the top level; the top
// level contains every filed item; else the same folder or one below it.
[[nodiscard]] bool isWithin(const QString& folder, const QString& within);
// `folder` (within `from`) moved under `to`: `to` followed by what comes after `from`.
[[nodiscard]] QString rebase(const QString& folder, const QString& from, const QString& to);

} // namespace tarnwick::FolderPath
