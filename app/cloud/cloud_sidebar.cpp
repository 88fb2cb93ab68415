/*
 * Shows the station's files, the notes and the scripts as one scrolling list under section
 * headers, with search, taps and drops. A change in a store or in the layout runs rebuild, which
 * flattens the stores into m_entries and lets placeEntries lay them out, making widgets for the
 * entries near the view. Widgets are cached under the text that refOf gives, so selection and
 * focus belong to an item and not to a position. A tap on a folder or header changes the layout,
 * whose changed signal leads back to rebuild.
 */
#include "cloud/cloud_sidebar.h"

#include "cloud/cloud_layout.h"
#include "cloud/cloud_sidebar_rows.h"
#include "cloud/station_actions.h"
#include "cloud/station_cloud.h"
#include "cloud/sync_footer.h"
#include "l10n/localization.h"
#include "notes/note_store.h"
#include "snippets/quick_command_state.h"
#include "snippets/snippet_dialogs.h"
#include "snippets/snippet_store.h"
#include "state/app_state.h"
#include "state/choice_reporting.h"
#include "state/folder_path.h"
#include "state/folder_tree.h"
#include "state/session_registry.h"
#include "sync/sync_controller.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <set>

namespace tarnwick {

namespace {

constexpr AppIcon kRefreshIcon {0xE145};
constexpr int kNoMatchHeight = 28;

// The script case leaves the switch for the return after it, so each path ends in a return. There
// is no default label, so a compiler that checks enum switches can point out a section added
// later. emptyHint, emptyLink and noMatchText are built the same way.
QString sectionTitle(CloudSection section)
{
    switch (section) {
    case CloudSection::file:
        return tx(u"File station", u"文件站");
    case CloudSection::note:
        return tx(u"Notebook", u"笔记本");
    case CloudSection::script:
        break;
    }
    return tx(u"Scripts", u"脚本库");
}

QString emptyHint(CloudSection section)
{
    switch (section) {
    case CloudSection::file:
        return tx(u"Keep the files you use often here and send them to servers any time. You can "
                  u"also drag files from the file manager onto this sidebar.",
            u"常用的文件放在这里,随时发送到服务器。也可以把文件从文件管理器拖到这一栏。");
    case CloudSection::note:
        return tx(u"Keep release checklists and troubleshooting steps here. Commands in code "
                  u"blocks can be filled straight into quick commands.",
            u"把发版清单、排查步骤记在这里。代码块里的命令可以直接填进快捷命令。");
    case CloudSection::script:
        break;
    }
    return tx(u"Save commands you use often as scripts and drop them into quick commands with "
              u"one click.",
        u"把常用的命令存成脚本,在快捷命令里点击即可填入。");
}

QString emptyLink(CloudSection section)
{
    switch (section) {
    case CloudSection::file:
        return tx(u"Add files…", u"添加文件…");
    case CloudSection::note:
        return tx(u"New note", u"新建笔记");
    case CloudSection::script:
        break;
    }
    return tx(u"New script", u"新建脚本");
}

QString noMatchText(CloudSection section)
{
    switch (section) {
    case CloudSection::file:
        return tx(u"No matching files", u"没有匹配的文件");
    case CloudSection::note:
        return tx(u"No matching notes", u"没有匹配的笔记");
    case CloudSection::script:
        break;
    }
    return tx(u"No matching scripts", u"没有匹配的脚本");
}

QString sendingText(const std::pair<double, QString>& sending)
{
    // A transfer without a size yet reports 0.
    if (sending.first <= 0)
        return QStringLiteral("→ ") + sending.second;
    // The fraction is cut, not rounded: 0.456 shows as 45%, and a transfer that has barely begun,
    // at 0.004, shows as 0%.
    return QStringLiteral("→ ") + sending.second + QLatin1Char(' ')
        + QString::number(int(sending.first * 100)) + QLatin1Char('%');
}

// The accent border drawn over the sidebar's edge while files from outside hover it.
class DropFrame final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(QPen(kitPalette().accent(), 2));
        // The pen is 2 wide and centred on its path, so the rectangle is moved in by 1 on each
        // side. On the very edge, the outer half of the line would be clipped.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
};

// The card of a section without items or folders: its hint and a link that creates.
QWidget* makeEmptyCard(CloudSection section, std::function<void()> create, QWidget* parent)
{
    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("cloud.") + cloudSectionKey(section) + "s.empty");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 4, 8, 8);
    // The box, the hint and the link are made without a parent. Adding them to a layout that is
    // installed on a widget gives them one, so they are deleted together with the card.
    auto* box = new QWidget;
    box->setAutoFillBackground(false);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(10, 8, 10, 6);
    inner->setSpacing(4);
    auto* hint = new QLabel(emptyHint(section));
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setFont(kitSmallBodyFont());
    followPalette(hint, [=](QPalette& palette, const AppPalette& theme) {
        palette.setColor(QPalette::WindowText, theme.textSecondary());
    });
    inner->addWidget(hint);
    auto* link = new AppButton(AppButton::Kind::text, emptyLink(section));
    link->setObjectName(QStringLiteral("cloud.") + cloudSectionKey(section) + "s.empty.link");
    // The card is the context of the connection, so the callback is dropped when the card is
    // destroyed.
    QObject::connect(link, &QAbstractButton::clicked, card, std::move(create));
    inner->addWidget(link, 0, Qt::AlignLeft);
    column->addWidget(box);
    box->installEventFilter(card);
    // The box's rounded field fill.
    struct Painter final : QObject {
        using QObject::QObject;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                auto* w = static_cast<QWidget*>(watched);
                QPainter painter(w);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(Qt::NoPen);
                painter.setBrush(kitPalette().field());
                painter.drawRoundedRect(QRectF(w->rect()), 6, 6);
            }
            // The filter runs before the box handles the event. Returning false lets the painting
            // go on, so the fill lies beneath what the box and its children draw.
            return false;
        }
    };
    box->installEventFilter(new Painter(box));
    return card;
}

} // namespace

