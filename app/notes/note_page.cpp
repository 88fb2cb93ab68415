/*
 * Edits one note and keeps it in step with a store that may also change from elsewhere. Typing
 * goes through onBodyChanged(), which arms the save timer and feeds the preview; saveBody() hands
 * the text to the store, whose signal returns through onStoreChanged(). m_storedBody is the body
 * last taken from or handed to the store, and the editor is dirty when it differs. m_seenBody is
 * the text already handled, so loading a body is not mistaken for typing. Writes are coroutines,
 * counted while under way; work that must outlast the page is queued on the store.
 */
#include "notes/note_page.h"

#include "ai/ai_markdown.h"
#include "l10n/localization.h"
#include "notes/note_actions.h"
#include "notes/note_store.h"
#include "snippets/quick_command_state.h"
#include "state/run_reporting.h"
#include "sync/sync_controller.h"
#include "widgets/app_banner.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/app_segmented.h"
#include "widgets/app_tag.h"
#include "widgets/divider.h"
#include "widgets/find_bar.h"
#include "widgets/kit_accessibility.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/text_find.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include "widgets/line_height.h"

#include <QPlainTextEdit>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr AppIcon kDockIcon {0xE20A};
constexpr AppIcon kMoreIcon {0xE0B6};
constexpr AppIcon kPencil {0xE1F9};
constexpr AppIcon kDownload {0xE0B2};
constexpr AppIcon kTrash {0xE18E};

