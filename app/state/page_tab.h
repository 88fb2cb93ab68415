// One non-terminal tab of the tab strip (a page, a preview, an activity scope, a local
// terminal or a remote desktop), with the actions the strip runs.
#pragma once

#include "theme/app_icons.h"

#include <QString>

#include <functional>

namespace tarnwick {

struct PageTab {
    QString key;
    AppIcon icon;
    QString title;
    bool selected = false;
    std::function<void()> select;
    std::function<void()> close;
    // Local terminals only.
    std::function<void()> closeNow;
    std::function<bool()> busy;
    std::function<void()> rename;
    std::function<void()> newLocal;
};

} // namespace tarnwick