CloudSidebar::CloudSidebar(
    AppState& state, CloudSidebarOpeners openers, bool inTitleBar, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_openers(std::move(openers))
    , m_inTitleBar(inTitleBar)
{
    setObjectName(QStringLiteral("cloud.sidebar"));
    setAccessibleName(tx(u"Cloud space", u"云空间"));
    setFixedWidth(kWidth);
    setAcceptDrops(true);
    // The clock gives microseconds since the sidebar was made: 5 ms are 5000000 ns, divided by
    // 1000 is 5000. The timer is shared with the lambda, so copies of clock go on working on their
    // own. tapFile and tapScript read the time through it.
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    clock = [elapsed] { return elapsed->nsecsElapsed() / 1000; };
    // The first tap on a file waits here for kFileTapMs. If no second tap on the same file comes
    // in that time, firePendingFileTap opens the preview.
    m_fileTapTimer.setSingleShot(true);
    m_fileTapTimer.setInterval(kFileTapMs);
    connect(&m_fileTapTimer, &QTimer::timeout, this, &CloudSidebar::firePendingFileTap);

    // The window keeps its own title bar here, so the header keeps ordinary margins.
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 8, 0, 0);
    m_column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 0, 4, 0);
    header->setSpacing(2);
    auto* title = new QLabel(tx(u"Cloud space", u"云空间"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(kitFont(12, 600));
    header->addWidget(title, 1);
    m_add = new AppIconButton(AppIcons::add, 14, [] { return tx(u"New or add", u"新建或添加"); });
    m_add->setObjectName(QStringLiteral("cloud.add"));
    connect(m_add, &QAbstractButton::clicked, this, [this] { openAddMenu(m_add); });
    header->addWidget(m_add);
    m_sync = new AppIconButton(kRefreshIcon, 14, [] { return tx(u"Sync now", u"立即同步"); });
    m_sync->setObjectName(QStringLiteral("cloud.sync"));
    // updateHeader also disables the button during a sync, but only from the next rebuild on, so
    // the state is asked for again at the click.
    connect(m_sync, &QAbstractButton::clicked, this, [this] {
        SyncController& sync = m_state.sync();
        if (!sync.syncing())
            sync.syncNow(true);
    });
    header->addWidget(m_sync);
    m_column->addLayout(header);
    m_column->addSpacing(8);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("cloud.search"));
    const QString hint = tx(u"Search files, notes and scripts", u"搜索文件、笔记和脚本");
    m_search->setPlaceholderText(hint);
    m_search->setAccessibleName(hint);
    m_search->setClearButtonEnabled(true);
    auto* searchBox = new QHBoxLayout;
    searchBox->setContentsMargins(8, 0, 8, 6);
    searchBox->addWidget(m_search);
    m_column->addLayout(searchBox);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_query = text;
        rebuild();
    });

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("cloud.list"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // placeEntries sizes the list and places the rows by hand. There is no layout in it that could
    // tell the scroll area a size.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the bar always shown, the viewport's width does not depend on the number of entries.
    // That width decides the row geometry and how the hints of empty sections wrap.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    makeTransparent(m_scroll);
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("cloud.rows"));
    m_list->setAccessibleName(tx(u"Cloud space", u"云空间"));
    // Key presses that a focused row does not accept travel up to its parent, the list, where
    // eventFilter picks out the arrows. The filter on the viewport is there for resizes.
    m_list->installEventFilter(this);
    m_scroll->setWidget(m_list);
    m_scroll->viewport()->installEventFilter(this);
    connect(
        m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeEntries(); });
    m_column->addWidget(m_scroll, 1);
    auto* divider = new QFrame;
    divider->setFixedHeight(1);
    divider->setObjectName(QStringLiteral("cloud.divider"));
    m_column->addWidget(divider);

    // Headers are made here once and are not kept in m_widgets, so placeEntries never discards
    // them as it does spare rows. A drop on a header aims at the section's top level, which is
    // written as an empty folder.
    for (CloudSection section : kCloudSections) {
        auto* h = new CloudSectionHeader(section, m_list);
        h->onTap = [this, section] { tapSection(section); };
        h->onAdd = [this, section](QWidget* anchor) { openSectionMenu(section, anchor); };
        h->drops.canDrop
            = [this, section](const CloudDragged& d) { return canDropRow(d, section, QString()); };
        h->drops.drop = [this, section](const CloudDragged& d) { dropRow(d, section, QString()); };
        m_headers[section] = h;
    }
    auto* frame = new DropFrame(this);
    frame->setObjectName(QStringLiteral("cloud.dropframe"));
    // The frame covers the whole sidebar while it shows, so mouse handling has to pass through it
    // to the widgets beneath.
    frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    frame->hide();

    // Emitted on the GUI thread, these signals run rebuild inside the emitting call. Code here
    // that changes a store or the layout must therefore expect m_entries to be replaced when the
    // call returns, and must not keep references into it.
    const auto later = [this] { rebuild(); };
    connect(&m_state.snippets(), &SnippetStore::changed, this, later);
    connect(&m_state.notes(), &NoteStore::changed, this, later);
    connect(&m_state.station(), &FileStation::changed, this, later);
    connect(&m_state.station().folders(), &FolderTree::changed, this, later);
    connect(&m_state.noteFolders(), &FolderTree::changed, this, later);
    connect(&m_state.scriptFolders(), &FolderTree::changed, this, later);
    connect(&m_state.sessions(), &SessionRegistry::transfersChanged, this, later);
    connect(&m_state.stationCloud(), &StationCloud::changed, this, later);
    connect(&m_state.cloudLayout(), &CloudLayout::changed, this, later);
    // A sync change touches more than the footer: the rows' held texts and the sync button's state
    // are read from the controller as well, hence the rebuild.
    connect(&m_state.sync(), &SyncController::changed, this, [this] {
        rebuildFooter();
        rebuild();
    });
    rebuildFooter();
    rebuild();
}

CloudSidebar::~CloudSidebar()
{
    m_fileTapTimer.stop();
}

