/*
 * Shows a popup with a search field, the saved servers that match it and two fixed entries, and
 * leaves its opener one chosen action. Typing stores the query and runs rebuild(), as does a
 * change of the state; rebuild() filters through matches() and remakes the entry widgets when
 * their ids, icons or labels differ. A click on an entry, or Enter in the search field, ends in
 * choose(), which stores the action and closes. Hiding the popup then emits finished() once, with
 * or without an action. Arrow keys walk one list of widgets, built by focusOrder() at each step.
 */
#include "servers/server_picker.h"

#include "l10n/localization.h"
#include "state/app_state.h"
#include "state/session_registry.h"
#include "theme/theme_data.h"
#include "widgets/divider.h"
#include "widgets/floating_surface.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::Server;

namespace {

constexpr AppIcon kAddServer {0xE13D};
constexpr int kPadding = 4;

} // namespace

// Entry

PickerEntry::PickerEntry(AppIcon icon, const QString& label, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
{
    setText(label);
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void PickerEntry::setContent(AppIcon icon, const QString& label)
{
    m_icon = icon;
    setText(label);
    // setText() repaints when the text differs; this call covers a change of the icon alone.
    update();
}

void PickerEntry::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Worked for a width of 280: the highlight spans 4 to 276, the glyph starts at 12, and the
    // label runs from 36 to 268, leaving 8 pixels inside the highlight.
    const QRectF box(4, 0, width() - 8, height());
    if (m_hovered || hasFocus()) {
        QPainterPath path;
        path.addRoundedRect(box, 4, 4);
        painter.fillPath(path, p.field());
    }
    const qreal x = box.left() + 8;
    AppIcons::paint(painter, QRectF(x, (height() - 16) / 2.0, 16, 16), m_icon, p.text());
    painter.setFont(kitFont(12));
    painter.setPen(p.text());
    paintElidedText(painter, QRectF(x + 24, 0, box.right() - 8 - x - 24, height()), text(),
        Qt::AlignLeft | Qt::AlignVCenter);
}

void PickerEntry::keyPressEvent(QKeyEvent* event)
{
    // Enter and Space act on the press, without waiting for the release. Other keys go to the base
    // class, which ignores those it has no use for, so Escape travels on to the popup.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
        || event->key() == Qt::Key_Space) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PickerEntry::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PickerEntry::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PickerEntry::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    // The highlight also marks keyboard focus, so gaining and losing it both need a repaint.
    update();
}

void PickerEntry::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

// Picker

std::vector<Server> ServerPicker::matches(const std::vector<Server>& servers, const QString& query)
{
    const QString q = query.trimmed().toLower();
    std::vector<Server> found;
    for (const Server& server : servers) {
        // A blank query lists everything and skips building the search text.
        if (q.isEmpty()) {
            found.push_back(server);
            continue;
        }
        const QString haystack = QString::fromStdString(server.name) + QLatin1Char(' ')
            + QString::fromStdString(server.host) + QLatin1Char(' ')
            + QString::fromStdString(server.group);
        if (haystack.toLower().contains(q))
            found.push_back(server);
    }
    return found;
}

