// Where the program finds its assets (fonts, licence texts): the installed share folder next
// to the program, the program's own folder, then the source tree of a development build.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

// Folders searched for assets, in order. TARNWICK_SOURCE_DIR in the environment overrides the
// source folder compiled in.
[[nodiscard]] QStringList assetRoots();
// The full path of `relative` (for example "assets/fonts/lucide.ttf") under the first root that
// has it, or nothing.
[[nodiscard]] std::optional<QString> findAsset(const QString& relative);

} // namespace tarnwick
