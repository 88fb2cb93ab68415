/*
 * Shows the file station as a page: heading with cloud usage, toolbar, path bar and a sortable
 * table that also takes dropped files. buildFrame creates the lasting widgets once, and rebuild
 * then derives what they show from the station, the current folder, the search text, the sort
 * order and the selection. Signals from the station, its folder tree, the cloud link and sync all
 * lead to rebuild, as do sorting and searching. rebuild settles the folder and the visible items
 * first, because the heading, toolbar, path bar and table are filled after that from the same
 * members.
 */
#include "cloud/station_page.h"

#include "cloud/cloud_usage.h"
#include "cloud/cloud_usage_view.h"
#include "state/folder_path.h"
#include "state/folder_tree.h"
#include "cloud/station_actions.h"
#include "cloud/station_cloud.h"
#include "cloud/station_icons.h"
#include "cloud/station_location.h"
#include "cloud/station_table.h"
#include "files/files_view_kit.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "state/app_state.h"
#include "sync/sync_controller.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/adaptive_row.h"
#include "widgets/empty_state.h"
#include "widgets/flow_layout.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_theme.h"
#include "widgets/retire_later.h"
#include "widgets/glyph_view.h"
#include "widgets/elided_label.h"
#include "widgets/scrolling_row.h"

#include <QDateTime>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

// The part of the page under the path bar: the drop target and the keyboard's place.
class StationTableArea final : public QWidget {
public:
    explicit StationTableArea(StationPage* page)
        : QWidget(page)
        , m_page(page)
    {
        setObjectName(QStringLiteral("station.table"));
        setAccessibleName(tx(u"Files", u"文件"));
        setFocusPolicy(Qt::StrongFocus);
        setAcceptDrops(true);
        // The drop frame lies over the table without being in its layout, so resizeEvent has to
        // size it. It lets mouse events through to the rows below, and its painting is done in
        // eventFilter.
        m_border = new QWidget(this);
        m_border->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_border->installEventFilter(this);
        m_border->hide();
    }
    // Called with the new width on each resize. It is empty until buildFrame sets it, which
    // happens after the header and the list it adjusts exist.
    std::function<void(int)> onWidth;

    void setDragging(bool dragging)
    {
        m_border->setVisible(dragging);
        // The header, list and hint are created after the border and would otherwise be drawn over
        // it.
        m_border->raise();
        m_border->update();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        m_border->setGeometry(rect());
        if (onWidth)
            onWidth(width());
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_border && event->type() == QEvent::Paint) {
            QPainter p(m_border);
            p.setPen(QPen(kitPalette().accent(), 2));
            // A pen two pixels wide is centred on its line, so the rectangle is inset by one to
            // keep the whole stroke inside. At a width of 200 the left edge covers 0 to 2 and the
            // right edge 198 to 200.
            p.drawRect(QRectF(m_border->rect()).adjusted(1, 1, -1, -1));
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Keys the page has no use for go to the base class, which ignores them so that they
        // travel on to the parent widget.
        if (!m_page->tableKey(event))
            QWidget::keyPressEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        m_page->clickBlank();
        event->accept();
    }
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // A drag without local files is not accepted, so Qt sends no moves and no drop for it
        // here. That is why dragMoveEvent can accept without looking at the data again.
        if (localPaths(event->mimeData()).isEmpty())
            return;
        event->acceptProposedAction();
        m_page->setDragging(true);
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dragLeaveEvent(QDragLeaveEvent*) override { m_page->setDragging(false); }
    void dropEvent(QDropEvent* event) override
    {
        const QStringList paths = localPaths(event->mimeData());
        // Qt sends no leave event after a drop, so the drag highlight has to be ended here, and
        // before the early return, or it would stay on.
        m_page->setDragging(false);
        if (paths.isEmpty())
            return;
        event->acceptProposedAction();
        m_page->dropPaths(paths);
    }

private:
    // Files from the file manager arrive as text/uri-list; only local files count.
    static QStringList localPaths(const QMimeData* mime)
    {
        // A drag holding one local file and one web address yields one path. Without any URLs the
        // list is empty, which the callers take as nothing to add.
        QStringList paths;
        if (!mime || !mime->hasUrls())
            return paths;
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile())
                paths << url.toLocalFile();
        return paths;
    }

    StationPage* m_page;
    QWidget* m_border;
};

