/*
 * Shows the folder of a FileSession as a list, with navigation and action buttons above it and a
 * transfer panel beside or below it. The session holds the listing, selection and clipboard; the
 * pane keeps view state such as the sort, the keyboard's row and the range anchor. Input becomes
 * calls on the session or on m_actions, and the session's changed signal leads through schedule
 * and a zero-delay timer to refreshNow, which redraws from the session. Row numbers count only
 * against the order updateOrder last stored. Menus and the path box wait in coroutines, so each
 * checks afterwards that the pane still exists.
 */
#include "files_pane.h"

#include "files/file_session.h"
#include "files/files_view_kit.h"
#include "files/path_field.h"
#include "files/remote_path.h"
#include "files/transfer_panel.h"
#include "l10n/localization.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/copy_with_toast.h"
#include "widgets/dialogs.h"
#include "widgets/empty_state.h"
#include "widgets/kit_theme.h"
#include "widgets/outside_press_watch.h"
#include "widgets/progress_ring.h"
#include "widgets/flow_layout.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QResizeEvent>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

using protocol::FileEntry;

namespace {

constexpr AppIcon kHomeIcon {0xE0F5};
constexpr AppIcon kRefreshIcon {0xE145};
constexpr AppIcon kDownloadIcon {0xE0B2};
constexpr AppIcon kShownIcon {0xE0BA};
constexpr AppIcon kHiddenIcon {0xE0BB};
constexpr AppIcon kTransfersIcon {0xE37D};

// The values rowMenu's menu can return. The switch there handles each of them and has no default,
// so a new value needs its own case.
enum class RowAction {
    open,
    edit,
    download,
    rename,
    permissions,
    copy,
    cut,
    compress,
    extract,
    remove
};
// The values blankMenu's menu can return, matched one for one by the switch at its end.
enum class BlankAction {
    newFile,
    newFolder,
    paste,
    uploadFiles,
    uploadFolder,
    fromStation,
    selectAll,
    refresh,
    toggleHidden,
    copyPath,
    openInTerminal
};
enum class UploadChoice { files, folder };
enum class NewChoice { file, folder };

// Builds a text button for the two bars. The accessible name is set once, here, so when refreshNow
// later adds a running count to the text of m_transfers, the accessible name stays the plain word.
AppButton* barButton(const QString& text, const char* key, QWidget* parent,
    std::optional<AppIcon> icon = std::nullopt)
{
    auto* b = new AppButton(AppButton::Kind::outlined, text, parent);
    b->setLeadingIcon(icon);
    if (key)
        b->setObjectName(QLatin1String(key));
    b->setAccessibleName(text);
    return b;
}

} // namespace

// Builds the whole widget tree first, then connects the session, then draws once. A missing
// station is replaced by nullStationPort(), so m_station is filled in before m_actions receives
// it.
FilesPane::FilesPane(FileSession* session, FilePickers pickers,
    std::shared_ptr<FileStationPort> station, OpenInTerminal onOpenInTerminal, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
    , m_pickers(pickers)
    , m_station(station ? station : nullStationPort())
    , m_onOpenInTerminal(std::move(onOpenInTerminal))
    , m_actions(this, session, std::move(pickers), m_station)
{
    setObjectName(QStringLiteral("files"));
    setAcceptDrops(true);
    m_clock.start();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_ready = new QWidget(this);
    // Has to run before the stack is filled below, because buildReady also creates m_listArea and
    // m_list, and the stack takes m_listArea as its third page.
    buildReady();
    column->addWidget(m_ready);

    // The list area and the transfer panel: side by side in a wide pane, the panel under the
    // list in a narrow one (placeTransfers turns the row into a column).
    m_content = new QWidget(this);
    m_contentRow = new QBoxLayout(QBoxLayout::LeftToRight, m_content);
    m_contentRow->setContentsMargins(0, 0, 0, 0);
    m_contentRow->setSpacing(0);
    m_stackHolder = new QWidget(m_content);
    m_stack = new QStackedLayout(m_stackHolder);

    m_connecting = centredProgressRing(QStringLiteral("files.connecting"),
        tx(u"Connecting…", u"正在连接…"), tx(u"Connecting…", u"正在连接…"), m_stackHolder);
    m_stack->addWidget(m_connecting);

    // Starts as an empty page with only a layout; showFailure fills it when there is a reason to
    // show.
    m_failed = new QWidget(m_stackHolder);
    new QVBoxLayout(m_failed);
    m_failed->layout()->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_failed);
    m_stack->addWidget(m_listArea);
    m_contentRow->addWidget(m_stackHolder, 1);
    // Two rules are made but at most one shows at a time: placeTransfers picks the vertical one
    // when the panel is beside the list and the horizontal one when it is below.
    m_panelDivider = divider(Qt::Vertical, m_content);
    m_contentRow->addWidget(m_panelDivider);
    m_panelRule = divider(Qt::Horizontal, m_content);
    m_contentRow->addWidget(m_panelRule);
    m_panel = new TransferPanel(session, m_content);
    m_contentRow->addWidget(m_panel);
    column->addWidget(m_content, 1);
    // The panel's share of a narrow pane follows the room the bars and the notice leave.
    m_content->installEventFilter(this);

    // Single shot with no delay: the timer fires once control is back in the event loop, so ten
    // changed signals sent in a row cost one refreshNow, not ten.
    m_tick.setSingleShot(true);
    m_tick.setInterval(0);
    connect(&m_tick, &QTimer::timeout, this, &FilesPane::refreshNow);
    if (session) {
        // Connected before ensureStarted, so that a change signalled while the session starts
        // already schedules a refresh.
        connect(session, &FileSession::changed, this, &FilesPane::schedule);
        session->ensureStarted();
    }
    bindKeys();
    // Draws straight away instead of waiting for the timer, and stops the timer if starting the
    // session has set it.
    refreshNow();
}

