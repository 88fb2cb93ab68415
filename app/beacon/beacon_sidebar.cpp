/*
 * Keeps the agents' side list in step with one session. The session's changed signal runs sync(),
 * which swaps the body when the sign-in state flips and, while signed in, has fillProbes() match
 * the rows to the session's agent list by id. Rows know nothing of the session: they report
 * through onTap and onMenu, and the sidebar turns a tap into a session call that picks what to
 * show, followed by the action that opens the page. The first show attaches to the session and the
 * destructor detaches, so the two calls stay paired.
 */
#include "beacon/beacon_sidebar.h"

#include "beacon/beacon_probe_menu.h"
#include "beacon/beacon_session.h"
#include "beacon/beacon_parts.h"
#include "beacon/beacon_status.h"
#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_theme.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr AppIcon kAdd {0xE13D};
constexpr AppIcon kAlerts {0xE059};
constexpr AppIcon kOverview {0xE1C1};
constexpr int kWidth = 240;
constexpr int kRowHeight = 30;

QWidget* glyph(AppIcon icon)
{
    return new GlyphView(icon, 14, [] { return kitPalette().textSecondary(); });
}

} // namespace

// --- Row ---------------------------------------------------------------------------------------

BeaconSidebarRow::BeaconSidebarRow(QWidget* leading, QWidget* parent)
    : QWidget(parent)
    , m_leading(leading)
{
    setFixedHeight(kRowHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    leading->setParent(this);
    // Mouse events pass through the leading view to the row, so a click on the dot or glyph counts
    // as a tap on the row.
    leading->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BeaconSidebarRow::setTexts(const QString& title, const QString& trailing)
{
    // The sidebar sets the texts again on every session change, so equal texts return early and
    // cost no repaint.
    if (title == m_title && trailing == m_trailing)
        return;
    m_title = title;
    m_trailing = trailing;
    update();
}

void BeaconSidebarRow::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    // This names which state bit changed, not its new value, so it is true for deselection as
    // well. m_selected is set first because accessibleState() reads the value from it.
    QAccessible::State changed;
    changed.selected = true;
    notifyAccessibleState(this, changed);
    update();
}

void BeaconSidebarRow::setMenuOpen(bool open)
{
    m_menuOpen = open;
    update();
}

QString BeaconSidebarRow::accessibleLabel() const
{
    // A title "web-1" with the trailing text "Offline" gives "web-1, Offline"; without a trailing
    // text there is no dangling comma.
    return m_trailing.isEmpty() ? m_title : m_title + QStringLiteral(", ") + m_trailing;
}

QAccessible::State BeaconSidebarRow::accessibleState() const
{
    QAccessible::State state;
    state.selectable = true;
    state.selected = m_selected;
    return state;
}

void BeaconSidebarRow::accessiblePress()
{
    if (onTap)
        onTap();
}

void BeaconSidebarRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& pal = kitPalette();
    // One pixel is left free above and below, so the fill is 28 px high in a 30 px row, and the
    // fills of adjacent rows stay 2 px apart although the layouts have no spacing.
    const QRectF box = QRectF(rect()).adjusted(0, 1, 0, -1);
    // Selection wins over the hover fill. Keyboard focus shares the hover fill, which is why the
    // focus handlers have to repaint.
    if (m_selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(pal.field());
        p.drawRoundedRect(box, 5, 5);
    } else if (m_hovered || m_menuOpen || hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(pal.hover());
        p.drawRoundedRect(box, 5, 5);
    }
    // The title starts after the 8 px inset, the 14 px leading column and a further 8 px gap.
    const int left = 30;
    QFont trailingFont = kitSmallBodyFont();
    // The trailing text gets its own width plus a pixel, but at most half the row, so a long
    // status cannot squeeze out the title. In a 224 px row a 40 px text takes 41 px from x = 175,
    // and the title gets 224 - 30 - 8 - 49 = 137 px, ending at 167, 8 px short of it.
    const int trailingWidth = m_trailing.isEmpty()
        ? 0
        : std::min(QFontMetrics(trailingFont).horizontalAdvance(m_trailing) + 1, width() / 2);
    p.setFont(kitFont(13));
    p.setPen(m_selected ? pal.currentText() : pal.text());
    paintElidedText(p,
        QRectF(left, 0, width() - left - 8 - (trailingWidth ? trailingWidth + 8 : 0), height()),
        m_title, Qt::AlignLeft | Qt::AlignVCenter);
    if (trailingWidth) {
        p.setFont(trailingFont);
        p.setPen(pal.textMuted());
        paintElidedText(p, QRectF(width() - 8 - trailingWidth, 0, trailingWidth, height()),
            m_trailing, Qt::AlignRight | Qt::AlignVCenter);
    }
}

void BeaconSidebarRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The leading view centred in a 14 px column 8 px from the left.
    const QSize lead = m_leading->size();
    // An 8 by 8 px view in a 30 px high row lands at x = 8 + 3 = 11 and y = 11. The position is
    // worked out only when the row is resized, not when the leading view changes its size.
    m_leading->move(8 + (14 - lead.width()) / 2, (height() - lead.height()) / 2);
}

void BeaconSidebarRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void BeaconSidebarRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void BeaconSidebarRow::mouseReleaseEvent(QMouseEvent* event)
{
    // The tap fires on release and only inside the row, so dragging off before letting go cancels
    // it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
        onTap();
}

void BeaconSidebarRow::contextMenuEvent(QContextMenuEvent* event)
{
    if (onMenu)
        onMenu(event->globalPos());
}

void BeaconSidebarRow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
        || event->key() == Qt::Key_Space) {
        if (onTap)
            onTap();
        // Returning without the base class leaves the event accepted, so a handled key does not
        // travel on to the parent, even when no callback is set. Other keys go to QWidget, which
        // lets them pass.
        return;
    }
    if (event->key() == Qt::Key_Menu
        || (event->key() == Qt::Key_F10 && event->modifiers() & Qt::ShiftModifier)) {
        // A key press has no pointer position, so the menu is placed at the row's bottom edge, 20
        // px from its left.
        if (onMenu)
            onMenu(mapToGlobal(QPoint(20, height())));
        return;
    }
    QWidget::keyPressEvent(event);
}

void BeaconSidebarRow::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void BeaconSidebarRow::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

// --- Sidebar -----------------------------------------------------------------------------------

BeaconSidebar::BeaconSidebar(BeaconSession& session, bool, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
    , m_alive(&session)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("beacon.sidebar"));
    setFixedWidth(kWidth);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(8, 8, 8, 8);
    m_column->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 0, 0, 0);
    auto* title = new QLabel(tx(u"Agents", u"探针"));
    QFont titleFont = kitFont(12, 600);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    m_add = new AppIconButton(kAdd, 16, [] { return tx(u"Add agent", u"添加探针"); });
    m_add->setObjectName(QStringLiteral("beacon.sidebar.add"));
    m_alerts = new AppIconButton(kAlerts, 16, [] { return tx(u"Alerts", u"告警"); });
    m_alerts->setObjectName(QStringLiteral("beacon.sidebar.alerts"));
    for (AppIconButton* b : {m_add, m_alerts}) {
        b->setBoxSize(26);
        header->addWidget(b);
    }
    // The header buttons are made once and outlive each change of body; sync() only shows or hides
    // them.
    connect(m_add, &QAbstractButton::clicked, this, [this] {
        if (m_actions.add)
            m_actions.add();
    });
    connect(m_alerts, &QAbstractButton::clicked, this, [this] {
        m_session.showAlerts();
        if (m_actions.open)
            m_actions.open();
    });
    m_column->addLayout(header);
    // The signal reports later changes only, so the first fill needs the direct call. It must come
    // after the header is built, because sync() uses both buttons.
    connect(&m_session, &BeaconSession::changed, this, &BeaconSidebar::sync);
    sync();
}

BeaconSidebar::~BeaconSidebar()
{
    // m_session is a plain reference and would dangle if the session went first; m_alive turns
    // null in that case. Without a first show there was no attach, so nothing is taken back.
    if (m_attached && m_alive)
        m_session.detach();
}

void BeaconSidebar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget can be shown many times, but the session counts its attached views, so only the
    // first show may add to the count.
    if (!m_attached) {
        m_attached = true;
        m_session.attach();
    }
}

void BeaconSidebar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kitPalette().panel());
}

BeaconSidebarRow* BeaconSidebar::probeRow(const QString& id) const
{
    // Gives null both for an id without a row and for a row that has been destroyed.
    const auto it = m_rows.find(id);
    return it == m_rows.end() ? nullptr : it->second.data();
}

QString BeaconSidebar::quotaText() const
{
    return m_quota ? m_quota->text() : QString();
}

