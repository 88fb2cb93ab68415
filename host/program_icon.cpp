/*
 * Builds the icon from an SVG file found on disk, else by name from the icon theme.
 */
#include "program_icon.h"

#include "platform/asset_paths.h"

namespace tarnwick::host {

QIcon programIcon()
{
    if (auto path = findAsset(QStringLiteral("assets/icon/io.tarnwick.Tarnwick.svg")))
        return QIcon(*path);
    return QIcon::fromTheme(QStringLiteral("io.tarnwick.Tarnwick"));
}

} // namespace tarnwick::host
