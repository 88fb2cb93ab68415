// What the note page and the note lists share: deleting a note after a question, exporting one
// as a Markdown file, and the file name of an export. Failures are shown at the bottom of the
// window of `context`.
#pragma once

#include "widgets/file_pickers.h"
#include "notes/note.h"

#include <QCoro/QCoroTask>

class QWidget;

namespace tarnwick {

class NoteStore;

// True only when the user confirmed and the note's entry was deleted; a failed deletion is
// reported and answers false.
QCoro::Task<bool> confirmDeleteNote(QWidget* context, NoteStore* store, Note note);

// Asks where to save "<title>.md" and writes the body there; a cancelled dialog does nothing.
QCoro::Task<void> exportNote(QWidget* context, Note note, FilePickers pickers = {});

// The title with characters that file systems refuse replaced by "-", trimmed, "note" when
// empty, and ".md".
[[nodiscard]] QString noteFileName(const QString& title);

// A short message at the bottom of the window of `context`, shown at once.
void showNoteNotice(QWidget* context, const QString& text);

} // namespace tarnwick