void BeaconSidebar::clearBody()
{
    // Unparenting takes the old body out of the column at once, making room for the next one.
    // Deletion waits for the event loop, since a handler of one of the body's own widgets may
    // still be on the stack.
    if (m_body) {
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    // The agent rows are children of the body and go with it; only the pointers are dropped here.
    m_rows.clear();
}

void BeaconSidebar::sync()
{
    const bool signedIn = m_session.signedIn();
    m_add->setVisible(signedIn);
    m_alerts->setVisible(signedIn);
    // m_signedIn starts empty, which differs from both true and false, so the first call builds a
    // body whatever the state is.
    if (signedIn != m_signedIn) {
        m_signedIn = signedIn;
        clearBody();
        if (signedIn)
            buildSignedIn();
        else
            buildSignedOut();
    }
    // Runs on each change while signed in, and straight after buildSignedIn(), which leaves the
    // quota and the agent rows empty.
    if (signedIn)
        fillProbes();
}

void BeaconSidebar::buildSignedOut()
{
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(8, 12, 8, 8);
    col->setSpacing(10);
    // The cast is unchecked: kitLabel() has to return a QLabel here, as it does for the quota
    // label.
    auto* text = static_cast<QLabel*>(
        kitLabel(tx(u"Sign in to use agents. Once installed on a server, an agent keeps recording "
                    u"even while Tarnwick is closed.",
                     u"登录后才能使用探针。装在服务器上以后,Tarnwick 没打开时它也一直在记录。"),
            kitSmallBodyFont(), InkRole::textSecondary));
    text->setWordWrap(true);
    col->addWidget(text);
    auto* signIn = new AppButton(AppButton::Kind::text, tx(u"Sign in", u"登录"));
    signIn->setObjectName(QStringLiteral("beacon.sidebar.signIn"));
    connect(signIn, &AppButton::clicked, this, [this] {
        if (m_actions.signIn)
            m_actions.signIn();
    });
    col->addWidget(signIn, 0, Qt::AlignLeft);
    col->addStretch(1);
    m_body = box;
    m_column->addWidget(box, 1);
}

void BeaconSidebar::buildSignedIn()
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("beacon.sidebar.list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the content resized to the viewport and no sideways scrolling, long names are elided by
    // the row's painting instead.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(scroll);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 4, 0, 4);
    col->setSpacing(0);
    m_overviewRow = new BeaconSidebarRow(glyph(kOverview));
    m_overviewRow->setObjectName(QStringLiteral("beacon.sidebar.overview"));
    m_overviewRow->setTexts(tx(u"Overview", u"总览"), {});
    m_overviewRow->onTap = [this] {
        m_session.showOverview();
        if (m_actions.open)
            m_actions.open();
    };
    col->addWidget(m_overviewRow);
    m_alertsRow = new BeaconSidebarRow(glyph(kAlerts));
    m_alertsRow->setObjectName(QStringLiteral("beacon.sidebar.alertsRow"));
    m_alertsRow->setTexts(tx(u"Alerts", u"告警"), {});
    m_alertsRow->onTap = [this] {
        m_session.showAlerts();
        if (m_actions.open)
            m_actions.open();
    };
    col->addWidget(m_alertsRow);
    auto* caption = new QHBoxLayout;
    caption->setContentsMargins(8, 12, 8, 4);
    caption->addWidget(kitLabel(tx(u"All", u"全部"), kitSmallBodyFont(), InkRole::textMuted), 1);
    m_quota = static_cast<QLabel*>(kitLabel({}, kitSmallBodyFont(), InkRole::textMuted));
    m_quota->setObjectName(QStringLiteral("beacon.sidebar.quota"));
    caption->addWidget(m_quota);
    col->addLayout(caption);
    auto* loading = new QWidget;
    loading->setObjectName(QStringLiteral("beacon.sidebar.loading"));
    auto* ll = new QHBoxLayout(loading);
    ll->setContentsMargins(8, 6, 8, 6);
    ll->addWidget(beaconSpinner(14), 0, Qt::AlignLeft);
    m_loading = loading;
    col->addWidget(loading);
    // The agent rows have a layout of their own, so they can be inserted by list index without
    // counting the fixed rows above or the stretch below.
    m_probeList = new QVBoxLayout;
    m_probeList->setSpacing(0);
    col->addLayout(m_probeList);
    col->addStretch(1);
    scroll->setWidget(content);
    m_body = scroll;
    m_column->addWidget(scroll, 1);
}

void BeaconSidebar::fillProbes()
{
    // The layout is made by buildSignedIn() together with the overview row, alerts row, quota and
    // loading view, so this one check stands for them all.
    if (!m_probeList)
        return;
    const BeaconSection section = m_session.section();
    m_overviewRow->setSelected(section == BeaconSection::overview);
    m_alertsRow->setSelected(section == BeaconSection::alerts);
    const auto& list = m_session.list();
    // The ring shows only before the first answer: a list or an error hides it, and later
    // refreshes keep the list on screen without it.
    m_loading->setVisible(!list && !m_session.error());
    // Three agents of ten allowed read "3 of 10 used" in English and "已用 3 / 10 台" in Chinese,
    // hence the empty English prefix.
    if (list)
        m_quota->setText(tx(u"", u"已用 ") + QString::number(list->probes.size())
            + tx(u" of ", u" / ") + QString::number(list->maxProbes) + tx(u" used", u" 台"));
    else
        m_quota->clear();
    if (!list) {
        // A failed refresh before any list: no rows, no ring; the page shows the error.
        return;
    }
    // The selected agent counts only in the probe section, so its row is not highlighted along
    // with the overview or alerts row.
    const std::optional<QString> selected
        = section == BeaconSection::probe ? m_session.selectedId() : std::nullopt;
    std::map<QString, QPointer<BeaconSidebarRow>> kept;
    int index = 0;
    for (const BeaconProbe& probe : list->probes) {
        // A repeated id keeps its first row. A second row would overwrite the first one's entry in
        // the map, leaving a widget that no later pass could find or delete.
        if (kept.count(probe.id))
            continue;
        BeaconSidebarRow* row = nullptr;
        // Reusing the row keeps its hover, focus and open-menu state across refreshes. Taking it
        // out of m_rows means that whatever is left there after the loop belongs to agents no
        // longer listed.
        if (auto it = m_rows.find(probe.id); it != m_rows.end() && it->second) {
            row = it->second;
            m_rows.erase(it);
            static_cast<BeaconStatusDot*>(row->leading())->setProbe(probe);
        } else {
            row = new BeaconSidebarRow(new BeaconStatusDot(probe));
            row->setObjectName(QStringLiteral("beacon.sidebar.probe.") + probe.id);
            const QString id = probe.id;
            // The tap needs only the id, which never changes for a row, so it is set once.
            row->onTap = [this, id] {
                m_session.showProbe(id);
                if (m_actions.open)
                    m_actions.open();
            };
        }
        QPointer<BeaconSidebarRow> guard(row);
        // The menu works on a copy of the agent's data, so the callback is replaced on each pass
        // to carry the latest one.
        row->onMenu = [this, guard, probe](QPoint at) { showMenu(guard, probe, at); };
        row->setTexts(probe.name, beaconStatusLabel(probe).value_or(QString()));
        row->setSelected(selected && *selected == probe.id);
        // Inserting a widget that the layout already holds moves it. If A, B, C becomes C, A, then
        // C goes to 0 and A to 1, and B is left last for the deletion below.
        m_probeList->insertWidget(index++, row);
        kept[probe.id] = row;
    }
    // Deleting a row also clears the guarded pointer that a menu still open on it holds;
    // showMenu() checks for that.
    for (auto& [id, row] : m_rows)
        delete row.data();
    m_rows = std::move(kept);
}

QCoro::Task<void> BeaconSidebar::showMenu(
    QPointer<BeaconSidebarRow> row, BeaconProbe probe, QPoint at)
{
    // The arguments are taken by value because the coroutine outlasts the call: while the menu is
    // open, a refresh may replace the callback that held them or delete the row.
    if (!row)
        co_return;
    QWidget* window = row->window();
    // The actions' dialogs open over the window: it outlives this list's rows.
    auto entries = beaconProbeMenuItems(window, m_session, probe);
    // Keeps the row filled while the pointer is away from it on the menu.
    row->setMenuOpen(true);
    // The row reports a global position, which is converted to the window's coordinates here.
    // After this wait the code uses only its own locals and arguments, no member of the sidebar,
    // which may have been destroyed meanwhile.
    const std::optional<BeaconMenuAction> chosen
        = co_await showAppMenu(row.data(), window->mapFromGlobal(at), entries);
    if (row)
        row->setMenuOpen(false);
    // Both the optional and the action inside it can be empty. The action runs even if the row has
    // gone, since it was built from the window, the session and a copy of the agent.
    if (chosen && *chosen)
        (*chosen)();
}

} // namespace tarnwick
