// The shell's note tab, note dock and notebook list, and the reactions to the notes store.
#include "shell/app_shell.h"

#include "l10n/localization.h"
#include "notes/note_dock.h"
#include "notes/note_page.h"
#include "notes/note_store.h"
#include "notes/notebook_list.h"
#include "state/app_state.h"
#include "state/run_reporting.h"
#include "state/session_registry.h"
#include "snippets/quick_command_state.h"
#include "sync/sync_controller.h"

#include <QPointer>
#include <QTimer>

namespace tarnwick {

namespace {

// Keeps one note open as a tab and one docked in the right-hand panel, both held as ids in m_pages
// and resolved against the notes store. Opening or docking changes those ids, and the page, tab
// and dock are then built from them. Opening the docked note in the tab closes the dock, and
// docking the tab's note closes the tab, so these two paths do not leave one note in both places.
// Edits in the page are flushed before a change that may delete or retarget it.
constexpr AppIcon kNote {0xE0F3};

} // namespace

// The first three members are addresses of objects owned by the application state, so whatever
// receives them must not outlive it.
NoteServices AppShell::noteServices() const
{
    NoteServices services;
    services.notes = &m_state.notes();
    services.sync = &m_state.sync();
    services.quick = &m_state.sessions().quickCommand();
    services.pickers = m_state.pickers();
    return services;
}

NotePage* AppShell::notePage() const
{
    // The key must match the one in buildNotePage. A missing entry and an entry whose page is
    // already deleted both give null, so callers have to test the result.
    auto it = m_keyed.find(QStringLiteral("shell.note"));
    return it == m_keyed.end() ? nullptr : qobject_cast<NotePage*>(it->second.data());
}

void AppShell::flushNote()
{
    if (NotePage* page = notePage())
        page->flush();
}

void AppShell::openNote(const QString& noteId, bool editTitle, std::optional<NoteMode> mode)
{
    // A copy: the caller's text may live in a view that this change deletes.
    const QString id = noteId;
    flushNote();
    change([&] {
        m_pages.noteId = id;
        m_pages.page = ShellPage::note;
    });
    if (m_pages.dockedNoteId == id && m_rightPanel == RightPanel::note)
        closeRight();
    if (!editTitle && !mode)
        return;
    // Put off to the next pass of the event loop, where the page is looked up afresh. The shell or
    // the page may be gone by then, and in that case the request is dropped.
    QPointer<AppShell> self(this);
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

void AppShell::showNotePage()
{
    change([this] { m_pages.page = ShellPage::note; });
}

void AppShell::closeNoteTab()
{
    flushNote();
    change([this] { m_pages.close(ShellPage::note); });
}

void AppShell::dockNote(const QString& noteId)
{
    // A copy: the caller's text lives in the note page, which closing the tab deletes.
    const QString id = noteId;
    // This has to come before the dock opens: closeNoteTab flushes the page while it still exists.
    if (m_pages.noteId == id)
        closeNoteTab();
    change([&] { m_pages.dockedNoteId = id; });
    openRight(RightPanel::note);
    // If the dock is already showing, openRight returns at once and the existing widget is
    // switched here. If the panel is still waiting for room, there is no dock yet, and
    // makeNoteDock later reads the id stored above.
    if (auto* dock = qobject_cast<NoteDock*>(m_right))
        dock->setNoteId(id);
}

QCoro::Task<void> AppShell::newNote()
{
    QPointer<AppShell> self(this);
    NoteStore* store = &m_state.notes();
    const QString title = tx(u"Untitled note", u"未命名笔记");
    // Shown at once; a failed write is told at the bottom of the window and the page reads
    // "Not saved".
    QCoro::Task<Note> adding = store->add(QString(), title);
    if (const auto made = store->lastAdded())
        openNote(made->id, true, NoteMode::edit);
    std::exception_ptr failure;
    try {
        co_await std::move(adding);
    } catch (...) {
        failure = std::current_exception();
    }
    // The shell may be deleted during the await, so members are reached only through the guarded
    // pointer.
    if (failure && self)
        self->showNotice(tx(u"Something went wrong: ", u"操作失败:") + failureText(failure));
}

void AppShell::onNotesChanged()
{
    if (m_disposed)
        return;
    NoteStore& store = m_state.notes();
    if (m_rightPanel == RightPanel::note
        && (!m_pages.dockedNoteId || !store.byId(*m_pages.dockedNoteId)))
        closeRight();
    // A deleted note takes its tab with it. Otherwise a rebuild is enough, since noteTab reads the
    // title from the store again.
    if (m_pages.noteId && !store.byId(*m_pages.noteId))
        change([this] { m_pages.noteGone(); });
    else
        scheduleRebuild();
}

QWidget* AppShell::buildNotePage()
{
    if (!m_pages.noteId || !m_state.notes().byId(*m_pages.noteId))
        return nullptr;
    const QString id = *m_pages.noteId;
    auto* page = static_cast<NotePage*>(keyedPage(QStringLiteral("shell.note"), [&] {
        QPointer<AppShell> self(this);
        return new NotePage(noteServices(), id, [self, id] {
            if (self)
                self->dockNote(id);
        });
    }));
    page->setNoteId(id);
    page->setActive(m_pages.page == ShellPage::note);
    return page;
}

std::optional<PageTab> AppShell::noteTab() const
{
    if (!m_pages.noteId)
        return std::nullopt;
    const auto note = m_state.notes().byId(*m_pages.noteId);
    if (!note)
        return std::nullopt;
    auto* self = const_cast<AppShell*>(this);
    PageTab tab;
    tab.key = QStringLiteral("note");
    tab.icon = kNote;
    tab.title = note->title;
    tab.selected = m_pages.page == ShellPage::note;
    tab.select = [self] { self->showNotePage(); };
    tab.close = [self] { self->closeNoteTab(); };
    return tab;
}

QWidget* AppShell::makeNoteDock()
{
    QPointer<AppShell> self(this);
    NoteDock::Actions actions;
    // The callbacks read the docked id when clicked, because setNoteId can switch this dock to
    // another note after it is built.
    actions.edit = [self] {
        if (self && self->m_pages.dockedNoteId)
            self->openNote(*self->m_pages.dockedNoteId, false, NoteMode::edit);
    };
    actions.open = [self] {
        if (self && self->m_pages.dockedNoteId)
            self->openNote(*self->m_pages.dockedNoteId);
    };
    actions.close = [self] {
        if (self)
            self->closeRight();
    };
    return new NoteDock(noteServices(), m_pages.dockedNoteId, std::move(actions), this);
}

QWidget* AppShell::makeNotebook()
{
    QPointer<AppShell> self(this);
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
    return new NotebookList(noteServices(), std::move(actions), this);
}

} // namespace tarnwick
