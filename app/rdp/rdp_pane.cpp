/*
 * Draws a remote session's frames scaled into the widget and sends local pointer, wheel and key
 * events back as remote pixels and scan codes. The session's signals drive what is shown: a new
 * status rebuilds the state view, a new frame only repaints. Layout drives the connection: the
 * session starts once a resize has given a non-empty area, and later sizes go out through a delay
 * timer. Pointer events store the remote position before buttons or wheel are sent, because those
 * inputs carry it. Held keys and buttons are remembered so that they can be let go when focus is
 * lost or the pane is destroyed.
 */
#include "rdp/rdp_pane.h"

#include "l10n/localization.h"
#include "rdp/rdp_keys.h"
#include "theme/app_icons.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/empty_state.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

using protocol::DesktopButton;
using protocol::DesktopInput;
using protocol::DesktopInputKind;

// Narrows the coordinates to 16 bits, so callers pass values already clamped by `remotePoint`. The
// left button is a filler for moves and wheel; button inputs overwrite it.
DesktopInput pointerInput(DesktopInputKind kind, int x, int y)
{
    DesktopInput in;
    in.kind = kind;
    in.x = uint16_t(x);
    in.y = uint16_t(y);
    in.button = DesktopButton::left;
    return in;
}

// Drops the task without waiting. A QCoro task starts at once and runs on after its handle is
// gone, but nothing here learns of its end or its failure.
void detach(QCoro::Task<void> task)
{
    (void)task;
}

} // namespace

// Does not start the session, since no size is known before the first resize. A null session is
// allowed: the pane then shows the connecting view and input goes nowhere.
RdpPane::RdpPane(RdpSession* session, std::function<void()> onEdit, McpHooks mcp, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
    , m_onEdit(std::move(onEdit))
    , m_mcp(std::move(mcp))
{
    setObjectName(QStringLiteral("rdp.screen"));
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves would arrive only while a button is held, and the remote pointer
    // would not follow.
    setMouseTracking(true);
    // Qt then skips erasing the background, so `paintEvent` has to cover the whole widget, bars
    // included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (m_session)
        setAccessibleName(tx(u"Remote desktop ", u"远程桌面 ")
            + QString::fromStdString(m_session->server().name));
    // Each resize restarts the 500 ms wait, so dragging a window edge asks the remote side for one
    // new size once the drag rests.
    m_resizeTimer.setSingleShot(true);
    m_resizeTimer.setInterval(500);
    connect(&m_resizeTimer, &QTimer::timeout, this, [this] {
        if (m_session && m_area.width() > 0 && m_area.height() > 0) {
            const auto size = fittedSize();
            m_session->resize(size.width, size.height, size.scalePercent);
        }
    });
    if (m_session) {
        connect(m_session, &RdpSession::changed, this, &RdpPane::sessionChanged);
        connect(m_session, &RdpSession::frameChanged, this, qOverload<>(&QWidget::update));
    }
    rebuildState();
}

RdpPane::~RdpPane()
{
    // The session is not owned and may outlive the pane, so keys still held here are let go before
    // the pane is gone.
    m_resizeTimer.stop();
    releaseAll();
}

// Both sides must be positive: a width of 1920 with a height of 0 counts as no fixed size, and the
// desktop follows the pane.
bool RdpPane::fixedSize() const
{
    if (!m_session || !m_session->server().rdp)
        return false;
    const auto& o = *m_session->server().rdp;
    return o.width > 0 && o.height > 0;
}

// With hidpi the size is in device pixels: an area of 1001 x 700 at ratio 1.5 gives 1501 x 1050
// and scale 150. Without it the same area gives 1001 x 700 and scale 100.
RdpSession::StartSize RdpPane::fittedSize() const
{
    const bool hidpi = m_session && m_session->server().rdp && m_session->server().rdp->hidpi;
    const double ratio = hidpi ? devicePixelRatioF() : 1.0;
    const int w = int(std::floor(m_area.width() * ratio));
    const int h = int(std::floor(m_area.height() * ratio));
    const auto scale = uint32_t(std::clamp<long>(std::lround(ratio * 100), 100, 500));
    return {w, h, scale};
}

// Serves both the first start and the retry buttons, so it does not look at the status. A fixed
// size goes out at 100 percent whatever the screen's ratio.
void RdpPane::connectSession()
{
    if (!m_session || m_area.width() <= 0 || m_area.height() <= 0)
        return;
    if (fixedSize()) {
        const auto& o = *m_session->server().rdp;
        detach(m_session->start(o.width, o.height, 100));
        return;
    }
    const auto size = fittedSize();
    detach(m_session->start(size.width, size.height, size.scalePercent));
}

// Starts only a session without any status. One that failed or ended has a status, so a resize
// does not reconnect it; that takes the button.
void RdpPane::startIfNeeded()
{
    if (m_session && !m_session->status() && m_area.width() > 0 && m_area.height() > 0)
        connectSession();
}

void RdpPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The pane has no layout, so its children are placed by hand here and again when they are
    // created.
    if (m_stateView)
        m_stateView->setGeometry(rect());
    if (m_inUse) {
        const int w = std::min(520, width() - 24);
        m_inUse->setGeometry((width() - w) / 2, 12, w, m_inUse->sizeHint().height());
    }
    if (size() != m_area) {
        m_area = size();
        // A session with no status yet is left to `startIfNeeded`, which uses the new area anyway.
        if (m_session && !fixedSize() && m_session->status())
            m_resizeTimer.start();
    }
    // Runs from the event loop, after the current layout pass. With `this` as context the call is
    // dropped if the pane is destroyed first.
    QTimer::singleShot(0, this, [this] { startIfNeeded(); });
}

