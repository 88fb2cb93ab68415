/*
 * Lists the saved servers by group, with search, folding, selection of several and a footer about
 * syncing. A change of the state, the sync or the MCP service runs rebuild(), which copies and
 * indexes the servers and then calls relist(); typing runs relist() alone. That turns the matching
 * groups into one flat run of headers and rows, and placeEntries() puts them on the canvas.
 * Groups, entries and lookup tables hold positions in the copied list, so they must be renewed
 * together. tapRow() and connectClicked() share their time stamps, so that a double click connects
 * once.
 */
#include "servers/sidebar.h"
#include "state/activity_tabs.h"

#include "l10n/localization.h"
#include "mcp/mcp_controller.h"
#include "rdp/remote_desktops.h"
#include "servers/server_list.h"
#include "servers/sidebar_row.h"
#include "state/app_state.h"
#include "state/choice_reporting.h"
#include "state/session_registry.h"
#include "sync/sync_controller.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/copy_with_toast.h"
#include "widgets/divider.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

namespace tarnwick {

namespace {

enum class RowAction { connect, activity, test, copyAddress, edit, remove };

// Deletes the widgets whose key `keep` refuses, and forgets them and those already gone.
template <typename Key, typename Widget, typename Keep>
void dropWidgets(std::map<Key, QPointer<Widget>>& widgets, const Keep& keep)
{
    for (auto it = widgets.begin(); it != widgets.end();) {
        // An entry whose widget is already gone is dropped without asking `keep`; deleting its
        // null pointer does nothing. erase() returns the next position, so the loop advances in
        // just one branch.
        if (!it->second || !keep(it->first)) {
            delete it->second.data();
            it = widgets.erase(it);
        } else {
            ++it;
        }
    }
}

// Counts from the first call and does not follow changes of the wall clock. Only differences
// between two readings mean anything: 4,200,000 nanoseconds read as 4200.
qint64 steadyMicroseconds()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.nsecsElapsed() / 1000;
}

} // namespace

