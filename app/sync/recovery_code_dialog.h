// The one showing of a newly issued recovery code: copy it, save it as a small text file, and
// confirm having kept it. The program never stores the code.
#pragma once

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

class QWidget;

namespace tarnwick {

class SyncController;

// "2025-01-07 09:05".
[[nodiscard]] QString fullClock(const QDateTime& time);
// The file's suggested name in the language in force.
[[nodiscard]] QString recoveryFileName();
// The file's text in the language in force: UTF-8 lines, each ended by a line feed.
[[nodiscard]] QString recoveryFileText(
    const QString& email, const QString& code, const QDateTime& created);

// Opens the dialog over `context`'s window; completes when it closed. A click outside does not
// close it.
QCoro::Task<void> showRecoveryCode(QWidget* context, SyncController* sync, QString code);

} // namespace tarnwick
