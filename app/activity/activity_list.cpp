/*
 * Lays out a long list by hand and makes widgets only near the visible part. setEntries and
 * appendEntries turn the entries into m_lines, and everything that can move a line ends in place,
 * as do scrolling and resizing. place works out the tops from measured or estimated heights, has
 * materialize supply the widgets and repeats when a measurement differs. m_lineOf and m_tops index
 * into m_lines and have to be renewed whenever the lines change. The callbacks should be set
 * before the first entries, since rows ask for them while being built.
 */
#include "activity/activity_list.h"

#include "activity/activity_texts.h"
#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/kit_theme.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QScrollBar>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace tarnwick {

namespace {

constexpr int kDayHeight = 34;
constexpr int kMoreHeight = 48;
// Row widgets out of view kept for reuse; the others are made again when scrolled to.
constexpr size_t kSpareRows = 40;

// Compares every field of RowExtras. A field added there has to be added here too, or a change in
// it would not rebuild the row.
bool sameExtras(const ActivityList::RowExtras& a, const ActivityList::RowExtras& b)
{
    return a.serverName == b.serverName && a.chatTitle == b.chatTitle && a.expanded == b.expanded;
}

} // namespace

ActivityList::ActivityList(QWidget* parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("activity.list"));
    setFrameShape(QFrame::NoFrame);
    // The canvas is sized by placeNow to the height of all lines, which gives the scroll bar its
    // range although few lines have widgets.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(this);
    m_canvas = new QWidget;
    m_canvas->setObjectName(QStringLiteral("activity.lines"));
    setWidget(m_canvas);
    viewport()->installEventFilter(this);
    m_more = new AppButton(AppButton::Kind::text, tx(u"Load earlier", u"加载更早的"), m_canvas);
    m_more->setObjectName(QStringLiteral("activity.more"));
    m_more->hide();
    connect(m_more, &QAbstractButton::clicked, this, [this] {
        if (onMore)
            onMore();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
}

void ActivityList::setEntries(std::vector<ActivityEntry> entries, bool more, QDate today)
{
    m_entries = std::move(entries);
    m_hasMore = more;
    m_today = today;
    m_lines.clear();
    // Room for about one heading per eight entries: 800 entries reserve 902 lines. It is only a
    // guess, and the vector grows past it when needed.
    m_lines.reserve(m_entries.size() + m_entries.size() / 8 + 2);
    m_lineOf.clear();
    m_lineOf.reserve(m_entries.size());
    addLines(0);
    if (m_hasMore)
        m_lines.push_back({Line::Kind::more, {}, 0});
    // Rows of entries no longer listed go; the others are brought up to date when placed.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        // m_lineOf was filled by addLines just above, so it tells which ids are still listed.
        if (!m_lineOf.count(it->first)) {
            delete it->second.widget.data();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    refreshRows();
}

void ActivityList::appendEntries(std::vector<ActivityEntry> entries, bool more)
{
    // "Load earlier" has to stay the last line, so it is taken off before the new lines and put
    // back after them.
    if (!m_lines.empty() && m_lines.back().kind == Line::Kind::more)
        m_lines.pop_back();
    const size_t first = m_entries.size();
    m_entries.insert(m_entries.end(), std::make_move_iterator(entries.begin()),
        std::make_move_iterator(entries.end()));
    m_hasMore = more;
    addLines(first);
    if (m_hasMore)
        m_lines.push_back({Line::Kind::more, {}, 0});
    // The rows already listed keep their inputs.
    place();
}

void ActivityList::addLines(size_t first)
{
    // The first entry is compared with today, so a list that starts today has no heading on top.
    // An appended page is compared with the last entry listed, so a day split over two pages is
    // not headed twice. Two entries of today and one of yesterday give entry, entry, day, entry,
    // and m_lineOf holds 0, 1 and 3.
    QDate previous = first == 0 ? m_today : dayOf(*m_entries[first - 1]);
    for (size_t i = first; i < m_entries.size(); ++i) {
        const QDate day = dayOf(*m_entries[i]);
        if (day != previous)
            m_lines.push_back({Line::Kind::day, day, 0});
        previous = day;
        m_lineOf[m_entries[i]->id] = m_lines.size();
        m_lines.push_back({Line::Kind::entry, {}, i});
    }
}

void ActivityList::refreshRows()
{
    const int width = viewport()->width();
    // Goes over the spare rows as well as the visible ones; build returns early for those that are
    // unchanged.
    for (auto& [id, state] : m_rows) {
        const auto at = m_lineOf.find(id);
        if (at != m_lineOf.end() && state.widget)
            build(state, m_entries[m_lines[at->second].entry], width);
    }
    place();
}

void ActivityList::build(RowState& state, const ActivityEntry& item, int width)
{
    const RowExtras extras = extrasOf ? extrasOf(*item) : RowExtras {};
    const bool running = item->status == protocol::ActivityStatus::running;
    // A running entry is always built again, since its duration depends on the clock. Entries are
    // compared by pointer, so an updated entry has to come as a new object.
    if (state.widget && !running && state.item == item && sameExtras(state.extras, extras))
        return;
    if (!state.widget) {
        auto* row = new ActivityEntryRow(m_canvas);
        const int64_t id = item->id;
        row->onToggle = [this, id] {
            if (onToggle)
                onToggle(id);
        };
        // The row offers its chat link only if it has a handler, so one is passed on only if the
        // list has one when the row is made.
        if (onOpenChat)
            row->onOpenChat = [this](int64_t chat) {
                if (onOpenChat)
                    onOpenChat(chat);
            };
        state.widget = row;
    }
    // The focus inside a row that is built again comes back to the row's own place.
    const bool hadFocus = state.widget->isAncestorOf(QApplication::focusWidget());
    QString focusedKey;
    if (hadFocus)
        focusedKey = QApplication::focusWidget()->objectName();
    state.item = item;
    state.extras = extras;
    state.widget->setInputs({*item, extras.serverName, extras.chatTitle, extras.expanded,
        nowMs ? nowMs() : QDateTime::currentMSecsSinceEpoch()});
    m_heights[item->id] = state.widget->heightForWidth(width);
    if (hadFocus) {
        // The link may be gone after the build, or the focused widget may have had no name; the
        // list itself then takes the focus.
        QWidget* again
            = focusedKey.isEmpty() ? nullptr : state.widget->findChild<QWidget*>(focusedKey);
        if (again)
            again->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }
}

QDate ActivityList::dayOf(const protocol::ActivityItem& item)
{
    // Local time is slow to work out; a page of thousands of entries asks again at every build.
    auto& [startedAt, day] = m_dayOfEntry[item.id];
    // A new cache entry holds an invalid date, which marks it as not worked out yet. The stored
    // start time catches an entry whose start has changed.
    if (!day.isValid() || startedAt != item.startedAt) {
        startedAt = item.startedAt;
        day = activityDay(item.startedAt);
    }
    return day;
}

int ActivityList::lineHeight(size_t index) const
{
    const Line& line = m_lines[index];
    switch (line.kind) {
    case Line::Kind::day:
        return kDayHeight;
    case Line::Kind::more:
        return kMoreHeight;
    case Line::Kind::entry:
        break;
    }
    const auto it = m_heights.find(m_entries[line.entry]->id);
    // A row not measured at the current width counts with the estimate; placeNow corrects the tops
    // once it is measured.
    return it != m_heights.end() ? it->second : m_estimate;
}

QWidget* ActivityList::materialize(size_t index, int width)
{
    const Line& line = m_lines[index];
    switch (line.kind) {
    case Line::Kind::more:
        return m_more;
    case Line::Kind::day: {
        QPointer<ActivityDayLabel>& label = m_days[line.day];
        if (!label)
            label = new ActivityDayLabel(line.day, m_today, m_canvas);
        return label;
    }
    case Line::Kind::entry:
        break;
    }
    const ActivityEntry& item = m_entries[line.entry];
    RowState& state = m_rows[item->id];
    // Taken before build, which fills in the widget.
    const bool fresh = !state.widget;
    build(state, item, width);
    if (fresh || !m_heights.count(item->id))
        m_heights[item->id] = state.widget->heightForWidth(width);
    return state.widget;
}

void ActivityList::place()
{
    // Resizing the canvas or measuring can move the scroll bar, whose signal calls place again.
    // The nested call only leaves a note, and the running one makes another pass, up to four in
    // all.
    if (m_placing) {
        m_placeAgain = true;
        return;
    }
    m_placing = true;
    // A measured row may differ from its estimate: place again until the heights settle.
    for (int pass = 0; pass < 4; ++pass) {
        m_placeAgain = false;
        placeNow();
        if (!m_placeAgain)
            break;
    }
    m_placing = false;
}

void ActivityList::placeNow()
{
    const int width = viewport()->width();
    // Heights hold for one width only. Rows with widgets are measured again at once, and the
    // others fall back to the estimate.
    if (width != m_measuredWidth) {
        m_measuredWidth = width;
        m_heights.clear();
        for (auto& [id, state] : m_rows)
            if (state.widget)
                m_heights[id] = state.widget->heightForWidth(width);
    }
    const size_t count = m_lines.size();
    // One more than the lines: heights 34, 60 and 60 give tops 0, 34, 94 and 154, so each height
    // is the difference of two neighbours.
    m_tops.resize(count + 1);
    int y = 0;
    for (size_t i = 0; i < count; ++i) {
        m_tops[i] = y;
        y += lineHeight(i);
    }
    m_tops[count] = y;
    if (m_canvas->size() != QSize(width, y))
        m_canvas->resize(width, y);

    // Read after the resize, because a shorter canvas may have moved the scroll position.
    const int scrolled = verticalScrollBar()->value();
    // Half a view is kept ready on each side: a view 600 high scrolled to 1000 covers 700 to 1900.
    const int margin = viewport()->height() / 2;
    const int from = scrolled - margin;
    const int to = scrolled + viewport()->height() + margin;
    size_t first
        = size_t(std::upper_bound(m_tops.begin(), m_tops.end() - 1, from) - m_tops.begin());
    first = first > 0 ? first - 1 : 0;

    std::set<QWidget*> placed;
    std::vector<std::pair<size_t, QWidget*>> order;
    bool moved = false;
    for (size_t i = first; i < count && m_tops[i] < to; ++i) {
        QWidget* w = materialize(i, width);
        const int height = lineHeight(i);
        // materialize may just have measured this row. The tops of the lines after it are then
        // off, which calls for another pass.
        if (height != m_tops[i + 1] - m_tops[i])
            moved = true;
        if (w == m_more)
            w->setGeometry(QRect(QPoint(12, m_tops[i] + (height - m_more->sizeHint().height()) / 2),
                m_more->sizeHint()));
        else
            w->setGeometry(0, m_tops[i], width, height);
        w->show();
        placed.insert(w);
        order.emplace_back(i, w);
    }
    if (moved)
        m_placeAgain = true;

    QWidget* focused = QApplication::focusWidget();
    std::vector<std::pair<size_t, int64_t>> spare;
    for (auto& [id, state] : m_rows) {
        QWidget* w = state.widget;
        if (!w || placed.count(w))
            continue;
        // A row holding the focus stays shown at its own line even far out of view, so scrolling
        // does not take the focus away.
        const bool live = w == focused || w->isAncestorOf(focused);
        const auto at = m_lineOf.find(id);
        if (live && at != m_lineOf.end()) {
            w->setGeometry(0, m_tops[at->second], width, lineHeight(at->second));
            w->show();
            order.emplace_back(at->second, w);
            continue;
        }
        w->hide();
        if (!live) {
            const size_t line = at == m_lineOf.end() ? 0 : at->second;
            spare.emplace_back(line > first ? line - first : first - line, id);
        }
    }
    if (!placed.count(m_more))
        m_more->hide();
    for (auto it = m_days.begin(); it != m_days.end();) {
        if (!it->second) {
            it = m_days.erase(it);
        } else if (!placed.count(it->second)) {
            delete it->second.data();
            it = m_days.erase(it);
        } else {
            ++it;
        }
    }
    if (spare.size() > kSpareRows) {
        // Sorted nearest first, so the farthest rows go: of 45 spare rows, the last 5. Their
        // heights stay in m_heights, and the lines keep their place.
        std::sort(spare.begin(), spare.end());
        for (size_t i = kSpareRows; i < spare.size(); ++i) {
            const auto it = m_rows.find(spare[i].second);
            it->second.widget->deleteLater();
            m_rows.erase(it);
        }
    }
    // The Tab order and what assistive technology reads follow the list's order.
    std::sort(order.begin(), order.end());
    QWidget* previous = nullptr;
    // A focused row out of view was added after the placed lines, so this chain relies on the sort
    // above.
    for (const auto& [index, w] : order) {
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

// Null when the entry has no row widget now. A later placement may delete the row, so the pointer
// is not for keeping.
ActivityEntryRow* ActivityList::rowOf(int64_t entryId) const
{
    const auto it = m_rows.find(entryId);
    return it == m_rows.end() ? nullptr : it->second.widget.data();
}

std::vector<ActivityDayLabel*> ActivityList::dayLabels() const
{
    std::vector<std::pair<int, ActivityDayLabel*>> found;
    for (const auto& [day, label] : m_days)
        if (label && label->isVisible())
            found.emplace_back(label->y(), label.data());
    // The map is ordered by date, oldest first, so the labels are sorted by their position on the
    // canvas.
    std::sort(found.begin(), found.end());
    std::vector<ActivityDayLabel*> labels;
    for (const auto& [y, label] : found)
        labels.push_back(label);
    return labels;
}

// Reads the lines and not the widgets, so lines out of view are included.
QStringList ActivityList::lineKeys() const
{
    QStringList keys;
    for (const Line& line : m_lines) {
        switch (line.kind) {
        case Line::Kind::day:
            keys.append(QStringLiteral("day:") + activityDayText(line.day, m_today));
            break;
        case Line::Kind::entry:
            keys.append(QStringLiteral("entry:") + QString::number(m_entries[line.entry]->id));
            break;
        case Line::Kind::more:
            keys.append(QStringLiteral("more"));
            break;
        }
    }
    return keys;
}

void ActivityList::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    place();
}

bool ActivityList::eventFilter(QObject* watched, QEvent* event)
{
    // Placement depends on the viewport's size, which also changes when the scroll bar comes or
    // goes. The event is still passed on to QScrollArea.
    if (watched == viewport() && event->type() == QEvent::Resize)
        place();
    return QScrollArea::eventFilter(watched, event);
}

} // namespace tarnwick
