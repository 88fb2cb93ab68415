// The sidebar's list: which entries have widgets, where they stand, and walking the list by
// keyboard. Entries out of view have no widget; their height is the common row height, so the
// list's length and the scroll bar are known without making them.
#include "servers/sidebar.h"
#include "state/activity_tabs.h"

#include "l10n/localization.h"
#include "mcp/mcp_controller.h"
#include "mcp/mcp_in_use_mark.h"
#include "monitor/monitor_session.h"
#include "servers/sidebar_row.h"
#include "state/app_state.h"
#include "state/session_registry.h"
#include "sync/sync_controller.h"
#include "widgets/kit_theme.h"

#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace tarnwick {

ServerRowInputs Sidebar::rowInputs(const protocol::Server& server) const
{
    SessionRegistry* sessions = m_state.sessionsIfMade();
    const std::optional<protocol::Server> selected = m_state.selected();
    ServerRowInputs in;
    in.server = server;
    in.hostLabel = m_state.hostLabel(server);
    in.masking = m_state.maskHosts();
    in.selected = !server.rdp && selected && selected->id == server.id;
    in.selecting = m_selecting;
    in.picked = m_picked.count(server.id) != 0;
    in.overPlan = m_state.sync().serverOverPlan(server.id);
    in.mcpInUse = m_state.mcp().inUse(server.id);
    std::optional<SessionStatus> status;
    bool unresponsive = false;
    if (sessions) {
        status = sessions->statusOf(server.id);
        in.latency = sessions->latencyOf(server.id);
        if (const MonitorSession* monitor = sessions->monitorOf(server.id))
            in.alerts = monitor->alerts();
        if (TerminalSession* active = sessions->activeSessionOf(server.id))
            unresponsive = active->status() == SessionStatus::connected
                && active->unresponsiveSince().has_value();
    }
    in.connected = status == SessionStatus::connected;
    const std::optional<protocol::ProbeResult> probe = m_state.probeOf(server.id);
    const ServerDot dot
        = serverDot(kitPalette(), probe, m_state.isProbing(server.id), status, unresponsive);
    in.dotActive = dot.active;
    in.dotColor = dot.color;
    in.dotTooltip = dot.tooltip;
    return in;
}

int Sidebar::rowHeight() const
{
    return m_rowHeights[m_selecting ? 1 : 0];
}

QWidget* Sidebar::widgetOf(size_t index) const
{
    const Entry& e = m_entries[index];
    if (e.member < 0)
        return headerOf(groupOf(e));
    return rowOf(serverOf(e).id);
}

QWidget* Sidebar::materialize(size_t index)
{
    const Entry& e = m_entries[index];
    const QString& group = groupOf(e);
    if (e.member < 0) {
        QPointer<GroupHeader>& header = m_headers[group];
        if (!header) {
            header = new GroupHeader(m_list);
            header->setObjectName(QStringLiteral("sidebar.group.") + group);
            const QString name = group;
            header->onToggle = [this, name] { toggleGroup(name); };
            header->onAdd = [this, name] {
                if (m_actions.addToGroup)
                    m_actions.addToGroup(name);
            };
        }
        header->setInputs(group.isEmpty() ? tx(u"Ungrouped", u"未分组") : group,
            int(m_groups[size_t(e.group)].members.size()), m_collapsed.count(group) != 0);
        return header;
    }
    const protocol::Server& server = serverOf(e);
    QPointer<ServerRow>& row = m_rows[server.id];
    if (!row) {
        row = new ServerRow(m_list);
        const int64_t id = server.id;
        row->onTap = [this, id] {
            for (const auto& s : m_state.servers())
                if (s.id == id)
                    return tapRow(s);
        };
        row->onMenu = [this, id](QPoint at) { showRowMenu(rowOf(id), at); };
        row->onConnect = [this, id] {
            for (const auto& s : m_state.servers())
                if (s.id == id && m_actions.connect)
                    return m_actions.connect(s);
        };
        row->onConnectClicked = [this, id] {
            for (const auto& s : m_state.servers())
                if (s.id == id)
                    return connectClicked(s);
        };
        // A row that folds above the pointer would move the rows under it: it stays open until
        // the pointer leaves the list or goes above it.
        row->mayFold = [this, id] {
            const ServerRow* self = rowOf(id);
            const std::optional<QPoint> at = pointerOnList();
            return !self || !self->isVisible() || !at || at->y() < self->y() + self->height();
        };
        row->onEntered = [this, id] {
            if (const ServerRow* self = rowOf(id))
                releaseHeldRows(self->y() + self->height());
        };
        row->onHeightChanged = [this] { placeEntries(); };
        row->makeMcpMark = [this](const protocol::Server& s) -> QWidget* {
            const int64_t serverId = s.id;
            QPointer<Sidebar> self(this);
            return new McpInUseMark(s, m_state.mcp(), [self, serverId] {
                if (self)
                    self->m_state.sessions().activityTabs().open(
                        ActivityScope {serverId, {}}, true);
            });
        };
    }
    row->setInputs(rowInputs(server));
    return row;
}