// `title` cut to leave room for `suffix` within the title limit, counted in user-perceived
// characters, then the suffix.
QString titleWithSuffix(const QString& title, const QString& suffix)
{
    // The suffix is counted in UTF-16 units: " (copy)" takes 7, leaving the limit less 7
    // characters for the title. A suffix longer than the limit leaves none.
    const int keep = std::max(0, NotePage::kTitleMax - int(suffix.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    qsizetype end = 0;
    // Steps over whole graphemes, so an emoji or a letter with combining marks is not cut in two.
    // A title that ends sooner is kept whole.
    for (int count = 0; count < keep; ++count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return title.left(end) + suffix;
}

// Waits for a write started elsewhere and tells a failure at the bottom of the window.
QCoro::Task<void> reportWrite(QPointer<QWidget> context, QCoro::Task<void> write)
{
    std::exception_ptr failure;
    try {
        co_await std::move(write);
    } catch (...) {
        failure = std::current_exception();
    }
    // The window may have closed while the write ran; the weak pointer then is null and no message
    // is shown.
    if (failure && context)
        showNoteNotice(context, failureNotice(failure));
}

// Adds the kept version as a note of its own; once it has landed `notice` (when not empty) is
// told at the bottom of the window, a failure instead.
QCoro::Task<void> addCopy(QPointer<QWidget> context, QPointer<NoteStore> store, QString folder,
    QString title, QString body, QString notice = {})
{
    std::exception_ptr failure;
    try {
        // QCoro tasks run at once up to their first suspension, so the store the caller has just
        // tested is still there. The texts are parameters by value because the caller's copies end
        // before the write does.
        co_await store->add(folder, title, body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!context)
        co_return;
    if (failure)
        showNoteNotice(context, failureNotice(failure));
    else if (!notice.isEmpty())
        showNoteNotice(context, notice);
}

enum class MoreAction { rename, exportFile, remove };

QCoro::Task<void> runMoreMenu(QPointer<NotePage> page, QWidget* anchor, NoteServices services)
{
    std::vector<AppMenuEntry<MoreAction>> entries;
    entries.push_back(
        AppMenuItem<MoreAction> {MoreAction::rename, tx(u"Rename", u"重命名"), kPencil});
    entries.push_back(AppMenuItem<MoreAction> {
        MoreAction::exportFile, tx(u"Export as .md…", u"导出为 .md…"), kDownload});
    entries.push_back(AppMenuDivider {});
    AppMenuItem<MoreAction> remove {MoreAction::remove, tx(u"Delete", u"删除"), kTrash};
    remove.destructive = true;
    entries.push_back(remove);
    // The menu opens 4 pixels below the button, in the coordinates of the window.
    const QPoint at = anchor->mapTo(anchor->window(), QPoint(0, anchor->height() + 4));
    const auto chosen = co_await showAppMenu<MoreAction>(anchor, at, std::move(entries));
    // The page can close and the choice can be declined while the menu is open, so everything is
    // tested again after the wait.
    if (!chosen || !page || !services.notes)
        co_return;
    // The id is read after the wait too: if the page has moved to another note meanwhile, the
    // action applies to the one it shows now.
    const auto note = services.notes->byId(page->noteId());
    if (!note)
        co_return;
    switch (*chosen) {
    case MoreAction::rename:
        page->editTitle();
        break;
    case MoreAction::exportFile: {
        page->flush();
        // The flushed body: what the user sees.
        Note shown = *note;
        // The note was read before flush(), so its body may be behind the editor's.
        shown.body = page->editor()->toPlainText();
        co_await exportNote(page, shown, services.pickers);
        break;
    }
    case MoreAction::remove:
        co_await confirmDeleteNote(page, services.notes, *note);
        break;
    }
}

} // namespace

// The first match wins, so the order is the priority: sync being off hides everything else, and a
// reason for being held outranks plain waiting. With sync on, nothing held and a fitting text, the
// answer is "Synced" only when there is no unsaved text and sync is up to date.
QString noteSyncPlace(bool syncs, NoteHeld held, bool fits, bool dirty, bool upToDate)
{
    if (!syncs)
        return tx(u"This device only", u"仅本机");
    if (held == NoteHeld::storageFull)
        return tx(u"Storage full", u"空间已满");
    if (held == NoteHeld::noRoom)
        return tx(u"Does not fit in the free space", u"剩余空间放不下");
    // Either sign is enough: the page's own measure follows the typing at once, while the held
    // reason comes from sync.
    if (held == NoteHeld::tooLarge || !fits)
        return tx(u"This device only", u"仅本机");
    if (!dirty && upToDate)
        return tx(u"Synced", u"已同步");
    return tx(u"Waiting to sync", u"等待同步");
}

NotePage::NotePage(
    NoteServices services, QString noteId, std::function<void()> onDock, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_noteId(std::move(noteId))
    , m_onDock(std::move(onDock))
{
    setObjectName(QStringLiteral("note.page"));
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kSaveDelay);
    connect(&m_saveTimer, &QTimer::timeout, this, &NotePage::saveBody);
    m_previewTimer.setSingleShot(true);
    m_previewTimer.setInterval(kPreviewDelay);
    // Used for long texts only; shorter ones reach the preview directly from onBodyChanged().
    connect(&m_previewTimer, &QTimer::timeout, this, [this] {
        m_previewText = m_editor->toPlainText();
        refresh();
    });
    // build() comes first because load() fills the widgets it creates. The signals are connected
    // after both, when the slots have an editor and a title to work on.
    build();
    load();
    if (m_services.notes) {
        connect(m_services.notes, &NoteStore::changed, this, &NotePage::onStoreChanged);
        connect(
            m_services.notes, &NoteStore::removedElsewhere, this, &NotePage::onRemovedElsewhere);
        connect(m_services.notes, &NoteStore::flushRequested, this, &NotePage::flush);
    }
    if (m_services.sync)
        connect(m_services.sync, &SyncController::changed, this, &NotePage::refresh);
    // Leaving the foreground saves at once instead of waiting for the timer.
    connect(
        qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive)
                flush();
        });

    auto* save = new QShortcut(QKeySequence::Save, this);
    // Limits the shortcut to focus inside this page, so two open pages do not compete for the same
    // keys.
    save->setContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, &NotePage::flush);
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] { setFindOpen(!m_findOpen); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    escape->setObjectName(QStringLiteral("note.escape"));
    connect(escape, &QShortcut::activated, this, [this] { setFindOpen(false); });
    m_escape = escape;
    // Enabled only while the find bar is open, so that Escape is otherwise left to whoever else
    // handles it.
    m_escape->setEnabled(false);
}