namespace {

// The least widths of a crumb's name, in logical pixels: a crumb of the current folder's
// ancestors, and the current folder's own.
constexpr int kCrumbLeast = 48;
constexpr int kCurrentCrumbLeast = 160;

AppButton* toolButton(const char* key, const QString& label, QWidget* parent)
{
    auto* button = new AppButton(AppButton::Kind::outlined, label, parent);
    button->setObjectName(QLatin1String(key));
    return button;
}

QString itemCountText(int n)
{
    // Zero takes the plural form, "0 items".
    if (n == 1)
        return tx(u"1 item", u"共 1 项");
    return tx(u"%1 items", u"共 %1 项").arg(n);
}

} // namespace

// The state may be null: the frame is still built, but nothing is connected and rebuild returns at
// once. buildFrame has to run before the first rebuild, which writes into the widgets it creates.
StationPage::StationPage(AppState* state, Send onSend, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_onSend(std::move(onSend))
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    setObjectName(QStringLiteral("station.page"));
    setAccessibleName(tx(u"File station", u"文件站"));
    buildFrame();
    if (m_state) {
        FileStation& station = m_state->station();
        connect(&station, &FileStation::changed, this, &StationPage::rebuild);
        connect(&station.folders(), &FolderTree::changed, this, &StationPage::rebuild);
        connect(&m_state->stationCloud(), &StationCloud::changed, this, &StationPage::rebuild);
        connect(&m_state->sync(), &SyncController::changed, this, &StationPage::rebuild);
    }
    rebuild();
}

StationPage::~StationPage() = default;