void RdpPane::sessionChanged()
{
    if (!m_session)
        return;
    // While reconnecting, the countdown and attempt number change under the same status, so each
    // change rebuilds. Otherwise an unchanged status is skipped; rebuilding while connected would
    // take the focus again.
    if (!m_stateBuilt || m_session->status() != m_shownStatus
        || m_session->status() == SessionStatus::reconnecting)
        rebuildState();
    update();
}

// Replaces the state view with one for the current status. `m_shownStatus` is set first because
// both `refreshInUse` and the next `sessionChanged` read it.
void RdpPane::rebuildState()
{
    m_stateBuilt = true;
    m_shownStatus = m_session ? m_session->status() : std::nullopt;
    delete m_stateView;
    m_stateView = nullptr;
    QWidget* view = nullptr;
    auto button = [this](AppButton::Kind kind, const QString& text, const char* key,
                      std::function<void()> act) {
        auto* b = new AppButton(kind, text);
        b->setObjectName(QLatin1String(key));
        connect(b, &AppButton::clicked, this, std::move(act));
        return b;
    };
    const auto status = m_shownStatus;
    // Connected means no view over the desktop, and focus moves here so that typing reaches the
    // remote machine at once.
    if (status == SessionStatus::connected) {
        delete m_inUse;
        m_inUse = nullptr;
        refreshInUse();
        setFocus(Qt::OtherFocusReason);
        return;
    }
    if (status == SessionStatus::failed) {
        auto* actions = new QWidget;
        auto* row = new QHBoxLayout(actions);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(button(AppButton::Kind::outlined, tx(u"Edit", u"编辑"), "rdp.edit", [this] {
            if (m_onEdit)
                m_onEdit();
        }));
        row->addWidget(button(AppButton::Kind::filled, tx(u"Retry", u"重试"), "rdp.retry",
            [this] { connectSession(); }));
        view = new EmptyState(AppIcons::desktop,
            tx(u"Could not connect to the remote desktop", u"无法连接远程桌面"),
            m_session->failure().value_or(tx(u"unknown reason", u"未知原因")), actions);
        view->setObjectName(QStringLiteral("rdp.failed"));
    } else if (status == SessionStatus::ended) {
        view = new EmptyState(AppIcons::desktop,
            tx(u"Remote desktop disconnected", u"远程桌面已断开"), {},
            button(AppButton::Kind::filled, tx(u"Reconnect", u"重新连接"), "rdp.reconnect",
                [this] { connectSession(); }));
        view->setObjectName(QStringLiteral("rdp.ended"));
    } else if (status == SessionStatus::reconnecting) {
        const auto in = m_session->reconnectIn();
        // With 5 seconds left on attempt 2 this reads "Reconnecting in 5 s (attempt 2)". The
        // Chinese text starts with the number, hence its empty first piece.
        const QString text = in
            ? tx(u"Reconnecting in ", u"") + QString::number(*in) + tx(u" s (attempt ", u" 秒后第 ")
                + QString::number(m_session->attempt()) + tx(u")", u" 次重连")
            : tx(u"Reconnecting…", u"正在重连…");
        QWidget* action = nullptr;
        // The button appears only while there is a wait to cut short.
        if (in) {
            // The handler holds its own guarded pointer, since the session can be destroyed while
            // the button is still on screen.
            QPointer<RdpSession> session = m_session;
            action = button(AppButton::Kind::filled, tx(u"Reconnect", u"重新连接"),
                "rdp.reconnectNow", [session] {
                    if (session)
                        session->retryNow();
                });
        }
        view = new EmptyState(
            AppIcons::desktop, tx(u"Connection lost", u"连接已断开"), text, action);
        view->setObjectName(QStringLiteral("rdp.reconnecting"));
    } else {
        // Also reached with no status or no session, so this is what a new pane shows before its
        // first start.
        view = new EmptyState(AppIcons::desktop, tx(u"Connecting…", u"正在连接…"));
        view->setObjectName(QStringLiteral("rdp.connecting"));
    }
    delete m_inUse;
    m_inUse = nullptr;
    m_stateView = view;
    view->setParent(this);
    view->setGeometry(rect());
    // Setting a parent hides a widget, so it must be shown explicitly.
    view->show();
}