Sidebar::Sidebar(AppState& state, SidebarActions actions, bool inTitleBar, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_actions(std::move(actions))
    , m_inTitleBar(inTitleBar)
{
    clock = steadyMicroseconds;
    setObjectName(QStringLiteral("sidebar.servers"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, inTitleBar ? 0 : 8, 8, 8);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(inTitleBar ? 40 : 8, 0, 0, 0);
    auto* title = new QLabel(tx(u"Servers", u"服务器"));
    title->setFont(kitFont(12, 600));
    m_add = new AppIconButton(AppIcons::add, 16, [] { return tx(u"Add server", u"添加服务器"); });
    m_add->setObjectName(QStringLiteral("sidebar.add"));
    // The tooltip is worked out by a function, since its wording depends on the masking; rebuild()
    // has it refreshed. The select button works the same way.
    m_mask = new AppIconButton(AppIcon {0xE0BA}, 16, [this] {
        return m_state.maskHosts() ? tx(u"Show addresses", u"显示地址")
                                   : tx(u"Hide addresses", u"隐藏地址");
    });
    m_mask->setObjectName(QStringLiteral("sidebar.mask"));
    m_select = new AppIconButton(AppIcon {0xE1D0}, 16, [this] {
        return m_selecting ? tx(u"Stop selecting", u"退出多选") : tx(u"Select several", u"多选");
    });
    m_select->setObjectName(QStringLiteral("sidebar.select"));
    for (AppIconButton* b : {m_add, m_mask, m_select})
        b->setBoxSize(26);
    header->addWidget(title, 1);
    header->addWidget(m_add);
    header->addWidget(m_mask);
    header->addWidget(m_select);
    auto* headerBox = new QWidget;
    headerBox->setLayout(header);
    if (inTitleBar)
        headerBox->setFixedHeight(38);
    column->addWidget(headerBox);
    column->addSpacing(inTitleBar ? 4 : 8);

    m_searchField = new QLineEdit;
    m_searchField->setObjectName(QStringLiteral("sidebar.search"));
    m_searchField->setPlaceholderText(tx(u"Search name, IP or group", u"搜索名称、IP 或分组"));
    m_searchField->setAccessibleName(tx(u"Search name, IP or group", u"搜索名称、IP 或分组"));
    m_searchField->setClearButtonEnabled(true);
    column->addWidget(m_searchField);
    column->addSpacing(8);

    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The canvas keeps the size it is given and is not stretched to the viewport.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_list = new ServerListCanvas;
    m_list->setObjectName(QStringLiteral("sidebar.list"));
    m_list->setAccessibleName(tx(u"Servers", u"服务器"));
    m_list->setAutoFillBackground(false);
    m_list->installEventFilter(this);
    m_empty = new QLabel(m_list);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setObjectName(QStringLiteral("sidebar.empty"));
    m_empty->setFont(kitSmallBodyFont());
    followInk(m_empty, &AppPalette::textSecondary);
    m_scroll->setWidget(m_list);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->viewport()->installEventFilter(this);
    connect(
        m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeEntries(); });
    column->addWidget(m_scroll, 1);

    // Row heights must be known before the first placement, which the rebuild() at the end of this
    // constructor brings about.
    measureRows();
    // The MCP marks follow the service.
    connect(&m_state.mcp(), &McpController::changed, this, [this] { rebuild(); });

    m_selectBar = new QWidget;
    auto* bar = new QHBoxLayout(m_selectBar);
    bar->setContentsMargins(0, 6, 0, 0);
    m_selectedCount = new QLabel;
    m_selectedCount->setObjectName(QStringLiteral("sidebar.selected"));
    m_selectAll = new AppButton(AppButton::Kind::text, QString());
    m_deleteSelected = new AppButton(AppButton::Kind::filled, tx(u"Delete", u"删除"));
    m_deleteSelected->setObjectName(QStringLiteral("sidebar.deleteSelected"));
    m_deleteSelected->setDanger(true);
    bar->addWidget(m_selectedCount, 1);
    bar->addWidget(m_selectAll);
    bar->addWidget(m_deleteSelected);
    column->addWidget(m_selectBar);

    m_vaultFooter = new QWidget;
    m_vaultFooter->setObjectName(QStringLiteral("sidebar.vaultHint"));
    // The text takes the column's width and the button a line of its own under it: side by
    // side, a sidebar's width left the text a few letters a line and cut the button.
    auto* footer = new QVBoxLayout(m_vaultFooter);
    footer->setContentsMargins(0, 8, 0, 0);
    footer->setSpacing(4);
    footer->addWidget(new Divider);
    footer->addSpacing(4);
    auto* line = new QHBoxLayout;
    line->addWidget(new GlyphView(AppIcon {0xE531}, 16, [] { return kitPalette().warningText(); }),
        0, Qt::AlignTop);
    auto* hint = new QLabel(
        tx(u"Servers and credentials aren't syncing yet.", u"服务器和凭据还没有同步。"));
    hint->setObjectName(QStringLiteral("sidebar.vaultHint.text"));
    hint->setTextFormat(Qt::PlainText);
    // In the list's own size, so the sentence takes two lines of the column rather than four.
    hint->setFont(kitSmallBodyFont());
    hint->setWordWrap(true);
    line->addWidget(hint, 1);
    footer->addLayout(line);
    m_vaultButton = new AppButton(AppButton::Kind::text, QString());
    m_vaultButton->setInk(AppButton::Ink::accent);
    m_vaultButton->setObjectName(QStringLiteral("sidebar.vaultHint.open"));
    footer->addWidget(m_vaultButton, 0, Qt::AlignLeft);
    column->addWidget(m_vaultFooter);

    // Tab reaches the search field first and the list right after it (the rows follow the field
    // as they are placed), then the header's buttons.
    QWidget::setTabOrder(m_searchField, m_add);
    QWidget::setTabOrder(m_add, m_mask);
    QWidget::setTabOrder(m_mask, m_select);

    connect(m_add, &QAbstractButton::clicked, this, [this] {
        if (m_actions.addServer)
            m_actions.addServer();
    });
    connect(m_mask, &QAbstractButton::clicked, this, [this] {
        QCoro::Task<void> masking = m_state.setMaskHosts(!m_state.maskHosts());
        runReportingChoice(this, std::move(masking));
    });
    connect(m_select, &QAbstractButton::clicked, this, [this] { toggleSelecting(); });
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The servers have not changed, so the index from the last rebuild() still holds and
        // listing again is enough.
        m_search = text;
        relist();
    });
    connect(m_selectAll, &QAbstractButton::clicked, this, [this] { selectAllOrNone(); });
    connect(m_deleteSelected, &QAbstractButton::clicked, this, [this] { deletePicked(); });
    connect(m_vaultButton, &QAbstractButton::clicked, this,
        [this] { m_state.sync().requestPasswordPrompt(); });
    connect(&m_state, &AppState::changed, this, &Sidebar::rebuild);
    connect(&m_state.sync(), &SyncController::changed, this, &Sidebar::rebuild);
    rebuild();
}

