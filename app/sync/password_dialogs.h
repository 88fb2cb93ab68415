// The master-password dialogs and flows: set it, unlock with it or with the recovery code (then
// a new password), change it, renew the recovery code, and reset the encrypted data after a
// mailed code. Each newly issued recovery code is shown once by the recovery-code dialog, over
// the main window when the screen that asked for it is gone.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

namespace tarnwick {

class SyncController;

// The problem with a new password and its repeat (as typed): a mismatch, else the backend's
// check; nothing when acceptable.
[[nodiscard]] std::optional<QString> checkNewPassword(const QString& first, const QString& repeat);

// Set-up when the account has no master password yet, unlock when it is locked; else nothing.
QCoro::Task<void> showSyncPasswordDialog(QWidget* context, SyncController* sync);
// True when a new recovery code was issued and shown. With `recoveryCode`, the dialog follows an
// unlock by that code and asks only for the new password.
QCoro::Task<bool> changeMasterPassword(
    QWidget* context, SyncController* sync, std::optional<QString> recoveryCode = std::nullopt);
QCoro::Task<void> resetEncryptedData(QWidget* context, SyncController* sync);
// The new password, or nothing when cancelled. Sends nothing.
QCoro::Task<std::optional<QString>> askNewPassword(QWidget* context);
// The new recovery code, or nothing; the caller shows it.
QCoro::Task<std::optional<QString>> renewRecoveryDialog(QWidget* context, SyncController* sync);

} // namespace tarnwick
