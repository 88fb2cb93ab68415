#include "beacon_focus_keeper.h"

#include "widgets/modal_route.h"

#include <QApplication>
#include <QMetaObject>

#include <utility>

namespace tarnwick {

namespace {

ModalRoute* routeOf(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* route = qobject_cast<ModalRoute*>(w))
            return route;
    return nullptr;
}

// The focused control of the form's window; an inactive window keeps one without it being the
// application's focus widget.
QWidget* focusedIn(QWidget* form)
{
    QWidget* focused = QApplication::focusWidget();
    if (!focused || focused->window() != form->window())
        focused = form->window()->focusWidget();
    return focused;
}

bool takes(const QWidget* widget)
{
    return widget && widget->isVisible() && widget->isEnabled()
        && (widget->focusPolicy() & Qt::TabFocus);
}

} // namespace

BeaconFocusKeeper::BeaconFocusKeeper(QWidget* form)
    : m_form(form)
{
}

void BeaconFocusKeeper::note()
{
    // Rebuilds before the last one settled keep what was noted before the first of them.
    if (m_pending)
        return;
    QWidget* focused = focusedIn(m_form);
    m_inside = focused && m_form->isAncestorOf(focused);
    m_key = m_inside ? focused->objectName() : QString();
}

void BeaconFocusKeeper::settle(QWidget* preferred, bool fresh)
{
    m_preferred = preferred;
    m_fresh = m_fresh || fresh;
    m_pending = true;
    // Queued behind the showing of the rebuilt view's controls, which the layout posts; only
    // the last rebuild's turn acts.
    const int turn = ++m_turn;
    QMetaObject::invokeMethod(
        m_form,
        [this, turn] {
            if (turn == m_turn)
                apply();
        },
        Qt::QueuedConnection);
}

void BeaconFocusKeeper::apply()
{
    ModalRoute* route = routeOf(m_form);
    QWidget* focused = focusedIn(m_form);
    if (!route || !route->isVisible()) {
        m_pending = false;
        m_fresh = false;
        return;
    }
    // Another dialog over this one holds the keyboard (a question about the server's key, a
    // message): once it has closed and given the keyboard back, try again.
    if (ModalRoute* over = focused ? routeOf(focused) : nullptr; over && over != route) {
        QObject::connect(
            over, &QDialog::finished, m_form, [this] { settle(m_preferred, false); },
            Qt::SingleShotConnection);
        return;
    }
    m_pending = false;
    const bool fresh = std::exchange(m_fresh, false);
    const bool inForm = focused && m_form->isAncestorOf(focused);
    if (!fresh && (inForm || !m_inside))
        return;
    QWidget* target = nullptr;
    if (!fresh && !m_key.isEmpty())
        for (QWidget* w : m_form->findChildren<QWidget*>(m_key))
            if (takes(w))
                target = w;
    if (!target && takes(m_preferred))
        target = m_preferred;
    if (target && target != focused)
        target->setFocus(Qt::OtherFocusReason);
}

} // namespace tarnwick
