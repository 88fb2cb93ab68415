// The program's icon: the installed or source copy of assets/icon, else the icon theme's.
#pragma once

#include <QIcon>

namespace tarnwick::host {

[[nodiscard]] QIcon programIcon();

} // namespace tarnwick::host