Sidebar::~Sidebar()
{
    // The rows outlive this object's members while the base class deletes them, and losing
    // the focus on the way would call back here.
    for (auto& [id, row] : m_rows)
        if (row) {
            row->onHeightChanged = nullptr;
            row->mayFold = nullptr;
            row->onEntered = nullptr;
        }
}

// Null when no widget was made for the server, and also when it has been deleted since. The lookup
// uses find(), which does not add an empty entry as operator[] would.
ServerRow* Sidebar::rowOf(int64_t serverId) const
{
    const auto it = m_rows.find(serverId);
    return it == m_rows.end() ? nullptr : it->second.data();
}

GroupHeader* Sidebar::headerOf(const QString& group) const
{
    const auto it = m_headers.find(group);
    return it == m_headers.end() ? nullptr : it->second.data();
}

void Sidebar::setSearch(const QString& text)
{
    m_searchField->setText(text);
}

void Sidebar::rebuild()
{
    // A copy, because the index and the entries refer to servers by position; they stay in step
    // with this list until the next rebuild, whatever happens to the state's own.
    m_servers = m_state.servers();
    m_index = indexServers(m_servers);
    m_serverIndex.clear();
    m_serverIndex.reserve(m_servers.size());
    for (size_t i = 0; i < m_servers.size(); ++i)
        m_serverIndex[m_servers[i].id] = i;
    // Nothing is listed until relist() lists the new servers.
    m_groups.clear();
    m_entries.clear();
    // Deleting rows further down can move the focus and call back into this object. A lookup made
    // meanwhile has to find nothing, rather than a position that belonged to the previous list.
    m_entryOfServer.assign(m_servers.size(), kUnlisted);
    m_entryOfGroup.clear();
    SyncController& sync = m_state.sync();

    m_mask->setIcon(AppIcon {char16_t(m_state.maskHosts() ? 0xE0BB : 0xE0BA)});
    m_mask->setColor(m_state.maskHosts() ? &AppPalette::accent : &AppPalette::textSecondary);
    m_mask->refreshTooltip();
    m_select->setColor(m_selecting ? &AppPalette::accent : &AppPalette::textSecondary);
    m_select->setEnabled(!m_servers.empty());
    m_select->refreshTooltip();

    // Widgets of servers that are gone go now; the rest are kept with their view state and
    // placed again.
    dropWidgets(m_rows, [this](int64_t id) { return m_serverIndex.count(id) != 0; });
    // Needs the new index and the id table, so it comes after both.
    relist();

    m_vaultFooter->setVisible(sync.showVaultHint());
    m_vaultButton->setText(sync.state() == protocol::SyncState::needsSetup
            ? tx(u"Set master password", u"设置主密码")
            : tx(u"Enter master password", u"输入主密码"));
}