// Runs once, from the constructor. The widgets kept in members here are reused by each later
// rebuild; the crumbs and the empty state are the parts created anew.
void StationPage::buildFrame()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Heading.
    auto* heading = new QWidget(this);
    auto* headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(24, 20, 24, 12);
    headingColumn->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    auto* title
        = kitLabel(tx(u"File station", u"文件站"), kitLargeTitleFont(), InkRole::text, heading);
    title->setObjectName(QStringLiteral("station.title"));
    titleRow->addWidget(title);
    m_usageText = plainLabel({}, kitFont(12), &AppPalette::textSecondary);
    m_usage = new HoverTap(m_usageText, [this] {
        // Checked again on the click, since the usage is optional. It is then copied, so the
        // dialog gets one consistent set of values.
        if (!m_state || !m_state->sync().cloudUsage())
            return;
        const auto usage = *m_state->sync().cloudUsage();
        showCloudUsageDialog(this, cloudFillOf(m_state->sync(), usage), usage);
    });
    m_usage->setObjectName(QStringLiteral("station.usage"));
    m_usage->setCursor(Qt::PointingHandCursor);
    titleRow->addWidget(m_usage, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    headingColumn->addLayout(titleRow);
    auto* description = static_cast<QLabel*>(kitLabel(
        tx(u"Keep the files you use often here and send them to servers any time. What you add "
           u"is a copy; changing or deleting the original does not affect it.",
            u"常用的文件放在这里,随时发送到服务器。添加的是一份副本,"
            u"原文件修改或删除都不影响这里。"),
        kitFont(12), InkRole::textSecondary, heading));
    description->setWordWrap(true);
    headingColumn->addWidget(description);
    column->addWidget(heading);

    // Toolbar: the buttons, then the count and the search field. Where the page is too narrow
    // for all of them on one line, the count and the search field go to a line of their own
    // under the buttons, and the buttons wrap onto further lines rather than leaving any out of
    // sight.
    auto* toolbar = new QWidget(this);
    auto* toolColumn = new QVBoxLayout(toolbar);
    toolColumn->setContentsMargins(24, 0, 24, 10);
    toolColumn->setSpacing(0);
    auto* buttons = new QWidget(toolbar);
    buttons->setObjectName(QStringLiteral("station.actions"));
    auto* buttonFlow = new FlowLayout(buttons, 8, 8);
    buttonFlow->setContentsMargins(0, 0, 0, 0);
    m_add = toolButton("station.add", tx(u"Add files", u"添加文件"), buttons);
    connect(m_add, &QAbstractButton::clicked, this, [this] { addMenu(); });
    m_newFolder = toolButton("station.new-folder", tx(u"New folder", u"新建文件夹"), buttons);
    connect(m_newFolder, &QAbstractButton::clicked, this, [this] { newFolder(); });
    m_send = toolButton("station.send", tx(u"Send to servers…", u"发送到服务器…"), buttons);
    connect(m_send, &QAbstractButton::clicked, this, [this] {
        // The selection is read at the moment of the click, not when the button is built. Without
        // a send handler the button stays disabled in rebuildToolbar and its tooltip says why.
        if (m_onSend)
            m_onSend(selectedItems());
    });
    if (!m_onSend)
        m_send->setToolTip(tx(
            u"Sending to servers is not available in this version", u"这个版本还不能发送到服务器"));
    m_save = toolButton("station.save", tx(u"Save as…", u"另存为…"), buttons);
    connect(m_save, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            saveStationItems(this, m_state, selectedItems());
    });
    m_rename = toolButton("station.rename", tx(u"Rename", u"重命名"), buttons);
    connect(m_rename, &QAbstractButton::clicked, this, [this] { rename(selectedItems()); });
    m_delete = toolButton("station.delete", tx(u"Delete", u"删除"), buttons);
    connect(m_delete, &QAbstractButton::clicked, this, [this] { remove(selectedItems()); });
    for (AppButton* b : {m_add, m_newFolder, m_send, m_save, m_rename, m_delete})
        buttonFlow->addWidget(b);
    auto* side = new QWidget(toolbar);
    auto* sideRow = new QHBoxLayout(side);
    sideRow->setContentsMargins(0, 0, 0, 0);
    sideRow->setSpacing(8);
    m_count = plainLabel({}, kitFont(12), &AppPalette::textSecondary, side);
    m_count->setObjectName(QStringLiteral("station.count"));
    sideRow->addWidget(m_count);
    m_search = new QLineEdit(side);
    m_search->setObjectName(QStringLiteral("station.search"));
    m_search->setPlaceholderText(tx(u"Search file names", u"搜索文件名"));
    m_search->setAccessibleName(tx(u"Search file names", u"搜索文件名"));
    m_search->setClearButtonEnabled(true);
    m_search->setFixedWidth(180);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        // showAt clears the field itself and sets m_building meanwhile. Without this test its
        // clear() would start a rebuild while the folder and the selection are still the old ones.
        if (m_building)
            return;
        m_query = text;
        // A new query brings other rows, so the selection made among the old ones is dropped
        // before the rebuild.
        m_selection.clear();
        rebuild();
    });
    sideRow->addWidget(m_search);
    // As tall as the taller of a button and the search field: hints of 30 and 34 give 34.
    side->setFixedHeight(std::max(m_add->sizeHint().height(), m_search->sizeHint().height()));
    // One line while the buttons in a row and the count and field beside them fit.
    auto* toolRow = new AdaptiveRow(
        [buttonFlow, side] {
            // The width needed for a single line: buttons of 600, a gap of 8 and a side part of
            // 300 need 908. The 8 matches the spacing passed to the row below and has to change
            // with it.
            return buttonFlow->sizeHint().width() + 8 + side->sizeHint().width();
        },
        8, toolbar);
    toolRow->setObjectName(QStringLiteral("station.toolbar"));
    buttons->setParent(toolRow);
    side->setParent(toolRow);
    toolRow->addPart(buttons, 1, Qt::AlignVCenter);
    toolRow->addPart(side, 0, Qt::AlignTop);
    toolColumn->addWidget(toolRow);
    column->addWidget(toolbar);

    // Path bar.
    auto* pathBar = new QWidget(this);
    auto* pathRow = new QHBoxLayout(pathBar);
    pathRow->setContentsMargins(24, 0, 24, 8);
    pathRow->setSpacing(6);
    // The path bar's icons are painted: a screen reader reads the crumbs, not glyphs.
    pathRow->addWidget(new GlyphView(
        station_icons::station, 14, [] { return kitPalette().textSecondary(); }, pathBar));
    // Long names shrink their crumbs first; a path too deep for that scrolls, its bar in sight.
    m_crumbScroll = new ScrollingRow(2, pathBar);
    m_crumbScroll->setMinimumHeight(28);
    m_crumbs = m_crumbScroll->content();
    m_crumbs->setObjectName(QStringLiteral("station.crumbs"));
    pathRow->addWidget(m_crumbScroll, 1);
    m_summary = plainLabel({}, kitFont(12), &AppPalette::textMuted, pathBar);
    m_summary->setObjectName(QStringLiteral("station.summary"));
    pathRow->addWidget(m_summary);
    column->addWidget(pathBar);
    column->addWidget(divider(Qt::Horizontal, this));

    // Table.
    m_table = new StationTableArea(this);
    auto* tableColumn = new QVBoxLayout(m_table);
    tableColumn->setContentsMargins(0, 0, 0, 0);
    tableColumn->setSpacing(0);
    m_header = new StationHeaderRow(m_table);
    m_header->onSort = [this](StationSortKey key) {
        m_sort.toggle(key);
        rebuild();
    };
    tableColumn->addWidget(m_header);
    tableColumn->addWidget(divider(Qt::Horizontal, m_table));
    m_adding = new QProgressBar(m_table);
    m_adding->setObjectName(QStringLiteral("station.adding"));
    // A range of 0 to 0 gives a moving bar without a percentage. rebuildTable shows it while the
    // station reports files being added.
    m_adding->setRange(0, 0);
    m_adding->setTextVisible(false);
    m_adding->setFixedHeight(2);
    m_adding->setAccessibleName(tx(u"Adding files", u"正在添加文件"));
    m_adding->hide();
    tableColumn->addWidget(m_adding);
    m_list = new StationList(m_table);
    m_list->setAccessibleName(tx(u"Files", u"文件"));
    m_list->onTap = [this](const StationItem& item, Qt::KeyboardModifiers modifiers) {
        tap(item, modifiers);
    };
    m_list->onMenu = [this](const StationItem& item, QPoint at) { openMenu(item, at); };
    m_list->onBlank = [this] { clickBlank(); };
    // The action is the one stationLocationOf put into the row. Folders have no transfer of their
    // own, so items without a file are ignored.
    m_list->onTransfer = [this](StationLocation::Action action, const StationItem& item) {
        if (!m_state || !item.file)
            return;
        StationCloud& cloud = m_state->stationCloud();
        switch (action) {
        case StationLocation::Action::cancelFetch:
            cloud.cancelFetch(item.file->id);
            break;
        case StationLocation::Action::pause:
            cloud.pause(item.file->id);
            break;
        case StationLocation::Action::resume:
            cloud.resume(item.file->id);
            break;
        case StationLocation::Action::none:
            break;
        }
    };
    tableColumn->addWidget(m_list, 1);
    m_hint = static_cast<QLabel*>(kitLabel(
        tx(u"You can also drag files or a whole folder here from the file manager. Double-click "
           u"a folder to open it.",
            u"也可以把文件或整个文件夹从文件管理器拖到这里。双击文件夹可以打开。"),
        kitFont(11), InkRole::textMuted, m_table));
    m_hint->setObjectName(QStringLiteral("station.hint"));
    m_hint->setContentsMargins(16, 8, 16, 10);
    m_hint->setWordWrap(true);
    tableColumn->addWidget(m_hint);
    // Narrow pages drop the location and added columns, each below its own width. Header and list
    // must get the same two flags, or the titles would no longer stand over their columns.
    m_table->onWidth = [this](int width) {
        const bool location = width >= kStationLocationFrom;
        const bool added = width >= kStationAddedFrom;
        m_header->setColumns(location, added);
        m_list->setColumns(location, added);
    };
    column->addWidget(m_table, 1);
}