void Sidebar::placeEntries()
{
    // A row that expands while being placed asks again; one more pass takes it in.
    if (m_placing) {
        m_placeAgain = true;
        return;
    }
    m_placing = true;
    for (int pass = 0; pass < 4; ++pass) {
        m_placeAgain = false;
        placeEntriesNow();
        // The entry the keys went to stays in view while it grows.
        if (m_steered && m_steered->isVisible() && m_steered == window()->focusWidget()) {
            m_scroll->ensureWidgetVisible(m_steered, 0, 0);
            const auto* row = qobject_cast<ServerRow*>(m_steered.data());
            if (!row || !row->resizing())
                m_steered = nullptr;
        } else {
            m_steered = nullptr;
        }
        if (!m_placeAgain)
            break;
    }
    m_placing = false;
}

void Sidebar::measureTops()
{
    // Only an expanded row (or one growing or shrinking) differs from the common height, and
    // such a row always has its widget (it is hovered, focused, has its menu open or moves), so
    // the rows with widgets are all there is to ask.
    std::vector<std::pair<size_t, int>> grown;
    for (const auto& [id, row] : m_rows)
        if (row && (row->expanded() || row->resizing()))
            if (const std::optional<size_t> at = entryOfServer(id))
                grown.emplace_back(*at, row->shownHeight());
    std::sort(grown.begin(), grown.end());
    const size_t count = m_entries.size();
    const int common = rowHeight();
    m_tops.resize(count + 1);
    auto next = grown.begin();
    int y = 0;
    for (size_t i = 0; i < count; ++i) {
        m_tops[i] = y;
        if (next != grown.end() && next->first == i)
            y += (next++)->second;
        else
            y += m_entries[i].member < 0 ? kGroupHeaderHeight : common;
    }
    m_tops[count] = y;
}

