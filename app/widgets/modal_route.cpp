#include "widgets/modal_route.h"

#include "theme/theme_data.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace tarnwick {

namespace {

// Routes shown, in the order they opened; the last one of a window holds its keyboard.
QList<QPointer<ModalRoute>>& openRoutes()
{
    static QList<QPointer<ModalRoute>> routes;
    return routes;
}

// Window shortcuts that run whatever route is open.
QList<QKeySequence>& keysLetThrough()
{
    static QList<QKeySequence> keys;
    return keys;
}

} // namespace

void ModalRoute::letThrough(const QKeySequence& keys)
{
    if (!keys.isEmpty() && !keysLetThrough().contains(keys))
        keysLetThrough().append(keys);
}

ModalRoute::ModalRoute(QWidget* context)
    : QDialog(context ? context->window() : nullptr)
{
    m_window = context ? context->window() : nullptr;
    if (m_window) {
        setWindowFlags(Qt::Widget);
        setGeometry(m_window->rect());
        m_window->installEventFilter(this);
    } else {
        setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        resize(800, 600);
    }
    setAttribute(Qt::WA_NoSystemBackground);
}

void ModalRoute::reject()
{
    if (m_canClose && !m_canClose())
        return;
    QDialog::reject();
}

void ModalRoute::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    raise();
    placeContent(rect());
    if (m_window) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused || focused->window() != m_window)
            focused = m_window->focusWidget();
        m_returnFocus = focused && !holds(focused) ? focused : nullptr;
        auto& routes = openRoutes();
        routes.removeAll(nullptr);
        routes.removeAll(this);
        routes.append(this);
        qApp->installEventFilter(this);
    }
    if (m_initialFocus)
        m_initialFocus->setFocus(Qt::OtherFocusReason);
    takeFocus();
}

void ModalRoute::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    if (!m_window)
        return;
    qApp->removeEventFilter(this);
    openRoutes().removeAll(this);
    if (m_returnFocus && m_returnFocus->isVisible())
        m_returnFocus->setFocus(Qt::OtherFocusReason);
    // A route still open under this one takes the keyboard back.
    for (const QPointer<ModalRoute>& route : std::as_const(openRoutes())) {
        if (route && route->m_window == m_window && route->isTopRoute())
            route->takeFocus();
    }
}

void ModalRoute::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    placeContent(rect());
    // A change of form rebuilds the frame, which may drop the focused control. A route under
    // another one leaves the keyboard where the top one has it: taking it would make the top
    // route take it back onto its first control.
    if (isVisible() && isTopRoute())
        takeFocus();
}

bool ModalRoute::holds(const QWidget* widget) const
{
    return widget == this || isAncestorOf(widget);
}

bool ModalRoute::isTopRoute() const
{
    const auto& routes = openRoutes();
    for (auto it = routes.crbegin(); it != routes.crend(); ++it) {
        if (*it && (*it)->m_window == m_window && (*it)->isVisible())
            return *it == this;
    }
    return false;
}

QList<QWidget*> ModalRoute::tabChain() const
{
    QList<QWidget*> chain;
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)
            && !w->focusProxy())
            chain.append(w);
    }
    return chain;
}