// Builds the bar anew from the hook's answer. No hook, no user or a desktop that is not connected
// leaves no bar.
void RdpPane::refreshInUse()
{
    delete m_inUse;
    m_inUse = nullptr;
    if (!m_mcp.desktopUser || m_shownStatus != SessionStatus::connected)
        return;
    const auto user = m_mcp.desktopUser();
    if (!user)
        return;
    auto* stop = new AppButton(AppButton::Kind::text, tx(u"Stop", u"停止"));
    stop->setObjectName(QStringLiteral("rdp.mcp.stop"));
    // Only passes the request on; the bar itself goes when `refreshInUse` or `rebuildState` next
    // runs.
    connect(stop, &AppButton::clicked, this, [this] {
        if (m_mcp.revokeDesktop)
            m_mcp.revokeDesktop();
    });
    m_inUse = new AppBanner(*user + tx(u" is using this desktop", u" 正在操作这个桌面"),
        AppTone::warning, std::nullopt, stop, this);
    m_inUse->setObjectName(QStringLiteral("rdp.mcp"));
    // At most 520 wide with a margin of 12 on each side: a pane 800 wide gives 520 at x 140, one
    // 400 wide gives 376 at x 12.
    const int w = std::min(520, width() - 24);
    m_inUse->setGeometry((width() - w) / 2, 12, w, m_inUse->sizeHint().height());
    m_inUse->show();
}

QRectF RdpPane::shownRect() const
{
    if (!m_session || !m_session->hasDesktop() || m_session->width() <= 0
        || m_session->height() <= 0 || width() <= 0 || height() <= 0)
        return {};
    // The smaller ratio keeps the whole screen visible. A 1920 x 1080 desktop in a 1000 x 800 pane
    // scales by about 0.52 to 1000 x 562.5, with bars of 118.75 above and below.
    const double s
        = std::min(double(width()) / m_session->width(), double(height()) / m_session->height());
    const double w = m_session->width() * s;
    const double h = m_session->height() * s;
    return {(width() - w) / 2, (height() - h) / 2, w, h};
}

