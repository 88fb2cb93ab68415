// The dialogs through which scripts are made, edited and deleted, and the folder label of script
// lists. The editor stays open with what was typed when its write fails and says why under the
// fields; the delete question reports a failed deletion in a short message at the bottom of the
// window ("Something went wrong: " and the failure). Each answers as if nothing was saved then.
#pragma once

#include "snippets/snippet.h"

#include <QCoroTask>

#include <optional>

class QWidget;

namespace tarnwick {

class SnippetStore;

struct NewSnippetOptions {
    // Put into the command field; a terminal selection, trimmed.
    QString command = {};
    QString folder = {};
};

// The editor in its new form; the new script once it is stored, none when cancelled (also after
// a write that failed).
QCoro::Task<std::optional<Snippet>> showNewSnippetDialog(
    QWidget* context, SnippetStore* store, NewSnippetOptions options = {});
// The editor in its edit form; true once the edited script (same id and folder) is stored.
QCoro::Task<bool> showEditSnippetDialog(QWidget* context, SnippetStore* store, Snippet snippet);
// Asks before deleting; true only when the user confirmed and the entry was deleted.
QCoro::Task<bool> confirmDeleteSnippet(QWidget* context, SnippetStore* store, Snippet snippet);

// The folder's parts joined by " / "; empty for the top level.
[[nodiscard]] QString folderLabel(const QString& folder);

} // namespace tarnwick