// Creates the navigation row, the action row and the banner holder inside m_ready, which
// refreshNow shows only in the ready status. The list area is made here too but is a child of the
// pane at first; the constructor then moves it into the stack, so it does not hide with the bars.
void FilesPane::buildReady()
{
    auto* column = new QVBoxLayout(m_ready);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* nav = new QWidget(m_ready);
    auto* navRow = new QHBoxLayout(nav);
    navRow->setContentsMargins(12, 8, 12, 0);
    navRow->setSpacing(4);
    m_upButton = new AppIconButton(files_icons::up, 16, tx(u"Up one level", u"上一级"), nav);
    m_upButton->setObjectName(QStringLiteral("files.up"));
    auto* home = new AppIconButton(kHomeIcon, 16, tx(u"Home folder", u"主目录"), nav);
    home->setObjectName(QStringLiteral("files.home"));
    m_refreshButton = new AppIconButton(kRefreshIcon, 16, tx(u"Refresh", u"刷新"), nav);
    m_refreshButton->setObjectName(QStringLiteral("files.refresh"));
    // Icon buttons carry no text, so the tooltip serves as their accessible name, and strong focus
    // lets them be reached with Tab as well as by a click.
    for (auto* b : {m_upButton, home, m_refreshButton}) {
        b->setAccessibleName(b->toolTip());
        b->setFocusPolicy(Qt::StrongFocus);
        navRow->addWidget(b);
    }
    connect(m_upButton, &QAbstractButton::clicked, this, [this] { m_session->up(); });
    connect(home, &QAbstractButton::clicked, this, [this] { m_session->goHome(); });
    connect(m_refreshButton, &QAbstractButton::clicked, this, [this] { m_session->refresh(); });
    navRow->addSpacing(8);
    m_path = new PathField(nav);
    m_path->setObjectName(QStringLiteral("files.path"));
    m_path->setAccessibleName(tx(u"Path", u"路径"));
    m_path->setFont(kitMonoFont(12));
    m_path->setPlaceholderText(tx(
        u"Type a path and press Enter, for example /var/log", u"输入路径后按回车,例如 /var/log"));
    // A press anywhere else lets go of the keyboard, so typing does not go on into the box.
    new OutsidePressWatch(m_path);
    // Sends the box's focus events to eventFilter, which selects the whole path when the box gains
    // focus.
    m_path->installEventFilter(this);
    connect(m_path, &QLineEdit::returnPressed, this, [this] { submitPath(m_path->text()); });
    navRow->addWidget(m_path, 1);
    navRow->addSpacing(8);
    m_hidden = barButton(tx(u"Hidden files", u"隐藏文件"), "files.hidden", nav, kHiddenIcon);
    // The click only flips the session's setting. The pressed look, icon and tooltip are set by
    // refreshNow from the session, so the button cannot drift from the real state. The Transfers
    // button below works the same way.
    connect(m_hidden, &QAbstractButton::clicked, this,
        [this] { m_session->setShowHidden(!m_session->showHidden()); });
    navRow->addWidget(m_hidden);
    navRow->addSpacing(8);
    m_transfers = barButton(tx(u"Transfers", u"传输"), "files.transfers", nav, kTransfersIcon);
    connect(m_transfers, &QAbstractButton::clicked, this,
        [this] { m_session->setShowTransfers(!m_session->showTransfers()); });
    navRow->addWidget(m_transfers);
    column->addWidget(nav);

    auto* bar = new QWidget(m_ready);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 8, 16, 8);
    barRow->setSpacing(0);
    // The buttons keep their widths; a pane too narrow for them all on one line wraps them
    // onto further lines, the count after the last, so that none is out of sight.
    m_actionRow = new QWidget(bar);
    m_actionRow->setObjectName(QStringLiteral("files.actions"));
    auto* actionFlow = new FlowLayout(m_actionRow, 8, 8);
    actionFlow->setContentsMargins(0, 0, 0, 0);
    QWidget* actions = m_actionRow;
    auto* upload = barButton(tx(u"Upload", u"上传"), "files.upload", actions, files_icons::upload);
    connect(upload, &QAbstractButton::clicked, this, [this, upload]() -> QCoro::Task<void> {
        // The lambda's captures live in the connection, which goes away with the button while the
        // menu may still be open. This local lives in the coroutine's own frame and turns null
        // when the pane is destroyed.
        QPointer<FilesPane> self(this);
        std::vector<AppMenuEntry<UploadChoice>> entries {
            AppMenuItem<UploadChoice> {UploadChoice::files, tx(u"Upload files…", u"上传文件…")},
            AppMenuItem<UploadChoice> {
                UploadChoice::folder, tx(u"Upload folder…", u"上传文件夹…")}};
        // The bottom left corner of the button in window coordinates, so the menu opens right
        // under it.
        const QPoint at = upload->mapTo(upload->window(), QPoint(0, upload->height()));
        const auto choice = co_await showAppMenu<UploadChoice>(this, at, entries);
        if (self && choice) // Only the frame's own guard after the wait, never a capture.
            co_await self->m_actions.pickAndUpload(*choice == UploadChoice::folder);
    });
    actionFlow->addWidget(upload);
    auto* fromStation = barButton(
        tx(u"From file station", u"从文件站"), "files.from-station", actions, files_icons::cloud);
    connect(fromStation, &QAbstractButton::clicked, this, [this] { m_actions.fromStation(); });
    actionFlow->addWidget(fromStation);
    auto* create = barButton(tx(u"New", u"新建"), "files.new", actions, files_icons::add);
    connect(create, &QAbstractButton::clicked, this, [this, create]() -> QCoro::Task<void> {
        QPointer<FilesPane> self(this);
        std::vector<AppMenuEntry<NewChoice>> entries {
            AppMenuItem<NewChoice> {NewChoice::file, tx(u"New file", u"新建文件")},
            AppMenuItem<NewChoice> {NewChoice::folder, tx(u"New folder", u"新建文件夹")}};
        const QPoint at = create->mapTo(create->window(), QPoint(0, create->height()));
        const auto choice = co_await showAppMenu<NewChoice>(this, at, entries);
        // Tests the guard first: after the wait the pane may be gone, or the menu may have been
        // closed without a choice.
        if (!self || !choice)
            co_return;
        if (*choice == NewChoice::file)
            co_await self->m_actions.newFile();
        else
            co_await self->m_actions.newFolder();
    });
    actionFlow->addWidget(create);
    m_download = barButton(tx(u"Download…", u"下载…"), "files.download", actions, kDownloadIcon);
    connect(m_download, &QAbstractButton::clicked, this, [this] { m_actions.download(); });
    actionFlow->addWidget(m_download);
    m_toStation = barButton(tx(u"Save to file station", u"保存到文件站"), "files.to-station",
        actions, files_icons::cloud);
    connect(m_toStation, &QAbstractButton::clicked, this, [this] { m_actions.toStation(); });
    actionFlow->addWidget(m_toStation);
    m_rename = barButton(tx(u"Rename", u"重命名"), "files.rename", actions);
    connect(m_rename, &QAbstractButton::clicked, this, [this] { m_actions.renameSelected(); });
    actionFlow->addWidget(m_rename);
    m_delete = barButton(tx(u"Delete", u"删除"), "files.delete", actions);
    connect(m_delete, &QAbstractButton::clicked, this, [this] { m_actions.deleteSelected(); });
    actionFlow->addWidget(m_delete);
    barRow->addWidget(m_actionRow, 1);
    // A child of the action row, not of the bar, so the flow layout wraps it together with the
    // buttons.
    m_count = plainLabel({}, kitSmallBodyFont(), &AppPalette::textSecondary, m_actionRow);
    m_count->setObjectName(QStringLiteral("files.count"));
    // Level with the buttons, 12 after the last of them.
    m_count->setFixedHeight(upload->sizeHint().height());
    // The flow layout's spacing of 8 and this left margin of 4 add up to the 12.
    m_count->setContentsMargins(4, 0, 0, 0);
    actionFlow->addWidget(m_count);
    column->addWidget(bar);
    column->addWidget(divider(Qt::Horizontal, m_ready));
    m_bannerHolder = new QWidget(m_ready);
    auto* bannerColumn = new QVBoxLayout(m_bannerHolder);
    bannerColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_bannerHolder);

    m_listArea = new QWidget(this);
    auto* listColumn = new QVBoxLayout(m_listArea);
    listColumn->setContentsMargins(0, 0, 0, 0);
    m_list = new FilesList(m_listArea);
    listColumn->addWidget(m_list);
    // The time of the press is taken from m_clock here and handed to tap, which compares it with
    // the previous press to recognise a double click.
    connect(m_list, &FilesList::rowPressed, this,
        [this](const FileEntry& e, Qt::KeyboardModifiers m) { tap(e, m, m_clock.elapsed()); });
    connect(m_list, &FilesList::rowMenu, this,
        [this](const FileEntry& e, QPoint at) { rowMenu(e, at); });
    // A press on the empty part of the list drops the selection but leaves m_current and m_anchor,
    // so arrow keys and Shift ranges go on from where they were.
    connect(m_list, &FilesList::blankPressed, this, [this] {
        m_list->setFocus();
        m_session->clearSelection();
    });
    connect(m_list, &FilesList::blankMenu, this, [this](QPoint at) { blankMenu(at); });
    connect(m_list, &FilesList::sortRequested, this, &FilesPane::sortBy);
}