void Sidebar::relist()
{
    // While a search is on, folded groups show their matches too. m_collapsed is left alone, so
    // they fold again once the field is cleared; a search of spaces counts as none.
    const bool searching = !m_search.trimmed().isEmpty();
    m_groups = groupServerIndices(m_index, m_search);
    m_entries.clear();
    m_entryOfServer.assign(m_servers.size(), kUnlisted);
    m_entryOfGroup.clear();
    // With groups A of two servers, B folded with three and C of one, the entries are A, its two
    // rows, B, C and its row. The headers are then at 0, 3 and 4, and the servers of B keep
    // kUnlisted.
    for (size_t g = 0; g < m_groups.size(); ++g) {
        const ListedGroup& listed = m_groups[g];
        const QString& group = m_index.groupNames[size_t(listed.group)];
        m_entryOfGroup[group] = m_entries.size();
        // A member of -1 marks a header; rows carry their place within the group.
        m_entries.push_back({int(g), -1});
        if (m_collapsed.count(group) && !searching)
            continue;
        for (size_t m = 0; m < listed.members.size(); ++m) {
            m_entryOfServer[listed.members[m]] = m_entries.size();
            m_entries.push_back({int(g), int(m)});
        }
    }

    // Headers of groups no longer listed go now.
    dropWidgets(
        m_headers, [this](const QString& group) { return m_entryOfGroup.count(group) != 0; });
    // Placed once the entries and both lookup tables are complete.
    placeEntries();

    m_empty->setVisible(m_groups.empty());
    m_empty->setText(m_servers.empty() ? tx(u"No servers yet", u"还没有服务器")
                                       : tx(u"No matching servers", u"没有匹配的服务器"));

    m_selectBar->setVisible(m_selecting);
    // Picks survive a change of the search text, so servers it currently hides are counted as
    // well.
    const int count = int(m_picked.size());
    m_selectedCount->setText(tx(u"%1 selected", u"已选 %1 台").arg(count));
    bool all = false;
    // all_of() is true for an empty list, so without this test an empty sidebar would offer
    // "Select none".
    if (!m_picked.empty()) {
        const std::vector<int64_t> listed = listedIds();
        all = std::all_of(
            listed.begin(), listed.end(), [&](int64_t id) { return m_picked.count(id); });
    }
    m_selectAll->setText(all ? tx(u"Select none", u"全不选") : tx(u"Select all", u"全选"));
    m_deleteSelected->setEnabled(count > 0);
}

// Goes by the groups and not the entries, so servers in folded groups are included. "Select all"
// therefore reaches them too, while servers the search leaves out are not.
std::vector<int64_t> Sidebar::listedIds() const
{
    std::vector<int64_t> ids;
    for (const ListedGroup& listed : m_groups) // as of the last rebuild
        for (const size_t i : listed.members)
            ids.push_back(m_servers[i].id);
    return ids;
}

const QString& Sidebar::groupOf(const Entry& entry) const
{
    // Two steps: the entry points to a listed group, and that to a group name. When a search drops
    // the first group, listed group 0 refers to name 1.
    return m_index.groupNames[size_t(m_groups[size_t(entry.group)].group)];
}

const protocol::Server& Sidebar::serverOf(const Entry& entry) const
{
    // For row entries only: a header's member of -1 would turn into a huge index. The reference
    // lasts until the next rebuild.
    return m_servers[m_groups[size_t(entry.group)].members[size_t(entry.member)]];
}

std::optional<size_t> Sidebar::entryOfServer(int64_t serverId) const
{
    const auto it = m_serverIndex.find(serverId);
    // No entry for an unknown id, nor for a server that the search leaves out or whose group is
    // folded.
    if (it == m_serverIndex.end() || m_entryOfServer[it->second] == kUnlisted)
        return std::nullopt;
    return m_entryOfServer[it->second];
}

