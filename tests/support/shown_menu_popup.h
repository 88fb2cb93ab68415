// The kit's menu popup on screen, for tests that choose from a menu as a user would.
#pragma once

#include "widgets/app_menu_popup.h"

#include <QApplication>

namespace tarnwick::test {

// The visible menu popup, or null while none is open.
inline AppMenuPopup* shownMenuPopup()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* popup = qobject_cast<AppMenuPopup*>(w); popup && popup->isVisible())
            return popup;
    return nullptr;
}

} // namespace tarnwick::test