void StationPage::focusTable()
{
    m_table->setFocus(Qt::MouseFocusReason);
}

bool StationPage::searching() const
{
    // The toolbar, path bar and table ask through this method instead of testing the query
    // themselves, so they agree on when a search is on.
    return stationSearching(m_query);
}

QStringList StationPage::visibleKeys() const
{
    QStringList keys;
    keys.reserve(qsizetype(m_visible.size()));
    for (const StationItem& item : m_visible)
        keys << item.key();
    return keys;
}

// Goes through the visible items, so the result is in display order, whatever the order of the
// clicks, and a selected key that is no longer shown drops out. The items are copies and stay
// valid when a rebuild replaces m_visible.
std::vector<StationItem> StationPage::selectedItems() const
{
    std::vector<StationItem> out;
    for (const StationItem& item : m_visible)
        if (m_selection.selected.contains(item.key()))
            out.push_back(item);
    return out;
}

// Leaves any search, opens the folder and optionally selects one item. Folder, query and selection
// are all set before the single rebuild at the end, so no half-changed state is drawn.
void StationPage::showAt(const QString& folder, const std::optional<StationItem>& select)
{
    m_building = true;
    m_search->clear();
    m_building = false;
    m_folder = folder;
    m_query.clear();
    m_selection.selected.clear();
    m_selection.anchor.reset();
    if (select) {
        m_selection.selected.insert(select->key());
        // The selected item also becomes the anchor; without one the anchor stays reset, so none
        // is left over from the previous folder.
        m_selection.anchor = select->key();
    }
    rebuild();
}