// The child widgets still exist here, as QWidget's destructor deletes them later, so the editor's
// text can still be read.
NotePage::~NotePage()
{
    saveOnTheWayOut(m_noteId);
}

void NotePage::setDelays(int saveMs, int previewMs)
{
    m_saveTimer.setInterval(saveMs);
    m_previewTimer.setInterval(previewMs);
}

void NotePage::build()
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    m_header = new QWidget(this);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(16, 8, 12, 8);
    row->setSpacing(8);
    m_title = new QLineEdit(m_header);
    m_title->setObjectName(QStringLiteral("note.title"));
    m_title->setFrame(false);
    // QLineEdit also cuts text set by code to this length, so the field may hold less than the
    // note's title. commitTitle() has to allow for that.
    m_title->setMaxLength(kTitleMax);
    m_title->setFont(kitMediumTitleFont());
    m_title->setPlaceholderText(tx(u"Title", u"标题"));
    m_title->setAccessibleName(tx(u"Title", u"标题"));
    m_title->installEventFilter(this);
    // Leaving the field is what commits the title, through eventFilter(). In preview the editor is
    // hidden and cannot take the focus, so the focus is merely dropped.
    connect(m_title, &QLineEdit::returnPressed, this, [this] {
        if (m_mode == NoteMode::preview)
            m_title->clearFocus();
        else
            m_editor->setFocus();
    });
    row->addWidget(m_title, 1);
    m_tag = new AppTag(QStringLiteral("Markdown"), AppTone::neutral, m_header);
    row->addWidget(m_tag);
    m_status = new QLabel(m_header);
    m_status->setObjectName(QStringLiteral("note.status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(kitFont(12));
    m_status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(m_status);
    m_modeSwitch = new AppSegmented(int(m_mode),
        {{int(NoteMode::edit), tx(u"Edit", u"编辑")}, {int(NoteMode::split), tx(u"Split", u"分栏")},
            {int(NoteMode::preview), tx(u"Preview", u"预览")}},
        false, 28, {}, m_header);
    m_modeSwitch->setObjectName(QStringLiteral("note.mode"));
    m_modeSwitch->setAccessibleName(tx(u"View", u"视图"));
    m_modeSwitch->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_modeSwitch, &AppSegmented::changed, this,
        [this](const QVariant& value) { showMode(NoteMode(value.toInt())); });
    row->addWidget(m_modeSwitch);
    m_dock = new AppIconButton(
        kDockIcon, 16, [] { return tx(u"Dock beside the terminal", u"停靠在终端旁"); }, m_header);
    m_dock->setObjectName(QStringLiteral("note.to-dock"));
    m_dock->setFocusPolicy(Qt::StrongFocus);
    connect(m_dock, &QAbstractButton::clicked, this, [this] {
        if (m_onDock)
            m_onDock();
    });
    row->addWidget(m_dock);
    m_more = new AppIconButton(
        kMoreIcon, 16, [] { return tx(u"More", u"更多"); }, m_header);
    m_more->setObjectName(QStringLiteral("note.more"));
    m_more->setFocusPolicy(Qt::StrongFocus);
    connect(m_more, &QAbstractButton::clicked, this, &NotePage::openMore);
    row->addWidget(m_more);
    m_column->addWidget(m_header);
    m_column->addWidget(new Divider(Qt::Horizontal, this));

    m_editor = new QPlainTextEdit;
    m_editor->setObjectName(QStringLiteral("note.editor"));
    m_editor->setAccessibleName(tx(u"Note text", u"笔记正文"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(kitMonoFont(13));
    // Tab inserts a tab character instead of moving to the next widget.
    m_editor->setTabChangesFocus(false);
    m_editor->document()->setDocumentMargin(16);
    setLineHeight(m_editor, 1.6);
    m_editor->setPlaceholderText(tx(u"Write in Markdown. Commands inside code blocks can be filled "
                                    u"into quick commands from the preview.",
        u"用 Markdown 写。写在代码块里的命令,预览时可以填进快捷命令。"));
    connect(m_editor, &QPlainTextEdit::textChanged, this, &NotePage::onBodyChanged);
    m_find = new TextFind(m_editor, this);
    connect(m_find, &TextFind::focusRequested, this, [this] { setFindOpen(true); });

    m_preview = new AiMarkdown;
    m_preview->setObjectName(QStringLiteral("note.preview"));
    m_preview->setAccessibleName(tx(u"Preview", u"预览"));
    m_preview->setColumn(QMargins(32, 20, 32, 20), 680);
    QPointer<QuickCommandState> quick = m_services.quick;
    if (quick)
        m_preview->setFill([quick](const QString& command) {
            if (quick)
                quick->fill(command);
        });
    auto* empty = new QLabel(tx(u"Nothing here yet", u"还没有内容"));
    empty->setObjectName(QStringLiteral("note.preview.empty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setFont(kitFont(12));
    // Page 0 is the rendered text and page 1 the hint; refresh() and applyLook() rely on these
    // indexes.
    m_previewStack = new QStackedWidget;
    m_previewStack->addWidget(m_preview);
    m_previewStack->addWidget(empty);

    m_split = new QWidget(this);
    auto* split = new QHBoxLayout(m_split);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    split->addWidget(m_editor, 1);
    m_splitDivider = new Divider(Qt::Vertical, m_split);
    split->addWidget(m_splitDivider);
    split->addWidget(m_previewStack, 1);
    // The column now holds the header, a divider and this split at index 2. The banner goes in at
    // 2 as well, and the find bar directly above the split.
    m_column->addWidget(m_split, 1);
    setFocusProxy(m_editor);
    applyLook();
}

void NotePage::applyLook()
{
    followPalette(m_editor, [=](QPalette& text, const AppPalette& theme) {
        text.setColor(QPalette::Base, theme.background());
        text.setColor(QPalette::Text, theme.text());
        text.setColor(QPalette::PlaceholderText, theme.textMuted());
    });
    followPalette(m_title, [=](QPalette& title, const AppPalette& theme) {
        title.setColor(QPalette::Base, theme.background());
        title.setColor(QPalette::Text, theme.text());
        title.setColor(QPalette::PlaceholderText, theme.textMuted());
    });
    followPalette(m_status, [=](QPalette& status, const AppPalette& theme) {
        status.setColor(QPalette::WindowText, theme.textSecondary());
    });
    auto* empty = m_previewStack->widget(1);
    followPalette(empty, [=](QPalette& muted, const AppPalette& theme) {
        muted.setColor(QPalette::WindowText, theme.textMuted());
    });
}

// Replaces all that the page holds with the store's version, so unsaved text has to be handed over
// first, as setNoteId() does. An unknown id gives an empty page.
void NotePage::load()
{
    m_saveTimer.stop();
    m_previewTimer.stop();
    const auto note = m_services.notes ? m_services.notes->byId(m_noteId) : std::nullopt;
    m_storedBody = note ? note->body : QString();
    // Both bodies are set before the editor is filled: onBodyChanged() then finds the text already
    // seen and returns. Otherwise loading a note would count as typing.
    m_seenBody = m_storedBody;
    // A note without text opens ready for writing, one with text opens for reading.
    m_mode = m_storedBody.trimmed().isEmpty() ? NoteMode::split : NoteMode::preview;
    m_previewText = m_storedBody;
    // setText() also clears the field's modified flag, so a loaded title does not count as typed.
    m_title->setText(note ? note->title : QString());
    m_editor->setPlainText(m_storedBody);
    m_modeSwitch->setValue(int(m_mode));
    applyMode();
    refresh();
}

void NotePage::setNoteId(const QString& id)
{
    // Returning early keeps a repeated call from reloading the note and discarding text not yet
    // saved.
    if (id == m_noteId)
        return;
    // Must come before the id changes and load() replaces the editor's text, since both belong to
    // the note being left.
    saveOnTheWayOut(m_noteId);
    m_noteId = id;
    load();
    setFindOpen(false);
}

void NotePage::setActive(bool active)
{
    if (active)
        return;
    // Focus left inside the page would keep receiving keys. Dropping it also commits a title being
    // edited, because the field sees a FocusOut.
    QWidget* focused = QApplication::focusWidget();
    if (focused && isAncestorOf(focused))
        focused->clearFocus();
}

bool NotePage::dirty() const
{
    return m_editor->toPlainText() != m_storedBody;
}

QString NotePage::statusText() const
{
    const QString body = m_editor->toPlainText();
    const bool isDirty = body != m_storedBody;
    QString save;
    // m_storedBody moves ahead before a write has landed, so equal texts alone do not mean saved.
    // The count of pending writes covers that gap.
    if (isDirty || m_writesPending > 0)
        save = tx(u"Saving…", u"正在保存…");
    else if (m_services.notes && m_services.notes->writeFailed(m_noteId))
        // Not on this device, so neither synced nor waiting to be.
        return tx(u"Not saved", u"未保存");
    else
        save = tx(u"Saved", u"已保存");
    const bool syncs = m_services.sync && m_services.sync->syncs(protocol::SyncCategory::notes);
    const QString place = noteSyncPlace(
        syncs, held(), Note::fits(body), isDirty, m_services.sync && m_services.sync->upToDate());
    return save + tx(u" · ", u" · ") + place;
}

void NotePage::onBodyChanged()
{
    const QString text = m_editor->toPlainText();
    // Qt also sends textChanged when only formatting changes; without this test that would restart
    // the save timer.
    if (text == m_seenBody)
        return;
    m_seenBody = text;
    // Restarting on each change saves after a pause in typing. Typing back to the stored text
    // leaves the timer stopped, as there is nothing to save.
    m_saveTimer.stop();
    if (text != m_storedBody)
        m_saveTimer.start();
    // Rendering a long text at every key would slow typing, so its preview waits for a pause and
    // shows the earlier text until then.
    if (text.size() > kLivePreviewLimit) {
        m_previewTimer.start();
    } else {
        m_previewTimer.stop();
        m_previewText = text;
    }
    refresh();
}

void NotePage::saveBody()
{
    m_saveTimer.stop();
    NoteStore* store = m_services.notes;
    // A note the store no longer has is not written, so a late timer cannot bring back a deleted
    // one.
    if (!store || !store->byId(m_noteId))
        return;
    const QString text = m_editor->toPlainText();
    if (text != m_storedBody) {
        // Set before the call: should the store announce the change while still inside saveBody(),
        // onStoreChanged() finds the bodies equal and does not take the page's own write for a
        // foreign edit.
        m_storedBody = text;
        auto write = store->saveBody(m_noteId, text);
        track(std::move(write));
        markChanged();
    } else if (store->writeFailed(m_noteId)) {
        auto write = store->rewrite(m_noteId);
        track(std::move(write));
    }
    refresh();
}

void NotePage::commitTitle()
{
    NoteStore* store = m_services.notes;
    const auto note = store ? store->byId(m_noteId) : std::nullopt;
    // Only what the user typed: a longer title from elsewhere, cut to fit the field, is kept.
    if (!note || !m_title->isModified())
        return;
    // Cleared before anything else, so a FocusOut followed by a flush does not rename twice.
    // load() and onStoreChanged() clear it too, through setText().
    m_title->setModified(false);
    const QString title = m_title->text().trimmed();
    // A title cannot be emptied: the field goes back to the stored one.
    if (title.isEmpty()) {
        m_title->setText(note->title);
        return;
    }
    if (title != note->title) {
        auto write = store->rename(m_noteId, title);
        track(std::move(write));
        markChanged();
    }
}

// Both halves test for themselves whether there is something to write, so this may be called at
// any time and repeatedly.
void NotePage::flush()
{
    commitTitle();
    saveBody();
}

void NotePage::editTitle()
{
    m_title->setFocus(Qt::OtherFocusReason);
    m_title->selectAll();
}

QCoro::Task<void> NotePage::track(QCoro::Task<void> write)
{
    // The page may be destroyed while the write runs, so members are reached through this pointer
    // after the wait. The window is held separately, so that a failure is still told when only the
    // page has closed.
    QPointer<NotePage> self(this);
    QPointer<QWidget> context(window());
    // A count, not a flag, because writes overlap: a flush that changes both title and body has
    // two under way, and the status must show saving until the second ends.
    ++m_writesPending;
    refresh();
    std::exception_ptr failure;
    try {
        co_await std::move(write);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        --self->m_writesPending;
        self->refresh();
    }
    if (failure && context)
        showNoteNotice(context, failureNotice(failure));
}

void NotePage::markChanged()
{
    if (m_services.sync)
        m_services.sync->markChanged();
}

void NotePage::saveOnTheWayOut(const QString& id)
{
    m_saveTimer.stop();
    if (!m_editor)
        return;
    const QString text = m_editor->toPlainText();
    QPointer<NoteStore> store = m_services.notes;
    if (text == m_storedBody || !store)
        return;
    QPointer<SyncController> sync = m_services.sync;
    // A page that is its own window is what is going away, so it cannot show a failure; the empty
    // pointer makes reportWrite() skip the message.
    QPointer<QWidget> context(window() != this ? window() : nullptr);
    // Queued, so the store is not called, and cannot signal back, while the page is being
    // destroyed or is switching notes. The lambda holds copies and no pointer to the page. With
    // the store as context, the call is dropped if the store is destroyed first.
    QTimer::singleShot(0, store, [store, sync, context, id, text] {
        // The note may have been deleted between queueing and running.
        if (!store || !store->byId(id))
            return;
        auto write = store->saveBody(id, text);
        reportWrite(context, std::move(write));
        if (sync)
            sync->markChanged();
    });
}

// The incoming version becomes the copy, while the text being typed stays in the editor under the
// note's own id.
void NotePage::keepConflictedCopy(const Note& incoming)
{
    QPointer<NoteStore> store = m_services.notes;
    if (!store)
        return;
    const QString title
        = titleWithSuffix(incoming.title, tx(u" (conflicted copy)", u"(冲突的副本)"));
    QPointer<QWidget> context(window());
    const QString folder = incoming.folder;
    const QString body = incoming.body;
    // Runs after the store's current signal has been handled, so adding a note does not change the
    // store in the middle of it. The reference to the incoming note may have ended by then, hence
    // the copied strings.
    QTimer::singleShot(0, store, [store, context, folder, title, body] {
        if (!store)
            return;
        addCopy(context, store, folder, title, body);
    });
}

void NotePage::onRemovedElsewhere(const std::vector<Note>& gone)
{
    const auto it = std::find_if(
        gone.begin(), gone.end(), [this](const Note& note) { return note.id == m_noteId; });
    if (it == gone.end())
        return;
    const Note& note = *it;
    const QString text = m_editor->toPlainText();
    const QString typedTitle = m_title->isModified() ? m_title->text().trimmed() : QString();
    // An emptied title, or one equal to the stored title, does not count as typed.
    const bool titleTyped = !typedTitle.isEmpty() && typedTitle != note.title;
    if (text == m_storedBody && !titleTyped)
        return;
    // The note is gone; what only this page holds becomes a note of its own.
    m_saveTimer.stop();
    // Marks the text as dealt with. The later routes, a timer or the page closing, then find
    // nothing unsaved and do not keep it a second time.
    m_storedBody = text;
    m_title->setModified(false);
    // With "Deploy" retitled to "Deploy 2" but not committed, the copy is called "Deploy 2
    // (copy)", while the notice names the deleted note by its stored title, "Deploy".
    const QString shownTitle = titleTyped ? typedTitle : note.title;
    const QString title = titleWithSuffix(shownTitle, tx(u" (copy)", u"(副本)"));
    const QString notice = tx(u"\"", u"“") + note.title
        + tx(u"\" was deleted elsewhere. What you had not saved is kept as \"",
            u"”已在别处删除。还没保存的内容另存为“")
        + title + tx(u"\".", u"”。");
    QPointer<NoteStore> store = m_services.notes;
    QPointer<QWidget> context(window() != this ? window() : nullptr);
    const QString folder = note.folder;
    // After the reload that found the note gone has replaced the list.
    QTimer::singleShot(0, store, [store, context, folder, title, text, notice] {
        if (store)
            addCopy(context, store, folder, title, text, notice);
    });
}

void NotePage::onStoreChanged()
{
    NoteStore* store = m_services.notes;
    const auto note = store ? store->byId(m_noteId) : std::nullopt;
    // The editor keeps its text when the note is gone; onRemovedElsewhere() decides what becomes
    // of it.
    if (!note) {
        refresh();
        return;
    }
    if (note->body != m_storedBody) {
        const QString text = m_editor->toPlainText();
        // Has to be worked out against the old stored body, before the next line replaces it.
        const bool wasDirty = text != m_storedBody;
        m_storedBody = note->body;
        if (wasDirty) {
            // If both sides arrived at the same text there is no conflict and no copy. Otherwise
            // the timer makes sure the typed version is still written over the incoming one.
            if (note->body != text) {
                keepConflictedCopy(*note);
                if (!m_saveTimer.isActive())
                    m_saveTimer.start();
            }
        } else {
            QTextCursor cursor = m_editor->textCursor();
            const int position = cursor.isNull() ? 0 : cursor.position();
            // Set before the editor is filled, so that onBodyChanged() ignores the change.
            m_seenBody = note->body;
            m_previewText = note->body;
            m_previewTimer.stop();
            m_editor->setPlainText(note->body);
            QTextCursor moved = m_editor->textCursor();
            // Replacing the text moves the cursor to the start, so it is put back, held within the
            // new length: position 120 in a body now 80 long becomes 80.
            moved.setPosition(std::clamp(position, 0, int(note->body.size())));
            m_editor->setTextCursor(moved);
        }
    }
    // A title being edited is left alone; elsewhere the store's wins.
    if (!m_title->hasFocus() && m_title->text() != note->title)
        m_title->setText(note->title);
    refresh();
}

void NotePage::showMode(NoteMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    // The find bar searches the editor, which preview hides.
    if (mode == NoteMode::preview)
        setFindOpen(false);
    // A switch brings the preview up to date at once, so a pending delayed update is no longer
    // needed.
    m_previewTimer.stop();
    m_previewText = m_editor->toPlainText();
    m_modeSwitch->setValue(int(mode));
    applyMode();
    refresh();
}

void NotePage::applyMode()
{
    m_editor->setVisible(m_mode != NoteMode::preview);
    m_splitDivider->setVisible(m_mode == NoteMode::split);
    m_previewStack->setVisible(m_mode != NoteMode::edit);
}

void NotePage::setFindOpen(bool open)
{
    if (open == m_findOpen)
        return;
    m_findOpen = open;
    m_escape->setEnabled(open);
    if (open) {
        // Searching needs the editor in view, so preview gives way to the split view.
        if (m_mode == NoteMode::preview)
            showMode(NoteMode::split);
        m_findBar = new FindBar(m_find, QStringLiteral("note"), this);
        m_findDivider = new Divider(Qt::Horizontal, this);
        // The position is looked up because the banner shifts it: the split is at index 2 without
        // a banner and at 3 with one.
        const int at = m_column->indexOf(m_split);
        m_column->insertWidget(at, m_findBar);
        m_column->insertWidget(at + 1, m_findDivider);
        m_findBar->show();
        m_find->focus();
    } else {
        // Deleting a widget also takes it out of the layout. The pointers are cleared because the
        // bar is built anew at the next opening.
        delete m_findBar;
        delete m_findDivider;
        m_findBar = nullptr;
        m_findDivider = nullptr;
        m_editor->setFocus();
    }
}

void NotePage::openMore()
{
    runMoreMenu(this, m_more, m_services);
}

NoteHeld NotePage::held() const
{
    if (!m_services.sync)
        return NoteHeld::none;
    const auto reason = m_services.sync->heldReason(QStringLiteral("notes.item.") + m_noteId);
    // One reason from sync becomes two messages: the space is full altogether, or there is some
    // left but too little for this note.
    if (reason == protocol::SyncHeldReason::storageFull)
        return m_services.sync->spaceFull() ? NoteHeld::storageFull : NoteHeld::noRoom;
    if (reason == protocol::SyncHeldReason::tooLarge)
        return NoteHeld::tooLarge;
    return NoteHeld::none;
}

// Brings status, banner and preview in line with the current state without touching the editor's
// text, so it can be called after any change without starting another.
void NotePage::refresh()
{
    const QString body = m_editor->toPlainText();
    m_status->setText(statusText());
    // The text itself too long, or under the limit as typed but over it once packed for sync.
    QString banner;
    // The shift turns bytes into megabytes: 1,048,576 >> 20 is 1.
    if (!Note::fits(body))
        banner = tx(u"The text is over ", u"正文超过了 ")
            + QString::number(Note::kMaxBodyBytes >> 20) + tx(u" MB", u" MB")
            + tx(u", so this note will not sync and stays on this device. Split it into two notes "
                 u"to sync it.",
                u",这篇笔记不会同步,只保存在本机。拆成两篇就能同步。");
    else if (held() == NoteHeld::tooLarge)
        banner = tx(u"In the form it syncs in, this note is over the limit for a single record, "
                    u"so it will not sync and stays on this device. Split it into two notes to "
                    u"sync it.",
            u"这篇笔记转换成同步格式后超过了单条记录的上限,不会同步,"
            u"只保存在本机。拆成两篇就能同步。");
    // Refreshing happens at every change of the text, so the banner is rebuilt only when its
    // wording changes.
    if (banner != m_bannerText) {
        m_bannerText = banner;
        delete m_banner;
        m_banner = nullptr;
        if (!banner.isEmpty()) {
            m_banner = new AppBanner(banner, AppTone::warning, AppIcons::alert, nullptr, this);
            m_banner->setObjectName(QStringLiteral("note.too-large"));
            m_column->insertWidget(2, m_banner);
        }
    }
    // Nothing is rendered while the preview is hidden; showMode() refreshes when it comes into
    // view.
    if (m_mode != NoteMode::edit) {
        const bool blank = m_previewText.trimmed().isEmpty();
        m_previewStack->setCurrentIndex(blank ? 1 : 0);
        if (!blank)
            m_preview->setMarkdownText(m_previewText);
    }
    // The tag gives way first as the header narrows: at 560 pixels the status still shows and the
    // tag does not. resizeEvent() repeats both limits, so they have to change together.
    const int width = m_header->width();
    m_tag->setVisible(width >= 620);
    m_status->setVisible(width >= 520);
}

bool NotePage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_title && event->type() == QEvent::FocusOut)
        commitTitle();
    // The event is passed on, as the field still needs its own FocusOut.
    return QWidget::eventFilter(watched, event);
}

void NotePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int width = event ? this->width() : 0;
    m_tag->setVisible(width >= 620);
    m_status->setVisible(width >= 520);
}

void NotePage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // applyLook() works on the widgets of build(), hence the test for the editor.
    if (event->type() == QEvent::PaletteChange && m_editor)
        applyLook();
}

void NotePage::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), kitPalette().background());
}

} // namespace tarnwick