// Members are built in the order the class declares them, so m_list exists before its layout is
// put on it. It starts without a parent and becomes the scroll area's at setWidget().
ServerPicker::ServerPicker(AppState& state, Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
    , m_state(state)
    , m_actions(std::move(actions))
    , m_search(new QLineEdit(this))
    , m_scroll(new QScrollArea(this))
    , m_list(new QWidget)
    , m_listLayout(new QVBoxLayout(m_list))
    , m_empty(new QLabel(this))
    , m_local(new PickerEntry(AppIcons::terminal, tx(u"Local terminal", u"本地终端"), this))
    , m_add(new PickerEntry(kAddServer, tx(u"Add server…", u"添加服务器…"), this))
{
    // Closing also schedules the deletion of the popup, so the opener has to take chosen() when
    // finished() arrives and not keep the pointer for later.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("new.picker"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kPadding + 4, 0, kPadding);
    column->setSpacing(0);

    const QString hint = tx(u"Search name, IP or group", u"搜索名称、IP 或分组");
    m_search->setObjectName(QStringLiteral("new.search"));
    m_search->setPlaceholderText(hint);
    m_search->setAccessibleName(hint);
    m_search->setClearButtonEnabled(true);
    m_search->installEventFilter(this);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(8, 0, 8, 4);
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Stored first, because rebuild() reads the query from the member.
        m_query = text;
        rebuild();
    });

    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    m_scroll->setObjectName(QStringLiteral("new.list"));
    m_scroll->setWidget(m_list);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    makeTransparent(m_scroll);
    column->addWidget(m_scroll);

    m_empty->setObjectName(QStringLiteral("new.empty"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setFont(kitFont(11));
    m_empty->setContentsMargins(12, 6, 12, 6);
    followPalette(m_empty, [=](QPalette& muted, const AppPalette& theme) {
        muted.setColor(QPalette::WindowText, theme.textMuted());
    });
    column->addWidget(m_empty);

    column->addWidget(new Divider(Qt::Horizontal, this, Divider::Tone::border, 4));
    m_local->setObjectName(QStringLiteral("new.local"));
    m_add->setObjectName(QStringLiteral("new.add"));
    column->addWidget(m_local);
    column->addWidget(m_add);
    // A button uses arrow keys itself to move the focus among its siblings, so the two fixed
    // entries need the filter as well as the listed ones.
    m_local->installEventFilter(this);
    m_add->installEventFilter(this);
    connect(
        m_local, &QAbstractButton::clicked, this, [this] { choose(m_actions.newLocalTerminal); });
    connect(m_add, &QAbstractButton::clicked, this, [this] { choose(m_actions.addServer); });
    connect(&m_state, &AppState::changed, this, [this] { rebuild(); });
    // The popup is not visible yet, so this fills the list and leaves the window's size to open().
    rebuild();
}

ServerPicker* ServerPicker::open(AppState& state, Actions actions, QWidget* anchor)
{
    auto* picker = new ServerPicker(state, std::move(actions), anchor->window());
    picker->adjustSize();
    const QSize size = picker->sizeHint().expandedTo(QSize(kWidth, 0));
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
    const QScreen* screen = anchor->screen();
    // Without a screen the area is the popup's own rectangle, and the clamping below leaves the
    // position as it is.
    const QRect area = screen ? screen->availableGeometry() : QRect(at, size);
    // QRect::right() is the last pixel inside, hence the + 1. On an area from 0 to 1919 a popup
    // 280 wide can start at 1640 at most, so an anchor at 1800 gives 1640. The inner max keeps the
    // upper bound from falling below the lower one, which std::clamp does not allow, when the
    // popup is larger than the area.
    at.setX(
        std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    at.setY(
        std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    picker->setGeometry(QRect(at, size));
    picker->show();
    picker->m_search->setFocus(Qt::PopupFocusReason);
    return picker;
}

QString ServerPicker::accessibleLabel() const
{
    return tx(u"New terminal", u"新开终端");
}

void ServerPicker::setQuery(const QString& query)
{
    // The field's textChanged signal carries the text on to m_query and rebuild(); setting the
    // text it already has does nothing.
    m_search->setText(query);
}

void ServerPicker::rebuild()
{
    const std::vector<Server>& servers = m_state.servers();
    const std::vector<Server> found = matches(servers, m_query);
    SessionRegistry* sessions = m_state.sessionsIfMade();
    struct Row {
        Server server;
        AppIcon icon;
        QString label;
    };
    std::vector<Row> rows;
    for (const Server& server : found) {
        // An open session decides the glyph before the server's type does. Without a registry no
        // server counts as open.
        const bool open = sessions && !sessions->sessionsOf(server.id).empty();
        const AppIcon icon = open ? AppIcons::terminal
            : server.rdp          ? AppIcons::desktop
                                  : AppIcons::servers;
        // The label takes the host as the state presents it, while matches() searches the stored
        // host.
        rows.push_back({server, icon,
            QString::fromStdString(server.name) + QStringLiteral("  ·  ")
                + m_state.hostLabel(server)});
    }
    // The state notifies often (statuses, latencies); the list is only remade when what it
    // shows changed, and the focus stays on the server it was on.
    const bool same = rows.size() == m_entries.size()
        && std::equal(
            rows.begin(), rows.end(), m_entries.begin(), [](const Row& r, PickerEntry* e) {
                // The object name carries the server's id, for example "new-7", and so identifies
                // the row here and when the focus is restored below. The sizes are compared first,
                // since std::equal reads as many entries as there are rows.
                return e->objectName() == QStringLiteral("new-") + QString::number(r.server.id)
                    && e->glyph() == r.icon && e->text() == r.label;
            });
    if (!same) {
        // Read before the entries are deleted. If the focus is on the search field or a fixed
        // entry the name stays empty, and the focus is left alone.
        const QString focused = focusWidget() && focusWidget()->parent() == m_list
            ? focusWidget()->objectName()
            : QString();
        for (PickerEntry* entry : m_entries)
            delete entry;
        m_entries.clear();
        // takeAt() hands over the item it removes, so it is deleted here; the stretch added in the
        // previous round is among them.
        while (QLayoutItem* item = m_listLayout->takeAt(0))
            delete item;
        for (const Row& row : rows) {
            auto* entry = new PickerEntry(row.icon, row.label, m_list);
            entry->setObjectName(QStringLiteral("new-") + QString::number(row.server.id));
            // The click comes after the local rows are gone, so the handler keeps a copy of its
            // own.
            const Server server = row.server;
            connect(entry, &QAbstractButton::clicked, this, [this, server] { pick(server); });
            entry->installEventFilter(this);
            m_listLayout->addWidget(entry);
            m_entries.push_back(entry);
            // Shown at once, so that the focus can go to it in this same pass.
            entry->show();
            if (!focused.isEmpty() && entry->objectName() == focused)
                entry->setFocus(Qt::OtherFocusReason);
        }
        m_listLayout->addStretch(1);
    }
    // Four entries of 30 pixels give 120; from ten on the height stays at 300 and the rest is
    // reached by scrolling.
    const int listHeight = std::min(kListMax, int(m_entries.size()) * PickerEntry::kHeight);
    m_scroll->setFixedHeight(listHeight);
    m_scroll->setVisible(!m_entries.empty());
    m_empty->setText(servers.empty() ? tx(u"No servers yet", u"还没有服务器")
                                     : tx(u"No matching servers", u"没有匹配的服务器"));
    m_empty->setVisible(m_entries.empty());
    // An open popup follows the length of its list; before it is shown, open() does the sizing.
    if (isVisible()) {
        adjustSize();
        resize(kWidth, sizeHint().height());
    }
}

void ServerPicker::pick(const Server& server)
{
    // The callback and the server are copied into the action, which runs after the popup has
    // closed and may by then be all that is left of it. With no callback set, the action is still
    // stored but does nothing.
    const auto connect = m_actions.connect;
    choose([connect, server] {
        if (connect)
            connect(server);
    });
}

void ServerPicker::choose(std::function<void()> action)
{
    // Must be set before close(): hiding happens inside that call, and finished() is emitted from
    // there.
    m_chosen = std::move(action);
    close();
}

std::vector<QWidget*> ServerPicker::focusOrder() const
{
    std::vector<QWidget*> order {m_search};
    order.insert(order.end(), m_entries.begin(), m_entries.end());
    order.push_back(m_local);
    order.push_back(m_add);
    return order;
}

void ServerPicker::moveFocus(int step)
{
    const auto order = focusOrder();
    const auto it = std::find(order.begin(), order.end(), focusWidget());
    // A focus outside the list counts as the search field, so Down then leads to the first place
    // after it. The ends do not wrap: with two matches the places are 0 to 4, and Down on 4 stays
    // there.
    const int at = it == order.end() ? 0 : int(it - order.begin());
    const int next = std::clamp(at + step, 0, int(order.size()) - 1);
    order[next]->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // The fixed entries are outside the scroll area, so scrolling is for listed entries alone.
    if (auto* entry = qobject_cast<PickerEntry*>(order[next]); entry && entry->parent() == m_list)
        m_scroll->ensureWidgetVisible(entry, 0, 0);
}

bool ServerPicker::eventFilter(QObject* watched, QEvent* event)
{
    // The entries sit in a scroll area, which would take the arrow keys for itself.
    if (watched != m_search && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            moveFocus(key == Qt::Key_Down ? 1 : -1);
            return true;
        }
        // Enter, Space, Escape and the rest go on to the entry that has the focus.
        return false;
    }
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // The first match opens; without one the popup stays.
            const std::vector<Server> found = matches(m_state.servers(), m_query);
            // The same filter and query as in rebuild(), applied to the state's current servers.
            if (!found.empty())
                pick(found.front());
            return true;
        }
        if (key->key() == Qt::Key_Down) {
            moveFocus(1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ServerPicker::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Nothing has been stored in m_chosen, so finished() finds no action.
        close();
        return;
    case Qt::Key_Down:
        moveFocus(1);
        return;
    case Qt::Key_Up:
        moveFocus(-1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ServerPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintFloatingSurface(painter, this, QRectF(rect()), false);
}

void ServerPicker::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The mask is cut to the widget's size, which rebuild() changes along with the list.
    maskFloatingSurface(this, false);
}

void ServerPicker::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A click outside hides the popup without passing through choose(), so the signal is sent from
    // here. The flag keeps a further hide event from sending it again.
    if (m_finished)
        return;
    m_finished = true;
    emit finished();
}

} // namespace tarnwick