// The filter sits on the rows widget alone. Key presses in the path box never reach listKey, so
// Ctrl+A or Delete there keeps its text editing meaning.
void FilesPane::bindKeys()
{
    m_list->rows()->installEventFilter(this);
}

// Handles one key press for the list and returns true when the key is used up. False lets
// eventFilter pass the event on to the rows widget, as with a plain A, C, X or V.
bool FilesPane::listKey(QKeyEvent* event)
{
    // Ctrl and Meta count alike as the command key. Shift and Alt are masked out here; moveKey
    // reads Shift from the event itself.
    const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    const bool command = mods != 0;
    switch (event->key()) {
    case Qt::Key_A:
        if (!command)
            return false;
        m_session->selectAll();
        return true;
    case Qt::Key_C:
        if (!command)
            return false;
        m_session->copySelection();
        return true;
    case Qt::Key_X:
        if (!command)
            return false;
        m_session->copySelection(true);
        return true;
    case Qt::Key_V:
        if (!command)
            return false;
        m_actions.pasteHere();
        return true;
    case Qt::Key_Escape:
        m_session->clearSelection();
        return true;
    case Qt::Key_Delete:
        m_actions.deleteSelected();
        return true;
    // Backspace deletes only together with Ctrl or Meta, while the Delete key above needs no
    // modifier.
    case Qt::Key_Backspace:
        if (!command)
            return false;
        m_actions.deleteSelected();
        return true;
    case Qt::Key_F2:
        m_actions.renameSelected();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Opens only when exactly one entry is selected. With none or several nothing opens, but
        // the key is still used up.
        const auto selected = m_session->selectedEntries();
        if (selected.size() == 1)
            openEntry(selected.front());
        return true;
    }
    // Ctrl+Space toggles the keyboard's row, which Ctrl with an arrow key can move without
    // selecting. The row then becomes the anchor for the next Shift range.
    case Qt::Key_Space:
        if (!command || !m_current)
            return false;
        m_session->toggle(*m_current);
        m_anchor = m_current;
        return true;
    default:
        return moveKey(event);
    }
}