QPoint RdpPane::remotePoint(QPointF at) const
{
    const QRectF r = shownRect();
    // With nothing drawn there is no mapping, so the last known position is kept.
    if (r.isEmpty())
        return {m_pointerX, m_pointerY};
    const int rw = m_session->width();
    const int rh = m_session->height();
    // In a 1000 x 800 pane showing 1920 x 1080, the point (500, 400) maps to (960, 540). The right
    // edge would give 1920 and is clamped to 1919; a point in the upper bar gives row 0.
    const int x = std::clamp(int(std::floor((at.x() - r.left()) / r.width() * rw)), 0, rw - 1);
    const int y = std::clamp(int(std::floor((at.y() - r.top()) / r.height() * rh)), 0, rh - 1);
    return {x, y};
}

void RdpPane::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kitPalette().terminalGutter());
    const QRectF r = shownRect();
    if (!r.isEmpty() && m_session && !m_session->frame().isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(r, m_session->frame());
    }
}

// Only records the position; sending it is up to the caller.
void RdpPane::moveTo(QPointF at)
{
    const QPoint remote = remotePoint(at);
    m_pointerX = remote.x();
    m_pointerY = remote.y();
}

// Compares the buttons now held with those last sent and sends just the differences. With left
// held (1) and right added (mask 3), a single right press goes out. Call `moveTo` first, as the
// inputs carry the stored position. Buttons other than these three are ignored.
void RdpPane::syncButtons(Qt::MouseButtons buttons)
{
    int mask = 0;
    mask |= (buttons & Qt::LeftButton) ? 1 : 0;
    mask |= (buttons & Qt::RightButton) ? 2 : 0;
    mask |= (buttons & Qt::MiddleButton) ? 4 : 0;
    std::vector<DesktopInput> batch;
    const std::pair<int, DesktopButton> order[]
        = {{1, DesktopButton::left}, {2, DesktopButton::right}, {4, DesktopButton::middle}};
    for (const auto& [bit, button] : order) {
        if ((mask & bit) != (m_buttons & bit)) {
            DesktopInput in = pointerInput(DesktopInputKind::mouseButton, m_pointerX, m_pointerY);
            in.button = button;
            in.down = (mask & bit) != 0;
            batch.push_back(in);
        }
    }
    m_buttons = mask & 7;
    if (m_session)
        m_session->send(std::move(batch));
}

void RdpPane::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // Offers the clipboard once per hover; `leaveEvent` arms it again.
    if (!m_hovering) {
        m_hovering = true;
        if (m_session)
            detach(m_session->syncClipboard());
    }
}

void RdpPane::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovering = false;
}

void RdpPane::mouseMoveEvent(QMouseEvent* event)
{
    // Covers a move that arrives without an enter event before it.
    if (!m_hovering) {
        m_hovering = true;
        if (m_session)
            detach(m_session->syncClipboard());
    }
    moveTo(event->position());
    if (m_session)
        m_session->send({pointerInput(DesktopInputKind::mouseMove, m_pointerX, m_pointerY)});
}

void RdpPane::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    moveTo(event->position());
    // The move goes ahead of the press, so the remote pointer is already in place when the button
    // goes down.
    if (m_session)
        m_session->send({pointerInput(DesktopInputKind::mouseMove, m_pointerX, m_pointerY)});
    syncButtons(event->buttons());
}

void RdpPane::mouseReleaseEvent(QMouseEvent* event)
{
    moveTo(event->position());
    syncButtons(event->buttons());
}

// Takes pixels and sends up to one input per axis. A wheel notch arrives as 20 and becomes 24; 300
// would be 360 and is clamped to 255. Amounts that round to 0 are dropped, such as 0.4 pixels.
void RdpPane::scroll(double dx, double dy)
{
    std::vector<DesktopInput> batch;
    auto amount = [](double d) { return int(std::clamp<long>(std::lround(d * 1.2), -255, 255)); };
    const int vertical = amount(dy);
    const int horizontal = amount(dx);
    if (vertical != 0) {
        DesktopInput in = pointerInput(DesktopInputKind::wheel, m_pointerX, m_pointerY);
        // Going through a signed 16-bit value keeps the sign in the bits: -24 is sent as 0xFFE8.
        in.delta = uint16_t(int16_t(vertical));
        batch.push_back(in);
    }
    if (horizontal != 0) {
        DesktopInput in = pointerInput(DesktopInputKind::wheel, m_pointerX, m_pointerY);
        in.delta = uint16_t(int16_t(horizontal));
        in.horizontal = true;
        batch.push_back(in);
    }
    if (m_session)
        m_session->send(std::move(batch));
}

