/*
 * Runs the delete and export flows as coroutines that suspend while a dialog or a write is under
 * way. The page or window they started from may close meanwhile, so it is held weakly and checked
 * before a message is shown. Notes are passed by value and live in the coroutine's frame.
 */
#include "notes/note_actions.h"

#include "l10n/localization.h"
#include "notes/note_store.h"
#include "state/run_reporting.h"
#include "widgets/dialogs.h"
#include "widgets/short_message.h"
#include "widgets/toast_host.h"

#include <QPointer>
#include <QWidget>

namespace tarnwick {

void showNoteNotice(QWidget* context, const QString& text)
{
    if (!context)
        return;
    ToastHost::of(context)->showNow(new ShortMessage(text));
}

QCoro::Task<bool> confirmDeleteNote(QWidget* context, NoteStore* store, Note note)
{
    QPointer<QWidget> guard(context);
    QPointer<NoteStore> notes(store);
    ConfirmDialogOptions options;
    options.title = tx(u"Delete \"", u"删除“") + note.title + tx(u"\"?", u"”?");
    options.message
        = tx(u"This note cannot be recovered once deleted.", u"这篇笔记删除后无法恢复。");
    options.confirmLabel = tx(u"Delete", u"删除");
    options.destructive = true;
    const bool yes = co_await showConfirmDialog(context, std::move(options));
    // The store is checked again because it may have been destroyed while the question was open.
    if (!yes || !notes)
        co_return false;
    std::exception_ptr failure;
    try {
        co_await notes->remove(note.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return true;
    if (guard)
        showNoteNotice(guard, failureNotice(failure));
    co_return false;
}

QCoro::Task<void> exportNote(QWidget* context, Note note, FilePickers pickers)
{
    QPointer<QWidget> guard(context);
    std::optional<QString> path;
    std::exception_ptr failure;
    try {
        const QString name = noteFileName(note.title);
        auto write = pickers.writeTextFile;
        path = co_await write(name, note.body);
    } catch (...) {
        failure = std::current_exception();
    }
    // Without the window there is nowhere to tell the outcome, be it success or failure.
    if (!guard)
        co_return;
    // Neither a failure nor a path means the dialog was cancelled, and nothing is shown.
    if (failure)
        showNoteNotice(guard, tx(u"Export failed: ", u"导出失败:") + failureText(failure));
    else if (path)
        showNoteNotice(guard, tx(u"Exported to ", u"已导出到 ") + *path);
}

// "a/b: c" becomes "a-b- c.md". The test for an empty name follows the trimming, so a title of
// spaces gives "note.md".
QString noteFileName(const QString& title)
{
    QString name = title;
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == u'\\' || u == u'/' || u == u':' || u == u'*' || u == u'?' || u == u'"'
            || u == u'<' || u == u'>' || u == u'|')
            c = QLatin1Char('-');
    }
    name = name.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("note");
    return name + QStringLiteral(".md");
}

} // namespace tarnwick