// Moves the keyboard's row with Up, Down, Home and End. Plain keys select the new row and make it
// the anchor, Shift selects from the anchor to it, and Ctrl or Meta moves the row and leaves the
// selection alone.
bool FilesPane::moveKey(QKeyEvent* event)
{
    const int key = event->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home && key != Qt::Key_End)
        return false;
    // A waiting refresh means the rows may be older than the session's listing. They are brought
    // up to date first, so that the row numbers below match what the session holds.
    if (m_tick.isActive())
        refreshNow();
    const int count = m_list->rowCount();
    if (count == 0)
        return true;
    // A negative row stands for no current row, or for one whose name is no longer shown, for
    // example after its file was deleted or hidden.
    const int at = m_current ? m_list->rowOf(*m_current) : -1;
    int target = 0;
    if (key == Qt::Key_Home)
        target = 0;
    else if (key == Qt::Key_End)
        target = count - 1;
    else if (at < 0)
        target = key == Qt::Key_Down ? 0 : count - 1; // Nothing yet: from an end.
    else if (key == Qt::Key_Down)
        target = std::min(at + 1, count - 1);
    else
        target = std::max(at - 1, 0);
    const std::string name = m_list->entryAt(target).name;
    m_current = name;
    const auto mods = event->modifiers();
    if (mods & Qt::ShiftModifier) {
        // The anchor is not moved, so further Shift steps grow or shrink the same range. Without
        // an anchor the range is just the new row.
        selectBetween(m_anchor.value_or(name), name);
    } else if (!(mods & (Qt::ControlModifier | Qt::MetaModifier))) {
        m_anchor = name;
        m_session->select(name);
    }
    refreshNow(); // The keyboard's row moves even where the selection stays.
    return true;
}

// Works the rows out afresh from the session instead of reading m_order, so the result is current
// even while a refresh is waiting. It copies every shown entry and sorts on each call.
std::vector<FileEntry> FilesPane::shownEntries() const
{
    if (!m_session)
        return {};
    const auto& listing = m_session->listing();
    std::vector<FileEntry> shown;
    for (const uint32_t i : sortedOrder(
             listing, *m_session->sharedOrder(), m_sortKey, m_ascending, m_session->showHidden()))
        shown.push_back(listing[i]);
    return shown;
}

// Brings m_order up to date and sorts only when it must. It compares the shared lists and settings
// kept from last time with the present ones, so a refresh caused by, say, a new selection does not
// sort again.
void FilesPane::updateOrder()
{
    const auto& listing = m_session->sharedListing();
    const auto& byName = m_session->sharedOrder();
    const auto& names = m_session->listingNames();
    const bool withHidden = m_session->showHidden();
    // By name with every entry the rows are the session's own order.
    if (withHidden && m_sortKey == SortKey::name && m_ascending) {
        // The session's order is given twice on purpose: as byName, which later calls compare
        // against, and as rows, which the list draws. Nothing is sorted or copied.
        m_order = {listing, names, byName, withHidden, m_sortKey, m_ascending, byName};
        return;
    }
    // By name the order rests on the names and where they stand, which stayed while the
    // session's order did; by size or time it rests on the listing too.
    if (m_order.withHidden == withHidden && m_order.key == m_sortKey
        && m_order.ascending == m_ascending && m_order.byName == byName
        && (m_order.listing == listing || m_sortKey == SortKey::name)) {
        // The rows are kept but the listing is replaced, so that a new size or time is drawn.
        // Example: sorted by name descending, a refresh that changes only a file's size ends here;
        // sorted by size, it falls through and sorts again.
        m_order.listing = listing;
        return;
    }
    m_order = {listing, names, byName, withHidden, m_sortKey, m_ascending,
        std::make_shared<const std::vector<uint32_t>>(
            sortedOrder(*listing, *byName, m_sortKey, m_ascending, withHidden))};
}

// Selects the rows from one name to the other in the order shown. When either name has no row, or
// the session's names have changed since m_order was made, row numbers cannot be relied on and
// only the target is selected.
void FilesPane::selectBetween(const std::string& from, const std::string& to)
{
    const int a = m_list->rowOf(from);
    const int b = m_list->rowOf(to);
    // The rows are those of the session's listing as refreshNow last showed it.
    if (a < 0 || b < 0 || m_order.names != m_session->listingNames()) {
        m_session->select(to);
        return;
    }
    // The two rows are passed as they come, not put in order: an anchor on row 5 and a target on
    // row 2 give 5 and 2. Both are known to be at least 0 here, so the casts to an unsigned type
    // keep their values.
    m_session->selectRows(m_order.rows.get(), size_t(a), size_t(b));
}