void ModalRoute::takeFocus()
{
    // The window's own focus child counts too: an inactive window keeps one without it being
    // the application's focus widget.
    QWidget* focused = QApplication::focusWidget();
    if (m_window && (!focused || focused->window() != m_window))
        focused = m_window->focusWidget();
    if (holds(focused))
        return;
    if (QWidget* preferred = defaultFocus(); preferred && preferred->isVisible()) {
        preferred->setFocus(Qt::OtherFocusReason);
        return;
    }
    const QList<QWidget*> chain = tabChain();
    if (!chain.isEmpty())
        chain.first()->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

bool ModalRoute::focusNextPrevChild(bool next)
{
    // Qt asks for the next control when the focused one is hidden or disabled: the content that
    // replaces it (a dialog's next step, shown in place) is not on screen yet, and the first
    // control Tab reaches would be the frame's Close button, where Enter closes the route.
    QWidget* focused = QApplication::focusWidget();
    if (m_window && (!focused || focused->window() != m_window))
        focused = m_window->focusWidget();
    if (isVisible() && focused && focused != this && holds(focused)
        && (!focused->isVisible() || !focused->isEnabled())) {
        keyboardFell(focused);
        return true;
    }
    const QList<QWidget*> chain = tabChain();
    if (chain.isEmpty())
        return true;
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    qsizetype to = 0;
    if (at < 0)
        to = next ? 0 : chain.size() - 1;
    else
        to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void ModalRoute::keyboardFell(const QWidget* lost)
{
    m_fallenKey = lost->objectName();
    setFocus(Qt::OtherFocusReason);
    if (m_fallenPending)
        return;
    m_fallenPending = true;
    // The content that replaces the control is shown by calls its layouts queue as it is built,
    // after this one: the second turn comes after them.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_fallenPending = false;
                    placeFallenKeyboard();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void ModalRoute::placeFallenKeyboard()
{
    QWidget* focused = QApplication::focusWidget();
    if (m_window && (!focused || focused->window() != m_window))
        focused = m_window->focusWidget();
    // The content placed the keyboard itself, or the user did, or the route has gone.
    if (!isVisible() || focused != this)
        return;
    const auto takes = [this](QWidget* w) {
        return w && holds(w) && w->isVisible() && w->isEnabled()
            && (w->focusPolicy() & Qt::TabFocus);
    };
    QWidget* target = nullptr;
    // The same control, built again in the new content.
    if (!m_fallenKey.isEmpty())
        for (QWidget* w : findChildren<QWidget*>(m_fallenKey))
            if (takes(w))
                target = w;
    if (!target && takes(contentFocus()))
        target = contentFocus();
    if (!target && takes(defaultFocus()))
        target = defaultFocus();
    if (!target) {
        const QList<QWidget*> chain = tabChain();
        if (!chain.isEmpty())
            target = chain.first();
    }
    if (target)
        target->setFocus(Qt::OtherFocusReason);
}

bool ModalRoute::keepFromPage(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease
        && type != QEvent::FocusIn)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != m_window || !isTopRoute())
        return false;
    if (type == QEvent::ShortcutOverride) {
        const auto* press = static_cast<QKeyEvent*>(event);
        if (keysLetThrough().contains(QKeySequence(press->keyCombination())))
            return false;
        // Accepted: no shortcut runs, the key is delivered as a key press.
        event->accept();
        return true;
    }
    if (holds(widget)) {
        if (type == QEvent::KeyPress)
            m_keyInside = event;
        return false;
    }
    if (type == QEvent::FocusIn) {
        takeFocus();
        return true;
    }
    if (type == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // A key the route's controls left unhandled travels on to its parent, the page: it
        // stops there. A key sent to the page itself is handed to the route, once.
        const bool fromInside = std::exchange(m_keyInside, nullptr) == event;
        if (!fromInside && !m_forwarding
            && (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter)) {
            m_forwarding = true;
            takeFocus();
            QWidget* target = QApplication::focusWidget();
            QCoreApplication::sendEvent(holds(target) ? target : this, event);
            m_forwarding = false;
        }
    }
    return true;
}

void ModalRoute::paintEvent(QPaintEvent*)
{
    const ThemeData& theme = currentThemeData();
    QPainter painter(this);
    painter.fillRect(rect(), theme.barrier);
    const QRect box = boxRect();
    if (!castsShadow() || box.isEmpty())
        return;
    constexpr int kReach = 100; // Beyond the farthest shadow's offset and blur.
    const qreal ratio = devicePixelRatioF();
    if (m_shadowBox != box.size() || m_shadowTheme != theme.palette.get()
        || m_shadow.devicePixelRatio() != ratio) {
        const QSize size = box.size() + QSize(2 * kReach, 2 * kReach);
        m_shadow = QPixmap(size * ratio);
        m_shadow.setDevicePixelRatio(ratio);
        m_shadow.fill(Qt::transparent);
        QPainter shadowPainter(&m_shadow);
        shadowPainter.setRenderHint(QPainter::Antialiasing);
        // Outside the box only: the box's own fill may be translucent.
        const QRectF inner(kReach, kReach, box.width(), box.height());
        QPainterPath outside;
        outside.setFillRule(Qt::OddEvenFill);
        outside.addRect(QRectF(QPointF(0, 0), QSizeF(size)));
        outside.addRoundedRect(inner, 6, 6);
        shadowPainter.setClipPath(outside);
        for (const BoxShadow& shadow : boxShadow())
            paintBoxShadow(shadowPainter, inner, 6, shadow);
        m_shadowBox = box.size();
        m_shadowTheme = theme.palette.get();
    }
    painter.drawPixmap(box.topLeft() - QPoint(kReach, kReach), m_shadow);
}

QList<BoxShadow> ModalRoute::boxShadow() const
{
    return currentThemeData().dialogShadow;
}

void ModalRoute::mousePressEvent(QMouseEvent* event)
{
    if (!boxRect().contains(event->position().toPoint()) && m_barrierDismissible)
        reject();
    event->accept();
}

bool ModalRoute::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        setGeometry(m_window->rect());
    if (keepFromPage(watched, event))
        return true;
    return QDialog::eventFilter(watched, event);
}

} // namespace tarnwick