CloudStores CloudSidebar::stores() const
{
    return {&m_state.station(), &m_state.notes(), &m_state.snippets(), &m_state.noteFolders(),
        &m_state.scriptFolders()};
}

bool CloudSidebar::searching() const
{
    return !m_query.trimmed().isEmpty();
}

QString CloudSidebar::targetOf(CloudSection section) const
{
    // A section without an entry has its top level as the target. setTarget erases instead of
    // storing an empty folder, so both cases read the same here.
    const auto it = m_targets.find(section);
    return it == m_targets.end() ? QString() : it->second;
}

std::optional<QString> CloudSidebar::pendingFileTap() const
{
    return m_pendingFileId;
}

CloudSectionHeader* CloudSidebar::headerOf(CloudSection section) const
{
    const auto it = m_headers.find(section);
    return it == m_headers.end() ? nullptr : it->second.data();
}

void CloudSidebar::setSearch(const QString& text)
{
    // Setting the field is enough: textChanged stores m_query and rebuilds. Setting the text it
    // already has emits nothing and so rebuilds nothing.
    m_search->setText(text);
}

void CloudSidebar::rebuild()
{
    // The order matters, as placeEntries computes positions and widgets from m_entries.
    buildEntries();
    placeEntries();
    updateHeader();
}

void CloudSidebar::updateHeader()
{
    const SyncController& sync = m_state.sync();
    m_sync->setVisible(sync.signedIn());
    m_sync->setEnabled(!sync.syncing());
}

void CloudSidebar::rebuildFooter()
{
    // Later, not now: a sync change may come from inside one of the footer's own links.
    if (m_footer) {
        // Taken out of the layout and hidden at once, the old footer does not show beside the new
        // one while it waits for its deletion.
        m_column->removeWidget(m_footer);
        m_footer->hide();
        m_footer->deleteLater();
    }
    SyncFooterHooks hooks;
    // The first two hooks look up their opener at the click and are guarded by self, in case the
    // sidebar is gone by then. The other two are copied as they stand now.
    QPointer<CloudSidebar> self(this);
    hooks.onSignIn = [self] {
        if (self && self->m_openers.onSignIn)
            self->m_openers.onSignIn();
    };
    hooks.onOpenSync = [self] {
        if (self && self->m_openers.onOpenSync)
            self->m_openers.onOpenSync();
    };
    hooks.makeUsageBar = m_openers.makeUsageBar;
    hooks.openUsage = m_openers.openUsage;
    m_footer = makeSyncFooter(
        SyncFooterFacts::of(m_state.sync(), &m_state.station()), std::move(hooks), this);
    m_column->addWidget(m_footer);
}

// --- the list ------------------------------------------------------------------------------------

void CloudSidebar::buildEntries()
{
    m_entries.clear();
    m_itemsWithin.clear();
    const bool search = searching();
    const CloudLayout& layout = m_state.cloudLayout();
    for (CloudSection section : kCloudSections) {
        // The header is added before the test for collapsing, so a collapsed section keeps the row
        // that opens it again.
        m_entries.push_back({Entry::Kind::header, section, {}, 0, false});
        // A search looks into collapsed sections too. It leaves the stored layout alone, so they
        // are folded again once the search text is cleared.
        if (!search && layout.isCollapsed(cloudSectionKey(section)))
            continue;
        if (search) {
            // Hits are listed flat at depth 0, with the searching flag that makes rowInputs show
            // their folder. If the list has not grown after the search, a single noMatch line
            // takes the place of the hits.
            const size_t before = m_entries.size();
            const auto add = [&](const QString& id) {
                m_entries.push_back({Entry::Kind::item, section, id, 0, true});
            };
            switch (section) {
            case CloudSection::file:
                for (const StationFile& f : m_state.station().search(m_query))
                    add(f.id);
                break;
            case CloudSection::note:
                for (const Note& n : m_state.notes().search(m_query))
                    add(n.id);
                break;
            case CloudSection::script:
                for (const Snippet& s : m_state.snippets().search(m_query))
                    add(s.id);
                break;
            }
            if (m_entries.size() == before)
                m_entries.push_back({Entry::Kind::noMatch, section, {}, 0, true});
            continue;
        }
        size_t items = 0;
        switch (section) {
        case CloudSection::file:
            items = m_state.station().files().size();
            break;
        case CloudSection::note:
            items = m_state.notes().items().size();
            break;
        case CloudSection::script:
            items = m_state.snippets().items().size();
            break;
        }
        const FolderTree& tree = stores().treeOf(section);
        // A section that has folders but no items goes on to addTree, so its empty folders are
        // still listed and can take drops.
        if (items == 0 && tree.folders().isEmpty()) {
            m_entries.push_back({Entry::Kind::empty, section, {}, 0, false});
            continue;
        }
        const ItemsByFolder byFolder = itemsByFolder(section);
        // Counts the items in and below each folder, by adding a folder's own number to itself and
        // to its ancestors. With 2 items in folder a and 3 in a folder b inside it, a gets 5 and b
        // gets 3. The counts come from the full map, so collapsed folders have theirs too.
        QHash<QString, int>& within = m_itemsWithin[section];
        for (auto it = byFolder.constBegin(); it != byFolder.constEnd(); ++it)
            for (const QString& path : FolderPath::withAncestors(it.key()))
                within[path] += int(it->size());
        addTree(section, byFolder, tree.childrenByParent(), QString(), 0);
    }
    // The table behind indexOf is rebuilt at the next lookup instead of here, as a rebuild often
    // needs none.
    m_indexDirty = true;
}

std::optional<size_t> CloudSidebar::indexOf(const QString& ref) const
{
    // The table maps refs to positions in m_entries. Code that changes m_entries has to set
    // m_indexDirty, or a ref would lead to another entry's position or past the end.
    if (m_indexDirty) {
        m_indexOfRef.clear();
        m_indexOfRef.reserve(qsizetype(m_entries.size()));
        for (size_t i = 0; i < m_entries.size(); ++i)
            m_indexOfRef.insert(refOf(m_entries[i]), i);
        m_indexDirty = false;
    }
    const auto it = m_indexOfRef.constFind(ref);
    if (it == m_indexOfRef.constEnd())
        return std::nullopt;
    return *it;
}