// Asking for the current key again reverses the order, and a new key starts ascending. From name,
// asking for size twice gives size ascending, then size descending.
void FilesPane::sortBy(SortKey key)
{
    if (key == m_sortKey)
        m_ascending = !m_ascending;
    else {
        m_sortKey = key;
        m_ascending = true;
    }
    refreshNow();
}

// Handles a press on a row. Shift selects a range from the anchor, Ctrl or Meta toggles the row, a
// second quick press on the same name opens it, and anything else selects it alone. Modifiers are
// tested before the double press, so a modified press never opens an entry.
void FilesPane::tap(const FileEntry& entry, Qt::KeyboardModifiers modifiers, qint64 msecs)
{
    m_list->setFocus();
    // The same name must be pressed again within kDoubleClickMs, with the limit itself included.
    // Names are compared, not row numbers, so a list that reorders between two presses does not
    // open a different file.
    const bool twice
        = m_lastTapName == entry.name && m_lastTapAt && msecs - *m_lastTapAt <= kDoubleClickMs;
    m_lastTapName = entry.name;
    m_lastTapAt = msecs;
    m_current = entry.name;
    if (modifiers & Qt::ShiftModifier) {
        // The range runs over the rows as they are shown, whatever the sort.
        if (m_tick.isActive())
            refreshNow();
        // m_anchor stays where it is, so a second Shift press measures its range from the same
        // starting row.
        selectBetween(m_anchor.value_or(entry.name), entry.name);
        schedule(); // The keyboard's row moves even where the selection stays.
        return;
    }
    // m_current has changed, which the session knows nothing about, so the redraw is asked for
    // here and does not depend on a changed signal.
    schedule();
    m_anchor = entry.name;
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) {
        m_session->toggle(entry.name);
    } else if (twice) {
        // Forgets the time so that a third quick press counts as a first one. Presses at 0, 200
        // and 400 ms, if within the limit, select, open and select.
        m_lastTapAt.reset();
        openEntry(entry);
    } else {
        m_session->select(entry.name);
    }
}

void FilesPane::openEntry(const FileEntry& entry)
{
    if (entry.isDir)
        m_session->load(joinRemote(m_session->path(), entry.name));
    else
        m_actions.editFile(entry);
}

// Goes to the path typed in the box. The text is taken by value because the coroutine uses it
// after the wait. Blank input only returns the focus to the list; a failure shows the session's
// reason and leaves the typed text in the box to be corrected.
QCoro::Task<void> FilesPane::submitPath(QString text)
{
    QPointer<FilesPane> self(this);
    const QString typed = text.trimmed();
    if (typed.isEmpty()) {
        m_list->setFocus();
        co_return;
    }
    auto session = m_session;
    const auto error = co_await session->go(typed);
    if (!self)
        co_return;
    if (!error) {
        // Forgetting the shown path makes syncPath write the box again even if the session's path
        // did not change. Typing the current folder with spaces around it, for example, would
        // otherwise leave the spaces standing.
        m_shownPath.clear();
        syncPath();
        m_list->setFocus();
        co_return;
    }
    co_await showMessageDialog(
        this, tx(u"Cannot open ", u"无法打开 ") + typed, QString::fromStdString(*error));
    if (self)
        m_path->setFocus();
}

// Asks for a redraw soon. A timer already running is left alone, so repeated calls share one
// refresh.
void FilesPane::schedule()
{
    if (!m_tick.isActive())
        m_tick.start();
}

// Writes the session's path into the box only when that path has changed since it was last
// written. A refresh during typing therefore does not wipe out a half-typed path.
void FilesPane::syncPath()
{
    if (!m_session || m_session->path() == m_shownPath)
        return;
    m_shownPath = m_session->path();
    const QString shown = QString::fromStdString(m_shownPath);
    if (m_path->text() != shown)
        m_path->setText(shown);
}