void RdpPane::wheelEvent(QWheelEvent* event)
{
    // A trackpad's pixel deltas as they are; a wheel's notch (120) as 20 pixels of scrolling.
    const bool pan = !event->pixelDelta().isNull();
    if (!pan)
        moveTo(event->position());
    const QPointF d = pan ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 6.0;
    scroll(d.x(), d.y());
    event->accept();
}

// Returns false for a key that was not sent, so that `event` lets Qt handle it as usual.
bool RdpPane::onKey(QKeyEvent* event, bool down)
{
    if (!m_session || m_session->status() != SessionStatus::connected)
        return false;
    const uint32_t native = event->nativeScanCode();
    const auto key = rdpKeyForNative(native);
    if (!key)
        return false;
    if (down) {
        // A repeated press is sent again but stored once, so `releaseAll` lets go of each key a
        // single time.
        if (std::find(m_pressedKeys.begin(), m_pressedKeys.end(), native) == m_pressedKeys.end())
            m_pressedKeys.push_back(native);
    } else {
        std::erase(m_pressedKeys, native);
    }
    DesktopInput in;
    in.kind = DesktopInputKind::key;
    in.button = DesktopButton::left;
    in.down = down;
    in.scancode = key->code;
    in.extended = key->extended;
    m_session->send({in});
    return true;
}

bool RdpPane::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Mapped keys belong to the remote machine while the desktop has focus.
        auto* key = static_cast<QKeyEvent*>(event);
        // The same conditions as in `onKey`: a key that would not be sent stays available to
        // window shortcuts.
        if (m_session && m_session->status() == SessionStatus::connected
            && rdpKeyForNative(key->nativeScanCode())) {
            // Accepting the override makes Qt deliver the key as an ordinary press instead of
            // triggering the shortcut.
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyPress:
        // Before focus handling, so Tab and Shift+Tab reach the remote machine too.
        if (onKey(static_cast<QKeyEvent*>(event), true))
            return true;
        break;
    case QEvent::KeyRelease:
        if (onKey(static_cast<QKeyEvent*>(event), false))
            return true;
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Reached only for keys that `onKey` declined; the base class ignores them, so they pass on to the
// parent widget.
void RdpPane::keyPressEvent(QKeyEvent* event)
{
    QWidget::keyPressEvent(event);
}

void RdpPane::keyReleaseEvent(QKeyEvent* event)
{
    QWidget::keyReleaseEvent(event);
}

void RdpPane::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The local clipboard may have changed while the focus was elsewhere.
    if (m_session)
        detach(m_session->syncClipboard());
}

void RdpPane::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // Later key releases go to the newly focused widget, so without this a held Ctrl or Alt would
    // stay down remotely.
    releaseAll();
}

// Lets go of everything held, keys in pressing order and then buttons. It leaves `down` at the
// default of `DesktopInput`, relying on that to mean released.
void RdpPane::releaseAll()
{
    std::vector<DesktopInput> batch;
    for (uint32_t native : m_pressedKeys) {
        if (const auto key = rdpKeyForNative(native)) {
            DesktopInput in;
            in.kind = DesktopInputKind::key;
            in.scancode = key->code;
            in.extended = key->extended;
            batch.push_back(in);
        }
    }
    const std::pair<int, DesktopButton> order[]
        = {{1, DesktopButton::left}, {2, DesktopButton::right}, {4, DesktopButton::middle}};
    for (const auto& [bit, button] : order) {
        if (m_buttons & bit) {
            DesktopInput in = pointerInput(DesktopInputKind::mouseButton, m_pointerX, m_pointerY);
            in.button = button;
            batch.push_back(in);
        }
    }
    // Cleared even without a session. A mouse release that arrives afterwards then finds no
    // difference in `syncButtons` and is not sent twice.
    m_pressedKeys.clear();
    m_buttons = 0;
    if (m_session)
        m_session->send(std::move(batch));
}

} // namespace tarnwick