CloudSidebar::ItemsByFolder CloudSidebar::itemsByFolder(CloudSection section) const
{
    // Items are appended in one pass, so within a folder they keep the order of their store.
    ItemsByFolder out;
    switch (section) {
    case CloudSection::file:
        for (const StationFile& f : m_state.station().files())
            out[f.folder].push_back(f.id);
        break;
    case CloudSection::note:
        for (const Note& n : m_state.notes().items())
            out[n.folder].push_back(n.id);
        break;
    case CloudSection::script:
        for (const Snippet& s : m_state.snippets().items())
            out[s.folder].push_back(s.id);
        break;
    }
    return out;
}

// Walks the tree depth first: the subfolders with their content come before the folder's own
// items. With item x in folder a and item y at the top level, the entries are a at depth 0, x at
// depth 1 and y at depth 0. A collapsed folder gets its row, but the walk does not enter it.
void CloudSidebar::addTree(CloudSection section, const ItemsByFolder& items,
    const ChildrenByParent& children, const QString& folder, int depth)
{
    const QString word = cloudSectionKey(section);
    const CloudLayout& layout = m_state.cloudLayout();
    const auto under = children.constFind(folder);
    if (under != children.constEnd()) {
        for (const QString& child : *under) {
            m_entries.push_back({Entry::Kind::folder, section, child, depth, false});
            if (!layout.isCollapsed(CloudLayout::folderKey(word, child)))
                addTree(section, items, children, child, depth + 1);
        }
    }
    const auto here = items.constFind(folder);
    if (here == items.constEnd())
        return;
    for (const QString& id : *here)
        m_entries.push_back({Entry::Kind::item, section, id, depth, false});
}

// A ref names an entry by kind, section and key, not by position, so it stays the same across
// rebuilds. It is the key of m_widgets and of the index, and the value that m_selected is compared
// with; two entries with the same ref would share one widget.
QString CloudSidebar::refOf(const Entry& entry) const
{
    const QString word = cloudSectionKey(entry.section);
    switch (entry.kind) {
    case Entry::Kind::header:
        return QStringLiteral("header:") + word;
    case Entry::Kind::folder:
        return cloudFolderRef(entry.section, entry.key);
    case Entry::Kind::item:
        return cloudItemRef(entry.section, entry.key);
    case Entry::Kind::empty:
        return QStringLiteral("empty:") + word;
    case Entry::Kind::noMatch:
        break;
    }
    return QStringLiteral("nomatch:") + word;
}

// The height comes from the entry alone, without its widget, because placeEntries needs the
// heights of entries that have no widget.
int CloudSidebar::entryHeight(const Entry& entry) const
{
    switch (entry.kind) {
    case Entry::Kind::header:
        return CloudSectionHeader::kHeight;
    case Entry::Kind::folder:
    case Entry::Kind::item:
        // The gap belongs to the entry's height, and placeEntries gives the row widget that whole
        // height.
        return CloudRow::kHeight + CloudRow::kGap;
    case Entry::Kind::noMatch:
        return kNoMatchHeight;
    case Entry::Kind::empty:
        break;
    }
    // The card's hint wraps in the width left beside its margins and padding.
    const QFontMetrics fm(kitSmallBodyFont());
    // These numbers mirror makeEmptyCard and have to change with it: 24 and 8 are the column's
    // side margins, 20 is twice the box's side padding of 10. A viewport 240 wide leaves 188 for
    // the text; below 112 the floor of 60 applies.
    const int width = std::max(60, m_scroll->viewport()->width() - 24 - 8 - 20);
    const QRect text
        = fm.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, emptyHint(entry.section));
    // Added to the text are the column's margins 4 and 8, the box's 8 and 6 and the spacing of 4,
    // which leaves 30 for the link. That is 60 in all, so a hint 32 high makes an entry of 92.
    return text.height() + 4 + 8 + 8 + 6 + 4 + 30;
}

// Collects what a row shows from the stores, anew each time the row is placed. If the item's
// record cannot be found, the function returns early with what is set so far, and the name stays
// empty.
CloudRowInputs CloudSidebar::rowInputs(const Entry& entry) const
{
    CloudRowInputs in;
    in.section = entry.section;
    in.key = entry.key;
    in.depth = entry.depth;
    in.folder = entry.kind == Entry::Kind::folder;
    in.selected = m_selected == refOf(entry);
    const QString word = cloudSectionKey(entry.section);
    // This may be null, which is taken as nothing being sent.
    SessionRegistry* sessions = m_state.sessionsIfMade();
    if (in.folder) {
        in.name = FolderPath::name(entry.key);
        in.collapsed = m_state.cloudLayout().isCollapsed(CloudLayout::folderKey(word, entry.key));
        std::optional<std::pair<double, QString>> sending;
        if (entry.section == CloudSection::file && sessions)
            sending = sessions->sendingOf(StationItem::ofFolder(entry.key).key());
        const auto within = m_itemsWithin.find(entry.section);
        // A running transfer takes the place of the count. A folder missing from the counts has no
        // items in or below it, so it shows 0.
        in.note = sending
            ? sendingText(*sending)
            : QString::number(
                within == m_itemsWithin.end() ? 0 : within->second.value(entry.key, 0));
        return in;
    }
    QString folder;
    switch (entry.section) {
    case CloudSection::file: {
        const StationFile* f = m_state.station().byId(entry.key);
        if (!f)
            return in;
        in.name = f->name;
        folder = f->folder;
        const StationCloud& cloud = m_state.stationCloud();
        // There is one place for the note and three candidates: a running send goes before an
        // upload, and an upload before a fetch. An upload at a fraction of 0.5 shows as ↑ 50%.
        if (const auto sending
            = sessions ? sessions->sendingOf(StationItem::ofFile(*f).key()) : std::nullopt)
            in.note = sendingText(*sending);
        else if (const auto up = cloud.uploadOf(f->id))
            in.note = QStringLiteral("↑ ") + QString::number(int(up->fraction() * 100)) + "%";
        else if (const auto down = cloud.fetchOf(f->id))
            in.note = QStringLiteral("↓ ") + QString::number(int(down->fraction() * 100)) + "%";
        const StationPlace place = cloud.placeOf(f->id);
        in.cloudOnly = place == StationPlace::cloudOnly;
        in.lost = place == StationPlace::lost;
        break;
    }
    case CloudSection::note: {
        const auto n = m_state.notes().byId(entry.key);
        if (!n)
            return in;
        in.name = n->title.isEmpty() ? tx(u"Untitled note", u"未命名笔记") : n->title;
        folder = n->folder;
        break;
    }
    case CloudSection::script: {
        const Snippet* s = m_state.snippets().find(entry.key);
        if (!s)
            return in;
        in.name = s->name;
        in.tooltip = s->command;
        folder = s->folder;
        break;
    }
    }
    // A search hit stands outside its folder, so the row names the folder. Progress set above
    // keeps its place, and an item at the top level has no folder to name.
    if (in.note.isEmpty() && entry.searching && !folder.isEmpty())
        in.note = folderLabel(folder);
    // An item whose last write failed is on this device in memory only: that is said before
    // anything about its sync.
    const bool unsaved
        = (entry.section == CloudSection::note && m_state.notes().writeFailed(entry.key))
        || (entry.section == CloudSection::script && m_state.snippets().isUnsaved(entry.key));
    in.held = unsaved ? std::optional(tx(u"Not saved", u"未保存"))
                      : cloudHeldText(m_state.sync(), entry.section, entry.key);
    return in;
}