// The one entry point for refreshing the page. The four methods it calls use m_state without a
// null check and rely on the return below, so they should not be called by themselves.
void StationPage::rebuild()
{
    if (!m_state)
        return;
    FileStation& station = m_state->station();
    // The open folder may have been deleted or renamed since the last rebuild, so it is replaced
    // by one that exists before anything is listed from it.
    m_folder = stationExistingFolder(station, m_folder);
    // Also fills m_folderFacts, from which rebuildTable takes the count and date of the folder
    // rows; both results belong to the same pass.
    m_visible = stationVisibleItems(station, m_folder, m_query, m_sort, &m_folderFacts);
    rebuildHeading();
    rebuildToolbar();
    rebuildPathBar();
    rebuildTable();
}

void StationPage::rebuildHeading()
{
    const SyncController& sync = m_state->sync();
    const auto& usage = sync.cloudUsage();
    // Signing out hides the usage even if sync still holds a value. Past the return below, usage
    // is known to be set and can be dereferenced.
    const bool shown = sync.state() != protocol::SyncState::signedOut && usage.has_value();
    m_usage->setVisible(shown);
    if (!shown)
        return;
    const CloudFill fill = cloudFillOf(sync, usage);
    m_usageText->setText(tx(u"Cloud: %1 of %2 used", u"云端已用 %1 / %2")
                             .arg(formatBytes(usage->used), formatBytes(usage->total)));
    // The colour is given as a function of the palette, not as a fixed value. A fill level without
    // a colour of its own falls back to the secondary text colour.
    setInk(m_usageText, [fill](const AppPalette& theme) {
        return CloudFillColor::text(fill, theme).value_or(theme.textSecondary());
    });
    m_usage->setAccessibleName(m_usageText->text());
}

void StationPage::rebuildToolbar()
{
    const auto selected = selectedItems();
    const int s = int(selected.size());
    // Off during a search, where the rows can come from several folders.
    m_newFolder->setEnabled(!searching());
    m_send->setEnabled(s > 0 && m_onSend);
    m_save->setEnabled(s > 0);
    // Renaming needs exactly one item; sending, saving and deleting work on one or more.
    m_rename->setEnabled(s == 1);
    m_delete->setEnabled(s > 0);
    // With a selection the label counts it, otherwise all visible rows: "2 selected" or "7 items".
    m_count->setText(
        s > 0 ? tx(u"%1 selected", u"已选 %1 项").arg(s) : itemCountText(int(m_visible.size())));
}

void StationPage::rebuildPathBar()
{
    auto* row = static_cast<QHBoxLayout*>(m_crumbs->layout());
    clearLayoutLater(row); // A crumb's own click changes the folder.
    // The empty path stands for the root and always comes first. For a folder B inside A the list
    // is the root, A and B, which gives three crumbs with two chevrons, since the root gets none.
    QStringList paths {QString()};
    paths << FolderPath::withAncestors(m_folder);
    for (const QString& path : paths) {
        if (!path.isEmpty()) {
            row->addWidget(new GlyphView(
                station_icons::chevronRight, 12, [] { return kitPalette().textMuted(); },
                m_crumbs));
        }
        // While searching no crumb counts as current, so the open folder's own crumb becomes
        // clickable too.
        const bool current = path == m_folder && !searching();
        const QString text
            = path.isEmpty() ? tx(u"File station", u"文件站") : FolderPath::name(path);
        // Cut at the end where the row is short, the whole name in the tooltip; the current
        // folder's crumb keeps more of its name than the others.
        QLabel* label = kitElidedLabel(text, kitFont(12, current ? 600 : 400),
            current ? InkRole::text : InkRole::textSecondary);
        // The name's full width is the upper bound, so a short name is not padded. A current
        // folder 200 wide may shrink to 160, an ancestor 30 wide stays at 30.
        label->setMinimumWidth(
            std::min(label->sizeHint().width(), current ? kCurrentCrumbLeast : kCrumbLeast));
        // The current crumb gets an empty function and is passed as not active, since entering the
        // folder already open would change nothing.
        auto* crumb = new HoverTap(label,
            current ? std::function<void()>()
                    : std::function<void()>([this, path] { enter(path); }),
            !current, QMargins(6, 3, 6, 3), 3, m_crumbs);
        crumb->setObjectName(QStringLiteral("station.crumb-") + path);
        crumb->setAccessibleName(text);
        if (!current)
            crumb->setCursor(Qt::PointingHandCursor);
        row->addWidget(crumb);
    }
    row->addStretch(1);
    // Starts scrolled to its end, so the current folder stays in view.
    QTimer::singleShot(0, m_crumbScroll, [scroll = m_crumbScroll] {
        // The scroll range is right only after the new crumbs have been laid out, so this waits
        // for the event loop. With the scroll area as the timer's context, the call is dropped if
        // that is destroyed first.
        scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
    });
    int folders = 0;
    int files = 0;
    for (const StationItem& item : m_visible)
        (item.folder ? folders : files) += 1;
    // A search reports its hits as files; otherwise the two counts are joined, for example "· 2
    // folders, 1 file". Each number picks its own singular or plural.
    m_summary->setText(searching()
            ? txPlural(qint64(m_visible.size()), u"· %1 file found", u"· %1 files found",
                u"· 找到 %1 个文件")
                  .arg(m_visible.size())
            : txPlural(folders, u"· %1 folder, ", u"· %1 folders, ", u"· %1 个文件夹,").arg(folders)
                + txPlural(files, u"%1 file", u"%1 files", u"%1 个文件").arg(files));
}

