// The dialogs of server import and export. Each is made for one action and goes when it
// closes; while its step runs it cannot be closed (Escape, the veil, Close and Cancel wait).
#pragma once

#include "app_api.h"
#include "settings/exchange_files.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

class QWidget;

namespace tarnwick {

class SettingsState;

// Lets the user choose entries of `plan` (read from `text`) and imports them through `state`;
// the number of servers created, or nothing when closed without importing.
QCoro::Task<std::optional<int>> showImportDialog(
    QWidget* context, SettingsState* state, QString text, protocol::ImportPlan plan);
// Exports the servers, optionally with their secrets under a file password, into a file the
// user picks; the file's path, or nothing when closed without exporting.
QCoro::Task<std::optional<QString>> showExportDialog(
    QWidget* context, SettingsState* state, ExchangeFiles files);

// The text shown for a failure of an import or export (of servers or themes): a StateError's own
// sentence, else the one-line description of the failure.
[[nodiscard]] QString exchangeErrorText(const std::exception_ptr& error);
// The details line of an import entry: "user@host:port", then the group and "via <jump>" when
// present, joined by " · ".
[[nodiscard]] QString importEntryDetails(const protocol::ImportEntry& entry);

} // namespace tarnwick