// Gives the widget of an entry, made now or found in m_widgets under its ref, and refreshes the
// content of headers and rows. Positioning is left to placeEntries. The cached pointers turn null
// when their widget is deleted elsewhere, and the widget is then made anew.
QWidget* CloudSidebar::materialize(size_t index)
{
    const Entry& entry = m_entries[index];
    const CloudSection section = entry.section;
    // The callbacks below capture this copy. They outlive the entry, which the next rebuild
    // replaces, so they must not refer to it.
    const QString key = entry.key;
    if (entry.kind == Entry::Kind::header) {
        CloudSectionHeader* header = m_headers[section];
        int count = 0;
        switch (section) {
        case CloudSection::file:
            count = int(m_state.station().files().size());
            break;
        case CloudSection::note:
            count = int(m_state.notes().items().size());
            break;
        case CloudSection::script:
            count = int(m_state.snippets().items().size());
            break;
        }
        // During a search the header shows its section as open, matching buildEntries, which then
        // lists hits whether or not the section is collapsed.
        header->setInputs(sectionTitle(section), count,
            !searching() && m_state.cloudLayout().isCollapsed(cloudSectionKey(section)));
        return header;
    }
    const QString ref = refOf(entry);
    QPointer<QWidget>& widget = m_widgets[ref];
    if (entry.kind == Entry::Kind::empty) {
        if (!widget) {
            m_restack = true;
            widget = makeEmptyCard(
                section,
                [this, section] {
                    create(section,
                        section == CloudSection::file       ? Create::files
                            : section == CloudSection::note ? Create::note
                                                            : Create::script,
                        QString());
                },
                m_list);
        }
        return widget;
    }
    if (entry.kind == Entry::Kind::noMatch) {
        if (!widget) {
            m_restack = true;
            auto* label = new QLabel(noMatchText(section), m_list);
            label->setObjectName(QStringLiteral("cloud.") + cloudSectionKey(section) + ".nomatch");
            label->setTextFormat(Qt::PlainText);
            label->setFont(kitSmallBodyFont());
            label->setContentsMargins(24, 0, 8, 0);
            widget = label;
        }
        return widget;
    }
    auto* row = qobject_cast<CloudRow*>(widget.data());
    if (!row) {
        m_restack = true;
        row = new CloudRow(m_list);
        widget = row;
        const bool folder = entry.kind == Entry::Kind::folder;
        // The callbacks are set once, when the row is made. A row is reused only for the same ref,
        // so section, key and folder stay right; what can change comes in through setInputs below.
        row->onTap = [this, section, key, folder] {
            if (folder)
                return tapFolder(section, key);
            switch (section) {
            case CloudSection::file:
                return tapFile(key);
            case CloudSection::note:
                return tapNote(key);
            case CloudSection::script:
                return tapScript(key);
            }
        };
        // openRowMenu is given a point in window coordinates. onMenu brings a global point that
        // has to be converted, while onMore uses the lower left corner of its button.
        row->onMenu
            = [this, ref](QPoint global) { openRowMenu(ref, window()->mapFromGlobal(global)); };
        row->onMore = [this, ref](QWidget* anchor) {
            openRowMenu(ref, anchor->mapTo(window(), QPoint(0, anchor->height())));
        };
        row->onFill = [this, key] { fill(key); };
        // Item rows get no drop handlers. A folder row passes its own path as the target, where a
        // section header passes an empty one.
        if (folder) {
            row->drops.canDrop = [this, section, key](
                                     const CloudDragged& d) { return canDropRow(d, section, key); };
            row->drops.drop
                = [this, section, key](const CloudDragged& d) { dropRow(d, section, key); };
        }
    }
    row->setInputs(rowInputs(entry));
    return row;
}

