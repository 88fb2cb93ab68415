// The open and save dialogs of theme files (JSON, UTF-8), used by the settings window for
// import and export. Non-modal: each awaits its dialog's answer.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarnwick {

// Asks for one theme file; its text decoded as UTF-8, or nothing when the user cancels.
// A file that cannot be read throws StateError.
QCoro::Task<std::optional<QString>> pickThemeFile();
// Asks where to save `text` (suggesting `suggestedName`); false when the user cancels, else
// writes the text as UTF-8 without a byte-order mark, replacing any file there, and returns
// true. A failed write throws StateError.
QCoro::Task<bool> saveThemeFile(QString suggestedName, QString text);

} // namespace tarnwick
