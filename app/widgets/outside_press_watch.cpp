#include "widgets/outside_press_watch.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace tarnwick {

OutsidePressWatch::OutsidePressWatch(QWidget* field)
    : QObject(field)
    , m_field(field)
{
    setObjectName(QStringLiteral("kit.outsidePressWatch"));
    field->installEventFilter(this);
    follow(field->hasFocus());
}

OutsidePressWatch::~OutsidePressWatch()
{
    follow(false);
}

void OutsidePressWatch::follow(bool focused)
{
    if (focused == m_watching || !qApp)
        return;
    m_watching = focused;
    if (focused)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool OutsidePressWatch::outside(QObject* target, QPoint global) const
{
    auto* widget = qobject_cast<QWidget*>(target);
    // A press reaches the window's QWindow first, then the widget under the pointer, then the
    // widgets around it while none takes it: the widget it reaches first decides.
    if (!widget)
        return false;
    if (widget == m_field || m_field->isAncestorOf(widget))
        return false;
    // A press on the field that the field let through to the widgets around it.
    if (widget->window() == m_field->window() && m_field->isVisible()
        && QRect(m_field->mapToGlobal(QPoint(0, 0)), m_field->size()).contains(global))
        return false;
    return true;
}

bool OutsidePressWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_field)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        if (watched == m_field)
            follow(event->type() == QEvent::FocusIn);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A press on a control that takes the focus by click has moved it there already.
        if (m_watching && m_field->hasFocus()
            && outside(watched, static_cast<QMouseEvent*>(event)->globalPosition().toPoint()))
            m_field->clearFocus();
        break;
    default:
        break;
    }
    return false;
}

} // namespace tarnwick