// Lays out the list: computes where each entry starts, gives widgets to those within half a
// viewport of the visible part, pins the headers, hides the rows out of range and renews the tab
// order. It runs on scrolling, resizing and selecting as well as after a rebuild, so it has to
// give the same result when repeated.
void CloudSidebar::placeEntries()
{
    const size_t count = m_entries.size();
    // There is one more top than there are entries. The last is the total height, so entry i is
    // always m_tops[i + 1] - m_tops[i] high: heights 30, 24 and 24 give 0, 30, 54, 78.
    m_tops.resize(count + 1);
    int y = 0;
    for (size_t i = 0; i < count; ++i) {
        m_tops[i] = y;
        y += entryHeight(m_entries[i]);
    }
    m_tops[count] = y;

    QWidget* viewport = m_scroll->viewport();
    const int width = viewport->width();
    // Scrollable even when everything fits.
    const int height = std::max(y, viewport->height() + 1);
    if (m_list->size() != QSize(width, height))
        m_list->resize(width, height);

    // Read after the resize, because a list that became shorter can make the scroll bar lower its
    // value.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    const int margin = viewport->height() / 2;
    const int from = scrolled - margin;
    const int to = scrolled + viewport->height() + margin;
    // upper_bound finds the first entry whose top is greater than from, and the entry before it is
    // the one that from falls into. With tops 0, 30, 54 and from at 40 it finds 2, so first
    // becomes 1. A negative from finds 0 and stays there. The total height at the end is left out
    // of the search.
    size_t first
        = size_t(std::upper_bound(m_tops.begin(), m_tops.end() - 1, from) - m_tops.begin());
    first = first > 0 ? first - 1 : 0;

    std::set<QWidget*> placed;
    std::vector<std::pair<size_t, QWidget*>> order;
    const auto place = [&](size_t i) {
        QWidget* w = materialize(i);
        // A header's position depends on the scrolling, so it is set in the loop over the headers
        // below.
        if (m_entries[i].kind != Entry::Kind::header)
            w->setGeometry(0, m_tops[i], width, m_tops[i + 1] - m_tops[i]);
        w->show();
        placed.insert(w);
        order.emplace_back(i, w);
    };
    for (size_t i = first; i < count && m_tops[i] < to; ++i)
        place(i);
    // Headers are always there: a section's header stays pinned at the top while its rows
    // scroll under it, and gives way to the next section's.
    for (size_t i = 0; i < count; ++i) {
        if (m_entries[i].kind != Entry::Kind::header)
            continue;
        size_t next = i + 1;
        // A section reaches to the next header. For the last section the loop stops at count,
        // where m_tops holds the total height.
        while (next < count && m_entries[next].kind != Entry::Kind::header)
            ++next;
        const int end = m_tops[next];
        int top = m_tops[i];
        // A header that is scrolled past sticks to the top of the view, but its bottom may not
        // pass the end of its section. For a section from 0 to 200 with a header 30 high and
        // scrolled at 180, top is min(180, 170) = 170, so the next header has pushed out 10 of it.
        if (scrolled > top)
            top = std::min(scrolled, end - CloudSectionHeader::kHeight);
        QWidget* h = materialize(i);
        h->setGeometry(0, top, width, CloudSectionHeader::kHeight);
        h->show();
        // A header in range was already recorded by the loop above; a second record would enter it
        // twice in the tab order.
        if (!placed.count(h)) {
            placed.insert(h);
            order.emplace_back(i, h);
        }
    }
    // Asked of the window and not of the application, so the row that holds the focus keeps its
    // widget while another window is active.
    QWidget* focused = window() ? window()->focusWidget() : nullptr;
    std::vector<QString> spare;
    for (auto it = m_widgets.begin(); it != m_widgets.end();) {
        QWidget* w = it->second.data();
        if (!w) {
            it = m_widgets.erase(it);
            continue;
        }
        if (placed.count(w)) {
            ++it;
            continue;
        }
        // Rows out of view keep their widget while something of theirs is live: the focus or
        // an open menu.
        const bool live = w == focused || w->isAncestorOf(focused)
            || (qobject_cast<CloudRow*>(w) && static_cast<CloudRow*>(w)->menuOpen());
        if (live) {
            // A live row that still has an entry is placed at its true position outside the view
            // and stays shown, since hiding a focused widget would move the focus elsewhere. Its
            // widget is already in m_widgets, so place adds no key to the map being walked.
            if (const auto at = indexOf(it->first)) {
                place(*at);
                ++it;
                continue;
            }
        }
        w->hide();
        // A live widget without an entry is hidden but not offered for deletion in this pass.
        if (!live)
            spare.push_back(it->first);
        ++it;
    }
    // Beyond a reserve, hidden widgets go; later, not now, as this may run inside one of their
    // own event handlers.
    for (size_t i = kSpareRows; i < spare.size(); ++i) {
        const auto it = m_widgets.find(spare[i]);
        if (it == m_widgets.end())
            continue;
        if (it->second)
            it->second->deleteLater();
        // With the key gone at once, a later materialize makes a new widget instead of taking back
        // one that is due for deletion.
        m_widgets.erase(it);
    }
    // Widgets were recorded out of order: the range first, then pinned headers, then live rows.
    // Sorting by entry index makes the Tab key follow the list from top to bottom, starting from
    // the search field.
    std::sort(order.begin(), order.end());
    QWidget* previous = m_search;
    for (const auto& [index, w] : order) {
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
    // Rows never overlap one another; only the headers, pinned over the rows passing under
    // them, must lie above. A widget made since the last pass is stacked on top of them, and
    // raising marks the area to be painted again, so it is done only then.
    if (m_restack) {
        m_restack = false;
        for (const auto& [section, header] : m_headers)
            if (header)
                header->raise();
    }
}

// Scrolls to a row and returns it. The result is null when the ref has no entry, as for an item
// inside a collapsed folder, or when it names something other than a row.
CloudRow* CloudSidebar::revealRow(const QString& ref)
{
    const auto at = indexOf(ref);
    if (!at)
        return nullptr;
    // The first call asks for a point one header height above the row, because the pinned header
    // covers that strip. The second brings in the row's lower edge.
    m_scroll->ensureVisible(0, m_tops[*at] - CloudSectionHeader::kHeight, 0, 0);
    m_scroll->ensureVisible(0, m_tops[*at + 1], 0, 0);
    // Scrolling places the entries by itself only if the bar's value changes. The call makes sure
    // that the row's widget exists before it is looked up.
    placeEntries();
    const auto w = m_widgets.find(ref);
    return w == m_widgets.end() ? nullptr : qobject_cast<CloudRow*>(w->second.data());
}

void CloudSidebar::stepFocus(int delta)
{
    if (m_entries.empty())
        return;
    QWidget* focused = window()->focusWidget();
    const auto holdsFocus = [focused](const QWidget* w) {
        return w && focused && (w == focused || w->isAncestorOf(focused));
    };
    // The focused entry, looked up from the few widgets there are rather than the entries.
    std::optional<size_t> current;
    // Headers are searched apart from the rows, as they are not in m_widgets.
    for (const auto& [section, header] : m_headers) {
        if (!holdsFocus(header))
            continue;
        for (size_t i = 0; i < m_entries.size() && !current; ++i)
            if (m_entries[i].kind == Entry::Kind::header && m_entries[i].section == section)
                current = i;
    }
    for (auto it = m_widgets.begin(); it != m_widgets.end() && !current; ++it)
        if (holdsFocus(it->second))
            current = indexOf(it->first);
    const auto last = int64_t(m_entries.size()) - 1;
    // Without a focused entry the walk starts at the first one, whichever way it goes. The signed
    // type lets next reach -1, where size_t would wrap around.
    int64_t next = current ? std::clamp(int64_t(*current) + delta, int64_t(0), last) : 0;
    // Cards and lines without a control are stepped over.
    while (next >= 0 && next <= last
        && (m_entries[size_t(next)].kind == Entry::Kind::noMatch
            || m_entries[size_t(next)].kind == Entry::Kind::empty))
        next += delta >= 0 ? 1 : -1;
    // The walk over cards and lines ran off the list, so the focus stays where it is.
    if (next < 0 || next > last)
        return;
    const size_t index = size_t(next);
    m_scroll->ensureVisible(0, m_tops[index], 0, 0);
    m_scroll->ensureVisible(0, m_tops[index + 1] - 1, 0, 0);
    placeEntries();
    QWidget* w = materialize(index);
    placeEntries();
    // A hidden widget would not take the focus at once, so the row is scrolled to, made and shown
    // first.
    w->setFocus(Qt::TabFocusReason);
}

bool CloudSidebar::eventFilter(QObject* watched, QEvent* event)
{
    // A new width changes how the hints wrap, and with them the tops of the entries that follow; a
    // new height changes which entries are in range.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        placeEntries();
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Down:
            stepFocus(1);
            // Taking the event keeps the scroll area from scrolling on the same key press.
            return true;
        case Qt::Key_Up:
            stepFocus(-1);
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CloudSidebar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        for (auto& [ref, w] : m_widgets)
            if (w && !qobject_cast<CloudRow*>(w.data()))
                w->deleteLater();
        rebuildFooter();
        rebuild();
    }
}

void CloudSidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kitPalette().panel());
}

// --- taps ----------------------------------------------------------------------------------------

void CloudSidebar::select(std::optional<QString> ref)
{
    // The selection changes how rows look, not which entries there are, so placing is enough:
    // rowInputs compares m_selected with each row's ref.
    m_selected = std::move(ref);
    placeEntries();
}

void CloudSidebar::setTarget(CloudSection section, const QString& folder)
{
    if (folder.isEmpty())
        m_targets.erase(section);
    else
        m_targets[section] = folder;
}

// Opens the section, the folder and the folder's ancestors, since a single closed one would hide
// the content. setCollapsed returns early for a key that is open already, so just the closed ones
// cause a signal and a write.
void CloudSidebar::reveal(CloudSection section, const QString& folder)
{
    CloudLayout& layout = m_state.cloudLayout();
    const QString word = cloudSectionKey(section);
    QCoro::Task<void> opening = layout.setCollapsed(word, false);
    runReportingChoice(this, std::move(opening));
    for (const QString& path : FolderPath::withAncestors(folder)) {
        QCoro::Task<void> openingFolder
            = layout.setCollapsed(CloudLayout::folderKey(word, path), false);
        runReportingChoice(this, std::move(openingFolder));
    }
}

void CloudSidebar::tapSection(CloudSection section)
{
    select(std::nullopt);
    setTarget(section, QString());
    // No rebuild is called here: the layout emits changed when the state turns, and the connection
    // made in the constructor rebuilds.
    QCoro::Task<void> toggling = m_state.cloudLayout().toggle(cloudSectionKey(section));
    runReportingChoice(this, std::move(toggling));
}

void CloudSidebar::tapFolder(CloudSection section, const QString& path)
{
    select(cloudFolderRef(section, path));
    setTarget(section, path);
    QCoro::Task<void> toggling
        = m_state.cloudLayout().toggle(CloudLayout::folderKey(cloudSectionKey(section), path));
    runReportingChoice(this, std::move(toggling));
}

// A single tap selects at once but opens the preview only after kFileTapMs, with false as the
// second argument, because a second tap may still follow. If one comes on the same file in time,
// the preview opens immediately with true instead.
void CloudSidebar::tapFile(const QString& id)
{
    const StationFile* file = m_state.station().byId(id);
    if (!file)
        return;
    const StationFile shown = *file;
    select(cloudItemRef(CloudSection::file, id));
    setTarget(CloudSection::file, shown.folder);
    const qint64 now = clock();
    // The clock counts microseconds and kFileTapMs milliseconds, hence the factor: 300 ms would be
    // 300000. The clock is asked besides the timer because a busy event loop can deliver the
    // timeout late; a tap that is overdue by the clock is no longer half of a double tap.
    const bool running = m_pendingFileId && m_fileTapTimer.isActive()
        && now - m_pendingFileAt < qint64(kFileTapMs) * 1000;
    if (running && *m_pendingFileId == id) {
        m_fileTapTimer.stop();
        m_pendingFileId.reset();
        if (m_openers.onOpenPreview)
            m_openers.onOpenPreview(shown, true);
        return;
    }
    if (m_pendingFileId) {
        // Another file's tap waits no more; this file's own is overdue by the clock.
        if (!running && *m_pendingFileId == id)
            firePendingFileTap();
        m_fileTapTimer.stop();
        m_pendingFileId.reset();
    }
    m_pendingFileId = id;
    m_pendingFileAt = now;
    m_fileTapTimer.start();
}

