// What the short message at the bottom of a window (its toast) says now.
#pragma once

#include "widgets/toast_host.h"

#include <QLabel>
#include <QString>
#include <QWidget>

namespace tarnwick::test {

// The text of the message shown at the bottom of `window`, or empty when none shows.
inline QString toastText(QWidget* window)
{
    QWidget* shown = ToastHost::of(window)->current();
    if (!shown)
        return {};
    auto* label = qobject_cast<QLabel*>(shown);
    if (!label)
        label = shown->findChild<QLabel*>();
    return label ? label->text() : QString();
}

} // namespace tarnwick::test