void Sidebar::placeEntriesNow()
{
    measureTops();
    const size_t count = m_entries.size();
    const int y = m_tops[count];

    QWidget* viewport = m_scroll->viewport();
    const int width = viewport->width();
    const int height = std::max(y, viewport->height());
    if (m_list->size() != QSize(width, height))
        m_list->resize(width, height);
    m_empty->setGeometry(0, 0, width, viewport->height());

    // The entries in view, with a few rows around them for small scrolls.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    const int margin = kMarginRows * rowHeight();
    const int from = scrolled - margin;
    const int to = scrolled + viewport->height() + margin;
    size_t first
        = size_t(std::upper_bound(m_tops.begin(), m_tops.end() - 1, from) - m_tops.begin());
    first = first > 0 ? first - 1 : 0;

    std::set<QWidget*> placed;
    std::vector<std::pair<size_t, QWidget*>> order;
    const auto place = [&](size_t i) {
        QWidget* w = materialize(i);
        w->setGeometry(0, m_tops[i], width, m_tops[i + 1] - m_tops[i]);
        w->show();
        placed.insert(w);
        order.emplace_back(i, w);
    };
    for (size_t i = first; i < count && m_tops[i] < to; ++i)
        place(i);
    // Rows out of view keep their widget while something of theirs is live: the focus, the
    // pointer or an open menu. Other rows out of view lose theirs beyond a small reserve.
    QWidget* focused = window()->focusWidget();
    std::vector<std::pair<size_t, int64_t>> spare; // distance from the view, server id
    for (auto& [id, row] : m_rows) {
        if (!row || placed.count(row))
            continue;
        const std::optional<size_t> at = entryOfServer(id);
        const bool live
            = row->expanded() || row->resizing() || row == focused || row->isAncestorOf(focused);
        if (at && live) {
            place(*at);
            continue;
        }
        row->hide();
        if (!live) {
            const size_t distance = !at ? std::numeric_limits<size_t>::max()
                                        : (*at > first ? *at - first : first - *at);
            spare.emplace_back(distance, id);
        }
    }
    for (auto& [group, header] : m_headers) {
        if (placed.count(header))
            continue;
        const auto at = m_entryOfGroup.find(group);
        if (at != m_entryOfGroup.end() && header == focused)
            place(at->second);
        else
            header->hide();
    }
    // The rows farthest from the view go first; later, not now, as this may run inside one of
    // their own event handlers.
    if (spare.size() > kSpareRows) {
        std::sort(spare.begin(), spare.end());
        for (size_t i = kSpareRows; i < spare.size(); ++i) {
            ServerRow* row = m_rows[spare[i].second];
            row->onHeightChanged = nullptr;
            row->mayFold = nullptr;
            row->onEntered = nullptr;
            row->deleteLater();
            m_rows.erase(spare[i].second);
        }
    }
    // The children, and so the accessible items, and the Tab order follow the list's order.
    std::sort(order.begin(), order.end());
    QWidget* previous = m_searchField;
    for (const auto& [index, w] : order) {
        w->raise();
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

ServerRow* Sidebar::revealRow(int64_t serverId)
{
    const std::optional<size_t> at = entryOfServer(serverId);
    if (!at)
        return nullptr;
    m_scroll->ensureVisible(0, m_tops[*at], 0, 0);
    m_scroll->ensureVisible(0, m_tops[*at + 1], 0, 0);
    placeEntries();
    return rowOf(serverId);
}

QWidget* Sidebar::focusEntry(size_t index)
{
    m_scroll->ensureVisible(0, m_tops[index], 0, 0);
    m_scroll->ensureVisible(0, m_tops[index + 1] - 1, 0, 0);
    placeEntries();
    QWidget* w = widgetOf(index);
    if (!w) {
        w = materialize(index);
        placeEntries();
    }
    w->setFocus(Qt::TabFocusReason);
    m_steered = w;
    placeEntries();
    return w;
}

void Sidebar::stepFocus(int delta)
{
    if (m_entries.empty())
        return;
    QWidget* focused = window()->focusWidget();
    std::optional<size_t> current;
    for (auto& [id, row] : m_rows)
        if (row && (row.data() == focused || row->isAncestorOf(focused)))
            if (const std::optional<size_t> at = entryOfServer(id))
                current = at;
    for (auto& [group, header] : m_headers)
        if (header && header.data() == focused)
            if (const auto it = m_entryOfGroup.find(group); it != m_entryOfGroup.end())
                current = it->second;
    const auto last = int64_t(m_entries.size()) - 1;
    int64_t next = 0;
    if (delta == std::numeric_limits<int>::max())
        next = last;
    else if (delta == std::numeric_limits<int>::min())
        next = 0;
    else if (current)
        next = std::clamp(int64_t(*current) + delta, int64_t(0), last);
    focusEntry(size_t(next));
}

std::optional<QPoint> Sidebar::pointerOnList() const
{
    const QWidget* viewport = m_scroll->viewport();
    if (!viewport->isVisible()
        || !viewport->rect().contains(viewport->mapFromGlobal(QCursor::pos())))
        return std::nullopt;
    return m_list->mapFromGlobal(QCursor::pos());
}

void Sidebar::releaseHeldRows(std::optional<int> below)
{
    std::vector<QPointer<ServerRow>> held;
    for (const auto& [id, row] : m_rows)
        if (row && row->held() && (!below || row->y() >= *below))
            held.emplace_back(row);
    for (const QPointer<ServerRow>& row : held)
        if (row)
            row->release();
}

bool Sidebar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        placeEntries();
    // Off the list, nothing stands under the pointer: held rows fold.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Leave)
        releaseHeldRows();
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        // Keys the rows and headers leave alone arrive here.
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Down:
            stepFocus(1);
            return true;
        case Qt::Key_Up:
            stepFocus(-1);
            return true;
        case Qt::Key_PageDown:
            stepFocus(std::max(1, m_scroll->viewport()->height() / std::max(1, rowHeight())));
            return true;
        case Qt::Key_PageUp:
            stepFocus(-std::max(1, m_scroll->viewport()->height() / std::max(1, rowHeight())));
            return true;
        case Qt::Key_Home:
            stepFocus(std::numeric_limits<int>::min());
            return true;
        case Qt::Key_End:
            stepFocus(std::numeric_limits<int>::max());
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tarnwick