void CloudSidebar::firePendingFileTap()
{
    m_fileTapTimer.stop();
    // The id is cleared before the opener runs, so a tap made from within it starts afresh. The
    // file is looked up again, as it may have been removed while the tap waited.
    const auto id = std::exchange(m_pendingFileId, std::nullopt);
    if (!id)
        return;
    if (const StationFile* file = m_state.station().byId(*id); file && m_openers.onOpenPreview)
        m_openers.onOpenPreview(*file, false);
}

void CloudSidebar::tapNote(const QString& id)
{
    const auto note = m_state.notes().byId(id);
    if (!note)
        return;
    select(cloudItemRef(CloudSection::note, id));
    setTarget(CloudSection::note, note->folder);
    if (m_openers.onOpenNote)
        m_openers.onOpenNote(id, false);
}

void CloudSidebar::tapScript(const QString& id)
{
    const Snippet* script = m_state.snippets().find(id);
    if (!script)
        return;
    // A single tap on a script just selects it, so nothing has to wait as it does for files: the
    // first tap acts at once, and a second one in time fills the quick command as well.
    const qint64 now = clock();
    const bool twice = m_lastScriptId == id && m_lastScriptTapAt
        && now - *m_lastScriptTapAt <= kScriptDoubleTapUs;
    m_lastScriptId = id;
    // A completed pair clears the time, so the next tap begins a new pair. Three quick taps fill
    // once, four fill twice.
    m_lastScriptTapAt = twice ? std::nullopt : std::optional<qint64>(now);
    const QString folder = script->folder;
    select(cloudItemRef(CloudSection::script, id));
    setTarget(CloudSection::script, folder);
    if (twice)
        fill(id);
}

void CloudSidebar::fill(const QString& scriptId)
{
    if (const Snippet* script = m_state.snippets().find(scriptId))
        m_state.sessions().quickCommand().fill(script->command);
}

// --- drops ---------------------------------------------------------------------------------------

bool CloudSidebar::canDropRow(
    const CloudDragged& dragged, CloudSection section, const QString& target) const
{
    return cloudCanDrop(stores(), dragged, section, target);
}

void CloudSidebar::dropRow(const CloudDragged& dragged, CloudSection section, const QString& target)
{
    // Checked again at the drop, since the stores may have changed after the row last said that it
    // would accept.
    if (!canDropRow(dragged, section, target))
        return;
    // The lambda captures nothing and takes its data as parameters, which are copied into the
    // coroutine's frame. Captures would live in the lambda object, which is gone when this method
    // returns, while the move may still be waiting.
    const auto run = [](QPointer<CloudSidebar> self, CloudStores stores, CloudDragged dragged,
                         CloudSection section, QString target) -> QCoro::Task<void> {
        try {
            if (dragged.folder) {
                co_await stores.treeOf(section).move(*dragged.folder, target);
            } else {
                // Reached when no folder is being dragged. itemId is read without a test, so a
                // CloudDragged has to carry one of the two.
                const QString id = *dragged.itemId;
                switch (section) {
                case CloudSection::file:
                    co_await stores.station->move(id, target);
                    break;
                case CloudSection::note:
                    co_await stores.notes->move(id, target);
                    break;
                case CloudSection::script:
                    co_await stores.snippets->move(id, target);
                    break;
                }
            }
        } catch (...) {
            co_return; // A failed move is not reported; nothing is revealed.
        }
        // The sidebar may be closed while the move is awaited, so it is used only if it still
        // exists.
        if (self)
            self->reveal(section, target);
    };
    run(this, stores(), dragged, section, target);
}

void CloudSidebar::dropLocalPaths(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    const auto run = [](QPointer<CloudSidebar> self, AppState* state, QStringList paths,
                         QString folder) -> QCoro::Task<void> {
        const std::vector<StationItem> placed
            = co_await addToStation(self, state, std::move(paths), folder);
        if (!self || placed.empty())
            co_return;
        // The folder is opened before selecting, so that the selected entry can be seen. The first
        // placed item stands for the whole drop.
        self->reveal(CloudSection::file, folder);
        const StationItem& first = placed.front();
        self->select(first.isFolder() ? cloudFolderRef(CloudSection::file, *first.folder)
                                      : cloudItemRef(CloudSection::file, first.file->id));
    };
    // The target is read now and copied, so a tap on another folder while the files are being
    // added does not redirect them.
    run(this, &m_state, paths, targetOf(CloudSection::file));
}

namespace {

QStringList localPathsOf(const QMimeData* mime)
{
    QStringList paths;
    // A drag that carries the app's own type is turned away, so moving a row is not taken for
    // files coming from outside. Of the URLs only local files are kept; an empty result tells the
    // callers that the drag is not for them.
    if (!mime || !mime->hasUrls() || mime->hasFormat(CloudDragged::kMimeType))
        return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

void CloudSidebar::dragEnterEvent(QDragEnterEvent* event)
{
    if (localPathsOf(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_dropHover = true;
    if (auto* frame = findChild<QWidget*>(QStringLiteral("cloud.dropframe"))) {
        // The frame is in no layout, so it takes the sidebar's present size here, and it is raised
        // above the widgets made since it was last shown.
        frame->setGeometry(rect());
        frame->raise();
        frame->show();
    }
}

void CloudSidebar::dragMoveEvent(QDragMoveEvent* event)
{
    // Relies on the answer found when the drag entered, so the URLs are not read again on each
    // move.
    if (m_dropHover)
        event->acceptProposedAction();
    else
        event->ignore();
}

void CloudSidebar::dragLeaveEvent(QDragLeaveEvent*)
{
    m_dropHover = false;
    if (auto* frame = findChild<QWidget*>(QStringLiteral("cloud.dropframe")))
        frame->hide();
}

void CloudSidebar::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event when a drag ends in a drop, so the hover state and the frame are
    // cleared here. The handler does not use its event, which is why null will do.
    dragLeaveEvent(nullptr);
    const QStringList paths = localPathsOf(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    dropLocalPaths(paths);
}

} // namespace tarnwick