void Sidebar::tapRow(const protocol::Server& server)
{
    if (m_selecting) {
        // erase() returns how many it removed, so zero means the server was not picked and is
        // added now. While selecting, a tap does nothing beyond this.
        if (!m_picked.erase(server.id))
            m_picked.insert(server.id);
        rebuild();
        return;
    }
    const qint64 now = clock();
    // Only a connection made by the button is considered here; one made by a double tap clears the
    // flag. Both stamps are dropped, so the next tap is judged afresh.
    if (m_lastConnectByButton && m_lastConnectId == server.id && m_lastConnectUs
        && now - *m_lastConnectUs <= kDoubleTapUs) {
        // The second click of a double click whose first one hit the connect button.
        m_lastConnectId.reset();
        m_lastConnectUs.reset();
        return;
    }
    const bool twice
        = m_lastTapId == server.id && m_lastTapUs && now - *m_lastTapUs <= kDoubleTapUs;
    m_lastTapId = server.id;
    // After a double tap the time is cleared, so a third quick tap starts a new pair instead of
    // connecting again.
    m_lastTapUs = twice ? std::nullopt : std::optional<qint64>(now);
    if (twice) {
        // Noted so that connectClicked() ignores a click on the button that follows within the
        // same span.
        m_lastConnectId = server.id;
        m_lastConnectUs = now;
        m_lastConnectByButton = false;
        if (m_actions.connect)
            m_actions.connect(server);
        return;
    }
    // A single tap on an SSH server selects it if it has a session, and does not connect.
    if (!server.rdp) {
        if (SessionRegistry* sessions = m_state.sessionsIfMade();
            sessions && !sessions->sessionsOf(server.id).empty())
            m_state.select(server.id);
        return;
    }
    // For a remote desktop a single tap runs the connect action, but only if the registry already
    // has a desktop for that server.
    if (SessionRegistry* sessions = m_state.sessionsIfMade();
        sessions && sessions->remoteDesktops().of(server.id) && m_actions.connect)
        m_actions.connect(server);
}

void Sidebar::connectClicked(const protocol::Server& server)
{
    const qint64 now = clock();
    // It does not matter whether the button or a double tap connected. The ignored click leaves
    // the stamp alone, so the span runs from the click that connected: of clicks at 0, half a span
    // and one and a half spans, the first and third connect.
    if (m_lastConnectId == server.id && m_lastConnectUs && now - *m_lastConnectUs <= kDoubleTapUs)
        return; // the second click of a double click that connected already
    m_lastConnectId = server.id;
    m_lastConnectUs = now;
    m_lastConnectByButton = true;
    // A tap from before this click must not form a double tap with one after it.
    m_lastTapId.reset();
    m_lastTapUs.reset();
    if (m_actions.connect)
        m_actions.connect(server);
}

void Sidebar::toggleSelecting()
{
    m_selecting = !m_selecting;
    // Cleared on entering and on leaving, so each selection starts empty.
    m_picked.clear();
    rebuild();
}

void Sidebar::toggleGroup(const QString& group)
{
    // Folding is kept by group text, separate from the header widgets, so it survives a header
    // being deleted and made again. A toggle made during a search shows its effect once the search
    // is cleared.
    if (!m_collapsed.erase(group))
        m_collapsed.insert(group);
    rebuild();
}

void Sidebar::selectAllOrNone()
{
    const std::vector<int64_t> listed = listedIds();
    // Decided before the loop, which changes the picks. Only listed servers are added or removed;
    // picks hidden by the search stay.
    const bool all
        = std::all_of(listed.begin(), listed.end(), [&](int64_t id) { return m_picked.count(id); });
    for (int64_t id : listed) {
        if (all)
            m_picked.erase(id);
        else
            m_picked.insert(id);
    }
    rebuild();
}

QCoro::Task<void> Sidebar::deletePicked()
{
    // Taken from the state's current servers, in stored order, so the id of a server that is gone
    // adds nothing.
    std::vector<protocol::Server> chosen;
    for (const auto& s : m_state.servers())
        if (m_picked.count(s.id))
            chosen.push_back(s);
    if (!m_actions.deleteServers)
        co_return;
    QPointer<Sidebar> self(this);
    // The action may be a coroutine lambda, whose captures live in the function object. This copy
    // sits in the coroutine's own frame and lasts through the wait even if the sidebar is deleted.
    auto remove = m_actions.deleteServers;
    QCoro::Task<bool> asking = remove(std::move(chosen));
    const bool confirmed = co_await std::move(asking);
    // Without a confirmation the selection stays as it was, for another try.
    if (!confirmed || !self)
        co_return;
    m_selecting = false;
    m_picked.clear();
    rebuild();
}

