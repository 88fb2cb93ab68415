// The shell's note tab, note dock and notebook list, and the reactions to the notes store.
#include "notes/notes_controller.h"

#include "l10n/localization.h"
#include "notes/note_dock.h"
#include "notes/note_page.h"
#include "notes/note_store.h"
#include "notes/notebook_list.h"
#include "state/shell_frame.h"
#include "state/app_state.h"
#include "state/run_reporting.h"
#include "state/session_registry.h"
#include "snippets/quick_command_state.h"
#include "sync/sync_controller.h"

#include <QPointer>
#include <QTimer>

namespace tarnwick {

namespace {

constexpr AppIcon kNote {0xE0F3};
// `buildNotePage` creates the page under this key and `notePage` finds it by the same key, so both
// must use this constant.
const QString kPageKey = QStringLiteral("shell.note");

} // namespace

NotesController::NotesController(ShellFrame& shell, AppState& state)
    : m_shell(shell)
    , m_state(state)
{
    connect(&m_state.notes(), &NoteStore::changed, this, &NotesController::onNotesChanged);
    QPointer<NotesController> self(this);
    // Unsaved text reaches the store before a sync starts. The hook is not taken out when this
    // controller is deleted, and the state outlives it, so the guard turns a leftover hook into a
    // no-op.
    m_state.sync().beforeSync.push_back([self]() -> QCoro::Task<void> {
        if (self)
            self->flushNote();
        co_return;
    });
}

NoteServices NotesController::services() const
{
    // Gathered from the state at each call, so the page, the dock and the notebook are handed the
    // same objects.
    NoteServices services;
    services.notes = &m_state.notes();
    services.sync = &m_state.sync();
    services.quick = &m_state.sessions().quickCommand();
    services.pickers = m_state.pickers();
    return services;
}

NotePage* NotesController::notePage() const
{
    // Null when no page is kept or when it is of another type, so callers have to check.
    return qobject_cast<NotePage*>(m_shell.keptPage(kPageKey));
}

void NotesController::flushNote()
{
    if (NotePage* page = notePage())
        page->flush();
}

void NotesController::openNote(const QString& noteId, bool editTitle, std::optional<NoteMode> mode)
{
    // A copy: the caller's text may live in a view that this change deletes.
    const QString id = noteId;
    // Comes before the switch because one page serves all notes: its unsaved text belongs to the
    // note shown until now.
    flushNote();
    m_shell.showNoteTab(id);
    // Keeps a note from being in the tab and the dock at once. A dock that shows another note
    // stays open.
    if (m_shell.dockedNote() == id && m_shell.noteDockOpen())
        m_shell.closeNoteDock();
    if (!editTitle && !mode)
        return;
    QPointer<NotesController> self(this);
    // The page may not be built yet when this call returns, so mode and title editing wait for the
    // event loop and the page is looked up only then. With `this` as context, the timer does not
    // fire once the controller is gone.
    QTimer::singleShot(0, this, [self, editTitle, mode] {
        if (!self)
            return;
        NotePage* page = self->notePage();
        if (!page)
            return;
        if (mode)
            page->showMode(*mode);
        if (editTitle)
            page->editTitle();
    });
}

void NotesController::showNotePage()
{
    m_shell.showNoteTab(std::nullopt);
}

void NotesController::closeNoteTab()
{
    // Has to come first: closing the tab deletes the page, and its unsaved text with it.
    flushNote();
    m_shell.closeNoteTab();
}

void NotesController::dockNote(const QString& noteId)
{
    // A copy: the caller's text lives in the note page, which closing the tab deletes.
    const QString id = noteId;
    // Closing the tab flushes the page, so the store already has the latest text when the dock is
    // pointed at the note.
    if (m_shell.tabNote() == id)
        closeNoteTab();
    if (auto* dock = qobject_cast<NoteDock*>(m_shell.dockNote(id)))
        dock->setNoteId(id);
}

QCoro::Task<void> NotesController::newNote()
{
    // Both guards are taken before the first suspension, because a profile switch during the write
    // may delete the controller and the shell.
    QPointer<NotesController> self(this);
    FramePointer shell(m_shell);
    NoteStore* store = &m_state.notes();
    const QString title = tx(u"Untitled note", u"未命名笔记");
    // Shown at once; a failed write is told at the bottom of the window and the page reads
    // "Not saved".
    QCoro::Task<Note> adding = store->add(QString(), title);
    // `add` has put the note into the store by the time it returns its task, so `lastAdded` is
    // read here, before waiting, while it still names this note. `made` is a copy, so its id stays
    // valid while the view changes.
    if (const auto made = store->lastAdded())
        openNote(made->id, true, NoteMode::edit);
    std::exception_ptr failure;
    try {
        co_await std::move(adding);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached once the write has ended. If the shell or this controller has gone meanwhile, no
    // notice is shown; the note stays in the store's list either way.
    if (failure && self && shell)
        shell->showNotice(failureNotice(failure));
}

void NotesController::onNotesChanged()
{
    if (m_shell.disposed())
        return;
    NoteStore& store = m_state.notes();
    const std::optional<QString> docked = m_shell.dockedNote();
    // The dock is checked on its own, before the tab. With A in the tab and B in the dock,
    // deleting B closes the dock, then finds A still there and schedules a rebuild.
    if (m_shell.noteDockOpen() && (!docked || !store.byId(*docked)))
        m_shell.closeNoteDock();
    // Dropped without the flush that `closeNoteTab` does, since the store takes a new body only
    // for a note that exists. Otherwise the rebuild lets `noteTab` read the title again, for
    // example after a rename.
    if (const std::optional<QString> shown = m_shell.tabNote(); shown && !store.byId(*shown))
        m_shell.dropTabNote();
    else
        m_shell.scheduleRebuild();
}

QWidget* NotesController::buildNotePage()
{
    const std::optional<QString> shown = m_shell.tabNote();
    if (!shown || !m_state.notes().byId(*shown))
        return nullptr;
    const QString id = *shown;
    // The factory captures `id` by reference, so it must run before `keyedPage` returns. The cast
    // is unchecked and relies on this key being used for a NotePage alone.
    auto* page = static_cast<NotePage*>(m_shell.keyedPage(kPageKey, [&] {
        QPointer<NotesController> self(this);
        // The page is kept across notes: its dock button docks the note it shows when pressed.
        return new NotePage(services(), id, [self] {
            if (!self)
                return;
            if (NotePage* shown = self->notePage())
                self->dockNote(shown->noteId());
        });
    }));
    // Needed on each build, because a kept page may still show the previous note.
    page->setNoteId(id);
    page->setActive(m_shell.noteTabShown());
    return page;
}

std::optional<PageTab> NotesController::noteTab() const
{
    const std::optional<QString> shown = m_shell.tabNote();
    if (!shown)
        return std::nullopt;
    const auto note = m_state.notes().byId(*shown);
    if (!note)
        return std::nullopt;
    // The tab's callbacks call non-const methods, so this const method has to cast to make the
    // guard for them.
    QPointer<NotesController> self(const_cast<NotesController*>(this));
    PageTab tab;
    tab.key = QStringLiteral("note");
    tab.icon = kNote;
    tab.title = note->title;
    tab.selected = m_shell.noteTabShown();
    tab.select = [self] {
        if (self)
            self->showNotePage();
    };
    tab.close = [self] {
        if (self)
            self->closeNoteTab();
    };
    return tab;
}

QWidget* NotesController::makeDock(QWidget* parent)
{
    QPointer<NotesController> self(this);
    NoteDock::Actions actions;
    // The callbacks ask the shell for the docked note when pressed, not when the dock is made, so
    // they stay right after `updateDock` has switched the note.
    actions.edit = [self] {
        if (self && self->m_shell.dockedNote())
            self->openNote(*self->m_shell.dockedNote(), false, NoteMode::edit);
    };
    actions.open = [self] {
        if (self && self->m_shell.dockedNote())
            self->openNote(*self->m_shell.dockedNote());
    };
    actions.close = [self] {
        if (self)
            self->m_shell.closeNoteDock();
    };
    return new NoteDock(services(), m_shell.dockedNote(), std::move(actions), parent);
}

void NotesController::updateDock(QWidget* right) const
{
    // Does nothing when the right-hand panel holds something else.
    if (auto* dock = qobject_cast<NoteDock*>(right))
        dock->setNoteId(m_shell.dockedNote());
}

QWidget* NotesController::makeNotebook(QWidget* parent)
{
    QPointer<NotesController> self(this);
    NotebookList::Actions actions;
    actions.open = [self](const QString& id) {
        if (self)
            self->openNote(id);
    };
    actions.dock = [self](const QString& id) {
        if (self)
            self->dockNote(id);
    };
    actions.create = [self] {
        if (self)
            self->newNote();
    };
    return new NotebookList(services(), std::move(actions), parent);
}

} // namespace tarnwick