// Redraws the pane from the session's state. It may be called directly when the rows are needed at
// once; stopping the timer first drops a waiting refresh that this call makes needless.
void FilesPane::refreshNow()
{
    m_tick.stop();
    if (!m_session)
        return;
    FileSession& s = *m_session;
    const FilesStatus status = s.status();
    m_ready->setVisible(status == FilesStatus::ready);
    m_stack->setCurrentWidget(status == FilesStatus::connecting ? m_connecting
            : status == FilesStatus::failed                     ? m_failed
                                                                : m_listArea);
    if (status == FilesStatus::failed)
        showFailure(QString::fromStdString(s.failure().value_or("")));
    syncPath();

    m_upButton->setEnabled(!s.atRoot());
    m_refreshButton->setEnabled(!s.loading());
    m_hidden->setToggle(s.showHidden()); // Drawn pressed while on.
    m_hidden->setLeadingIcon(s.showHidden() ? kShownIcon : kHiddenIcon);
    m_hidden->setToolTip(s.showHidden()
            ? tx(u"Hidden files (names starting with a dot) are shown. Click to "
                 u"hide them.",
                u"正在显示以 . 开头的隐藏文件,点击后不再显示")
            : tx(u"Hidden files (names starting with a dot) are not shown. Click "
                 u"to show them.",
                u"没有显示以 . 开头的隐藏文件,点击后显示"));
    const int active = s.activeTransfers();
    const int failed = s.failedTransfers();
    m_transfers->setText(active == 0 ? tx(u"Transfers", u"传输")
                                     : tx(u"Transfers ", u"传输 ") + QString::number(active));
    // Failures take precedence over running transfers in the tooltip, icon and colour, while the
    // button's text counts only the running ones. With 2 active and 1 failed it reads "Transfers
    // 2", with the alert icon and the tooltip "1 transfer failed".
    if (failed >= 1)
        m_transfers->setToolTip(failed == 1 ? tx(u"1 transfer failed", u"有 1 项传输失败")
                                            : tx(u"", u"有 ") + QString::number(failed)
                    + tx(u" transfers failed", u" 项传输失败"));
    else if (active == 0)
        m_transfers->setToolTip(tx(u"Transfers", u"传输列表"));
    else
        m_transfers->setToolTip(active == 1
                ? tx(u"1 transfer in progress", u"1 项正在传输")
                : QString::number(active) + tx(u" transfers in progress", u" 项正在传输"));
    m_transfers->setToggle(s.showTransfers());
    // A failed transfer shows on the button until it is retried or cleared.
    m_transfers->setLeadingIcon(failed >= 1 ? files_icons::alert : kTransfersIcon);
    m_transfers->setIconInk(failed >= 1 ? AppButton::Ink::danger
            : active >= 1               ? AppButton::Ink::accent
                                        : AppButton::Ink::standard);

    // Must come before m_order is read for the item count here and for the view below.
    updateOrder();
    const size_t shown = m_order.size();
    const size_t selected = s.selectedCount();
    m_download->setEnabled(selected > 0);
    m_toStation->setEnabled(selected > 0);
    m_rename->setEnabled(selected == 1);
    m_delete->setEnabled(selected > 0);
    if (selected > 0)
        m_count->setText(tx(u"", u"已选 ") + QString::number(selected) + tx(u" selected", u" 项"));
    else
        m_count->setText(shown == 1
                ? tx(u"1 item", u"共 1 项")
                : tx(u"", u"共 ") + QString::number(shown) + tx(u" items", u" 项"));

    // The banner is rebuilt only when the notice differs from the one shown, so other refreshes
    // leave it and its button in place. A notice that has gone deletes the banner, and the next
    // block then makes no new one.
    if (s.notice() != m_shownNotice) {
        m_shownNotice = s.notice();
        delete m_banner;
        m_banner = nullptr;
    }
    if (s.notice() && !m_banner) {
        auto* dismiss = new AppIconButton(files_icons::close, 14, tx(u"Dismiss", u"关闭提示"));
        dismiss->setObjectName(QStringLiteral("files.notice-dismiss"));
        dismiss->setAccessibleName(dismiss->toolTip());
        // Dismissing goes through the session. Its changed signal only schedules a refresh, so the
        // banner is not deleted while the click on its own button is still being handled.
        connect(dismiss, &QAbstractButton::clicked, this, [this] { m_session->dismissError(); });
        m_banner = new AppBanner(QString::fromStdString(*s.notice()), AppTone::danger,
            files_icons::alert, dismiss, m_bannerHolder);
        m_banner->setObjectName(QStringLiteral("files.notice"));
        m_bannerHolder->layout()->addWidget(m_banner);
    }

    FilesList::View view;
    // Listing, rows and names all come from m_order, not from separate calls on the session,
    // because the row numbers index that very listing.
    view.listing = m_order.listing;
    view.order = m_order.rows;
    view.names = m_order.names;
    view.selection = s.sharedSelection();
    view.current = m_current.value_or(std::string());
    view.sortKey = m_sortKey;
    view.ascending = m_ascending;
    view.loading = s.loading();
    view.dragging = m_dragging;
    m_list->show(view);
    placeTransfers();
}

// Fills the failure page. The same reason again keeps the existing widgets, so the button does not
// lose focus on each refresh. The count test makes sure that the first failure builds the page
// whatever the reason is.
void FilesPane::showFailure(const QString& reason)
{
    if (reason == m_failureShown && m_failed->layout()->count() > 0)
        return;
    m_failureShown = reason;
    // takeAt hands the layout item over to the caller, and deleting the item does not delete its
    // widget, so both are deleted.
    while (QLayoutItem* item = m_failed->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto* reconnect = new AppButton(AppButton::Kind::filled, tx(u"Reconnect", u"重新连接"));
    reconnect->setObjectName(QStringLiteral("files.reconnect"));
    connect(reconnect, &QAbstractButton::clicked, this, [this] {
        if (m_session)
            m_session->start();
    });
    auto* state = new EmptyState(AppIcons::unreachable,
        tx(u"Cannot connect to the server", u"连不上服务器"), reason, reconnect, std::nullopt,
        m_failed);
    state->setObjectName(QStringLiteral("files.failure"));
    m_failed->layout()->addWidget(state);
}

// Shows or hides the transfer panel and puts it beside or below the list by the pane's width.
// Called from each refresh and each resize, so it must give the same result when nothing has
// changed.
void FilesPane::placeTransfers()
{
    const bool on
        = m_session && m_session->showTransfers() && m_session->status() != FilesStatus::connecting;
    const bool beside = width() >= kTransfersBesideFrom;
    // An opening panel shows the queue at once; while open it redraws on its own tick.
    const bool opening = on && m_panel->isHidden();
    m_panel->setVisible(on);
    m_panelDivider->setVisible(on && beside);
    m_panelRule->setVisible(on && !beside);
    m_contentRow->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (on && beside) {
        m_panel->setFixedWidth(kTransferPanelWidth);
        // A fixed size sets both the minimum and the maximum, so the height fixed for the narrow
        // layout has to be released here, just as the other branch releases the width.
        m_panel->setMinimumHeight(0);
        m_panel->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        m_panel->setMinimumWidth(0);
        m_panel->setMaximumWidth(QWIDGETSIZE_MAX);
        if (on)
            m_panel->setFixedHeight(panelHeightBelow(m_content->height()));
    }
    if (opening)
        m_panel->refreshNow();
}

// Height of the panel under the list, for a given height of the content area. With a list needing
// 200 and a panel needing 120, a content height of 601 leaves 600 and gives 300; 351 leaves 350
// and gives 150, so the list keeps its 200; 301 leaves 300, too little for both, and gives 300 *
// 120 / 320 = 112.
int FilesPane::panelHeightBelow(int contentHeight) const
{
    const int room = std::max(0, contentHeight - 1); // Less the rule above the panel.
    const int list = std::max(m_stackHolder->minimumSizeHint().height(),
        m_list->chromeHeight() + kRowsAboveTransfers * FilesList::kRowHeight);
    const int panel = m_panel->minimumSizeHint().height();
    // Too little room for both: each gives way in proportion to what it needs.
    if (room < list + panel)
        return room * panel / std::max(1, list + panel);
    // Half the room, but never less than the panel needs nor so much that the list shows
    // fewer rows than it keeps.
    return std::clamp(room / 2, panel, room - list);
}

void FilesPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeTransfers();
}