void Sidebar::showRowMenu(ServerRow* row, QPoint globalPosition)
{
    if (!row || m_selecting)
        return;
    // Copied, because the row may be deleted by a rebuild while the menu is open.
    const protocol::Server server = row->inputs().server;
    const bool ssh = !server.rdp;
    const bool connected = row->inputs().connected;
    std::vector<AppMenuEntry<RowAction>> entries {
        AppMenuItem<RowAction> {RowAction::connect,
            ssh && connected ? tx(u"New terminal", u"新开终端") : tx(u"Connect", u"连接"),
            AppIcon {char16_t(ssh ? 0xE20A : 0xE11D)}},
        AppMenuItem<RowAction> {
            RowAction::activity, tx(u"Activity", u"操作记录"), AppIcon {0xE1F5}},
        AppMenuItem<RowAction> {RowAction::test, tx(u"Test connection", u"测试连接"),
            AppIcon {0xE038}, {}, {}, false, !connected},
        AppMenuItem<RowAction> {.value = RowAction::copyAddress,
            .label = tx(u"Copy address", u"复制地址"),
            .icon = AppIcon {0xE09E},
            .key = QStringLiteral("server.menu.copyAddress")},
        AppMenuItem<RowAction> {RowAction::edit, tx(u"Edit", u"编辑"), AppIcon {0xE1F9}},
        AppMenuDivider {},
        AppMenuItem<RowAction> {
            RowAction::remove, tx(u"Delete", u"删除"), AppIcon {0xE18E}, {}, {}, true},
    };
    QPointer<ServerRow> guard(row);
    QPointer<Sidebar> self(this);
    row->setMenuOpen(true);
    // The menu's position is given relative to the window.
    const QPoint at = window()->mapFromGlobal(globalPosition);
    // The lambda captures nothing and gets everything as parameters: those are moved or copied
    // into the coroutine's frame, while captures would be gone with the temporary lambda at the
    // end of this statement. The returned task is dropped, and a QCoro coroutine runs on without
    // it.
    [](QPointer<Sidebar> self, QPointer<ServerRow> guard, protocol::Server server, QPoint at,
        std::vector<AppMenuEntry<RowAction>> entries) -> QCoro::Task<void> {
        QCoro::Task<std::optional<RowAction>> menu
            = showAppMenu<RowAction>(guard, at, std::move(entries));
        const std::optional<RowAction> chosen = co_await std::move(menu);
        // Undone whether or not something was chosen, as long as the row exists. A row that is
        // gone does not cancel the choice, which works on the copied server.
        if (guard)
            guard->setMenuOpen(false);
        if (!chosen || !self)
            co_return;
        Sidebar& sidebar = *self;
        switch (*chosen) {
        case RowAction::connect:
            if (sidebar.m_actions.connect)
                sidebar.m_actions.connect(server);
            break;
        case RowAction::activity:
            sidebar.m_state.sessions().activityTabs().open(ActivityScope {server.id, {}}, true);
            break;
        case RowAction::test:
            sidebar.m_state.probe(server.id);
            break;
        case RowAction::copyAddress:
            // The stored host is copied, also while addresses are masked in the list.
            copyWithToast(&sidebar, QString::fromStdString(server.host));
            break;
        case RowAction::edit:
            if (sidebar.m_actions.editServer)
                sidebar.m_actions.editServer(server);
            break;
        case RowAction::remove:
            if (sidebar.m_actions.deleteServer)
                sidebar.m_actions.deleteServer(server);
            break;
        }
    }(self, guard, server, at, std::move(entries));
}

void Sidebar::measureRows()
{
    // The height of a row that is not expanded, measured on a row of each mode.
    for (const bool selectingMode : {false, true}) {
        // A temporary row, never shown and destroyed at the end of each round. The first height is
        // for the normal mode, the second for selecting.
        ServerRow probe(this);
        ServerRowInputs in;
        in.selecting = selectingMode;
        probe.setInputs(in);
        m_rowHeights[selectingMode ? 1 : 0] = probe.sizeHint().height();
    }
}

void Sidebar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Such an event can arrive before the constructor has made the list, hence the test of
    // m_scroll. Heights depend on font and style, so they are measured again before the entries
    // are placed.
    if (m_scroll && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)) {
        measureRows();
        placeEntries();
    }
}

void Sidebar::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), kitPalette().panel());
}

} // namespace tarnwick
