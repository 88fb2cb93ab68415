#include "settings/dialog_fit.h"

#include "widgets/app_dialog.h"

#include <QApplication>
#include <QPointer>
#include <QResizeEvent>

namespace tarnwick {

void refitDialog(AppDialog* dialog)
{
    if (!dialog)
        return;
    QPointer<AppDialog> guard(dialog);
    QMetaObject::invokeMethod(
        dialog,
        [guard] {
            if (!guard)
                return;
            // The box is placed on every resize of the route.
            QResizeEvent resize(guard->size(), guard->size());
            QApplication::sendEvent(guard, &resize);
        },
        Qt::QueuedConnection);
}

} // namespace tarnwick