// Watches three widgets: the content area for its height, the rows for keys and the path box for
// focus. Only a key that listKey has used is stopped; the other events go on to their widget.
bool FilesPane::eventFilter(QObject* watched, QEvent* event)
{
    // The content area can change height without the pane being resized, for example when a banner
    // appears, and then resizeEvent does not run. Only the narrow layout depends on this height.
    // The new height is taken from the event.
    if (watched == m_content && event->type() == QEvent::Resize && m_panel && !m_panel->isHidden()
        && width() < kTransfersBesideFrom)
        m_panel->setFixedHeight(
            panelHeightBelow(static_cast<QResizeEvent*>(event)->size().height()));
    if (m_list && watched == m_list->rows() && event->type() == QEvent::KeyPress && m_session
        && listKey(static_cast<QKeyEvent*>(event)))
        return true;
    if (watched == m_path && event->type() == QEvent::FocusIn)
        QTimer::singleShot(0, m_path, [path = m_path] { path->selectAll(); });
    return QWidget::eventFilter(watched, event);
}

// Takes a drag only when the session is ready and the data holds URLs. Returning without accepting
// means that Qt sends this widget no drop for it.
void FilesPane::dragEnterEvent(QDragEnterEvent* event)
{
    if (!m_session || m_session->status() != FilesStatus::ready || !event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    m_dragging = true;
    refreshNow();
}

void FilesPane::dragLeaveEvent(QDragLeaveEvent*)
{
    m_dragging = false;
    refreshNow();
}

void FilesPane::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event after a drop, so the dragging mark is cleared here as well as in
    // dragLeaveEvent.
    m_dragging = false;
    QStringList paths;
    // URLs that do not name a local file, such as web links, are left out of the upload list.
    for (const auto& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    event->acceptProposedAction();
    refreshNow();
    m_actions.uploadPaths(paths);
}

// Shows the menu for a row and carries out the choice. The entry is taken by value because the
// coroutine still needs it after the menu closes, when the listing it came from may have been
// replaced.
QCoro::Task<void> FilesPane::rowMenu(FileEntry entry, QPoint at)
{
    QPointer<FilesPane> self(this);
    m_list->setFocus();
    // A row outside the selection becomes the selection. A row inside it leaves the selection as
    // it is, so the menu covers every selected entry: with 3 selected there is no Open, Edit,
    // Rename or Extract, and the last item reads "Delete 3 items".
    if (!m_session->isSelected(entry.name)) {
        m_anchor = entry.name;
        m_current = entry.name;
        m_session->select(entry.name);
    }
    const int count = int(m_session->selectedCount());
    const bool single = count == 1;
    const QString ctrl = QStringLiteral("Ctrl+");
    std::vector<AppMenuEntry<RowAction>> items;
    if (single && entry.isDir)
        items.push_back(AppMenuItem<RowAction> {RowAction::open, tx(u"Open", u"打开")});
    if (single && !entry.isDir)
        items.push_back(AppMenuItem<RowAction> {RowAction::edit, tx(u"Edit", u"编辑")});
    items.push_back(AppMenuItem<RowAction> {RowAction::download, tx(u"Download…", u"下载…")});
    if (single)
        items.push_back(AppMenuItem<RowAction> {RowAction::rename, tx(u"Rename", u"重命名")});
    items.push_back(AppMenuItem<RowAction> {RowAction::permissions, tx(u"Permissions…", u"权限…")});
    items.push_back(AppMenuDivider {});
    items.push_back(
        AppMenuItem<RowAction> {RowAction::copy, tx(u"Copy", u"复制"), {}, {}, ctrl + u'C'});
    items.push_back(
        AppMenuItem<RowAction> {RowAction::cut, tx(u"Cut", u"剪切"), {}, {}, ctrl + u'X'});
    items.push_back(AppMenuDivider {});
    items.push_back(AppMenuItem<RowAction> {RowAction::compress, tx(u"Compress…", u"压缩…")});
    if (single && m_session->canExtract(entry))
        items.push_back(
            AppMenuItem<RowAction> {RowAction::extract, tx(u"Extract here", u"解压到当前目录")});
    items.push_back(AppMenuDivider {});
    AppMenuItem<RowAction> del {RowAction::remove,
        single ? tx(u"Delete", u"删除")
            : count == 1
            ? tx(u"Delete 1 item", u"删除 1 项")
            : tx(u"Delete ", u"删除 ") + QString::number(count) + tx(u" items", u" 项")};
    del.destructive = true;
    items.push_back(del);
    const auto choice = co_await showAppMenu<RowAction>(this, at, items);
    // The order of the tests matters: m_session is a member, so it may be read only once self has
    // shown that the pane still exists.
    if (!self || !choice || !m_session)
        co_return;
    switch (*choice) {
    case RowAction::open:
        openEntry(entry);
        break;
    case RowAction::edit:
        m_actions.editFile(entry);
        break;
    case RowAction::download:
        m_actions.download();
        break;
    case RowAction::rename:
        m_actions.renameSelected();
        break;
    case RowAction::permissions:
        m_actions.changePermissions();
        break;
    case RowAction::copy:
        m_session->copySelection();
        break;
    case RowAction::cut:
        m_session->copySelection(true);
        break;
    case RowAction::compress:
        m_actions.compressSelected();
        break;
    case RowAction::extract:
        m_actions.extractEntry(entry);
        break;
    case RowAction::remove:
        m_actions.deleteSelected();
        break;
    }
}

// Shows the menu for the empty part of the list and carries out the choice. The selection is
// cleared first, as a plain press there does.
QCoro::Task<void> FilesPane::blankMenu(QPoint at)
{
    QPointer<FilesPane> self(this);
    m_list->setFocus();
    m_session->clearSelection();
    const QString ctrl = QStringLiteral("Ctrl+");
    const auto& clip = m_session->clipboard();
    // The count appears only from two entries up: one entry reads "Paste", three read "Paste 3
    // items". With no clipboard the count is 0 and the item is disabled below.
    const size_t clipped = clip ? clip->names.size() : 0;
    AppMenuItem<BlankAction> paste {BlankAction::paste,
        clipped <= 1 ? tx(u"Paste", u"粘贴")
                     : tx(u"Paste ", u"粘贴 ") + QString::number(clipped) + tx(u" items", u" 项"),
        {}, {}, ctrl + u'V'};
    paste.enabled = clip.has_value();
    AppMenuItem<BlankAction> selectAll {
        BlankAction::selectAll, tx(u"Select all", u"全选"), {}, {}, ctrl + u'A'};
    // A refresh may still be waiting, so the order is brought up to date before its size decides
    // whether there is anything to select.
    updateOrder();
    selectAll.enabled = m_order.size() > 0;
    std::vector<AppMenuEntry<BlankAction>> items {
        AppMenuItem<BlankAction> {BlankAction::newFile, tx(u"New file", u"新建文件")},
        AppMenuItem<BlankAction> {BlankAction::newFolder, tx(u"New folder", u"新建文件夹")},
        AppMenuDivider {}, paste, AppMenuDivider {},
        AppMenuItem<BlankAction> {BlankAction::uploadFiles, tx(u"Upload files…", u"上传文件…")},
        AppMenuItem<BlankAction> {BlankAction::uploadFolder, tx(u"Upload folder…", u"上传文件夹…")},
        AppMenuItem<BlankAction> {BlankAction::fromStation, tx(u"From file station", u"从文件站")},
        AppMenuDivider {}, selectAll,
        AppMenuItem<BlankAction> {BlankAction::refresh, tx(u"Refresh", u"刷新")},
        AppMenuItem<BlankAction> {BlankAction::toggleHidden,
            m_session->showHidden() ? tx(u"Hide hidden files", u"不显示隐藏文件")
                                    : tx(u"Show hidden files", u"显示隐藏文件")},
        AppMenuDivider {},
        AppMenuItem<BlankAction> {BlankAction::copyPath, tx(u"Copy path", u"复制路径")},
        AppMenuItem<BlankAction> {
            BlankAction::openInTerminal, tx(u"Open in terminal", u"在终端里打开")}};
    const auto choice = co_await showAppMenu<BlankAction>(this, at, items);
    if (!self || !choice || !m_session)
        co_return;
    switch (*choice) {
    case BlankAction::newFile:
        // Started without waiting for it: the task goes on by itself and this coroutine ends. The
        // buttons in buildReady await the same calls.
        m_actions.newFile();
        break;
    case BlankAction::newFolder:
        m_actions.newFolder();
        break;
    case BlankAction::paste:
        m_actions.pasteHere();
        break;
    case BlankAction::uploadFiles:
        m_actions.pickAndUpload(false);
        break;
    case BlankAction::uploadFolder:
        m_actions.pickAndUpload(true);
        break;
    case BlankAction::fromStation:
        m_actions.fromStation();
        break;
    case BlankAction::selectAll:
        m_session->selectAll();
        break;
    case BlankAction::refresh:
        m_session->refresh();
        break;
    case BlankAction::toggleHidden:
        m_session->setShowHidden(!m_session->showHidden());
        break;
    case BlankAction::copyPath:
        copyWithToast(this, QString::fromStdString(m_session->path()));
        break;
    case BlankAction::openInTerminal:
        // The callback is optional; without one, choosing this item does nothing.
        if (m_onOpenInTerminal)
            m_onOpenInTerminal(m_session->path());
        break;
    }
}

} // namespace tarnwick
