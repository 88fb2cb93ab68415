// The confirm and message alerts. Both open an AppAlert over the window of `context` and
// complete when it closes; neither runs a nested event loop.
#pragma once

#include <QCoroTask>
#include <QString>

class QWidget;

namespace tarnwick {

struct ConfirmDialogOptions {
    QString title;
    QString message;
    QString confirmLabel;
    // Danger icon and fill, and the focus on Cancel so that Enter cancels.
    bool destructive = false;
    // Shown 12 px under the message; owned by the alert.
    QWidget* detail = nullptr;
};

// True only when the confirm button was pressed; false for Cancel, Close, Escape and a click
// outside.
QCoro::Task<bool> showConfirmDialog(QWidget* context, ConfirmDialogOptions options);
// Completes when the alert is closed.
QCoro::Task<void> showMessageDialog(QWidget* context, QString title, QString message);

}  // namespace tarnwick