void StationPage::rebuildTable()
{
    const FileStation& station = m_state->station();
    m_header->setSort(m_sort);
    m_adding->setVisible(station.adding() > 0);
    m_table->setDragging(m_dragging);
    // Deleted at once, unlike the crumbs: it takes no mouse events, so this cannot run inside a
    // click of its own.
    delete m_empty;
    m_empty = nullptr;
    const bool empty = m_visible.empty();
    if (empty) {
        QString text;
        AppIcon icon = station_icons::station;
        // The order decides which message wins: a drag comes before a search, a search before an
        // empty subfolder, and the hint for a first file is left for the root.
        if (m_dragging) {
            text = tx(u"Drop to add to the file station", u"松开即可添加到文件站");
            icon = station_icons::upload;
        } else if (searching()) {
            text = tx(u"No matching files", u"没有匹配的文件");
            icon = station_icons::search;
        } else if (!m_folder.isEmpty()) {
            text = tx(u"This folder is empty", u"这个文件夹是空的");
            icon = station_icons::folderOpen;
        } else {
            text = tx(u"No files yet. Click \"Add files\", or drag files and folders here from "
                      u"the file manager.",
                u"还没有文件。点“添加文件”,或者把文件、文件夹从文件管理器拖到这里。");
        }
        m_empty = new EmptyState(icon, text);
        m_empty->setObjectName(QStringLiteral("station.empty"));
        m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* column = static_cast<QVBoxLayout*>(m_table->layout());
        // Put at the list's place with the same stretch, so it fills the room the list leaves when
        // it is hidden below.
        column->insertWidget(column->indexOf(m_list), m_empty, 1);
    }
    m_list->setVisible(!empty);
    m_hint->setVisible(!empty);
    const bool searchingNow = searching();
    QPointer<StationCloud> cloud(&m_state->stationCloud());
    // The row function reads the items, selection and folder facts through pointers to the page's
    // members. An index is valid only while m_visible keeps the size given to setRows, so code
    // that changes m_visible must go on to set the rows again, as rebuild does.
    const auto* visible = &m_visible;
    const auto* selected = &m_selection.selected;
    // When this function is set, its answer is used for the location instead of the cloud link's.
    const auto preview = m_locationPreview;
    const auto* facts = &m_folderFacts;
    m_list->setRows(int(m_visible.size()), [=](int i) {
        const StationItem& item = (*visible)[size_t(i)];
        StationRowData row;
        row.item = item;
        row.selected = selected->contains(item.key());
        if (item.file) {
            row.added = item.file->addedAt;
            row.size = formatBytes(item.file->size);
            // During a search the row names the file's folder, with B inside A reading "A / B". A
            // file in the root gets no path.
            if (searchingNow && !item.file->folder.isEmpty())
                row.path = FolderPath::segments(item.file->folder).join(QStringLiteral(" / "));
            if (preview)
                row.location = preview(item.file->id);
            else if (cloud)
                row.location = stationLocationOf(*cloud, item.file->id);
        } else {
            // An item without a file must be a folder, which makes the dereference valid. value()
            // returns default facts for a folder that has no entry.
            const StationFolderFacts f = facts->value(*item.folder);
            row.added = f.added;
            row.size = QString::number(f.count) + txPlural(f.count, u" item", u" items", u" 项");
        }
        return row;
    });
}

} // namespace tarnwick
