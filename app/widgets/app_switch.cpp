/*
 * Draws an on/off switch and turns clicks and the Space, Return and Enter keys into a request for
 * the opposite value. The widget does not flip itself: input goes through click(), and the shown
 * value changes when the owner calls setValue, which also notifies assistive technology and slides
 * the knob. While the animation runs, its position decides what is painted; at rest m_value does.
 */
#include "widgets/app_switch.h"

#include "widgets/kit_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

namespace {

QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
        float(a.greenF() + (b.greenF() - a.greenF()) * t),
        float(a.blueF() + (b.blueF() - a.blueF()) * t),
        float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

} // namespace

AppSwitch::AppSwitch(bool value, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
{
    setFixedSize(26, 24);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    m_position.setDuration(120);
    m_position.setStartValue(0.0);
    m_position.setEndValue(1.0);
    m_position.setCurrentTime(value ? 120 : 0);
    connect(&m_position, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void AppSwitch::setValue(bool value)
{
    if (value == m_value)
        return;
    m_value = value;
    QAccessible::State changedState;
    changedState.checked = true;
    notifyAccessibleState(this, changedState);
    // The direction is set before start(), which leaves a run in progress where it is: a flip
    // halfway turns the knob back from its current place.
    m_position.setDirection(value ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    if (isVisible()) {
        m_position.start();
    } else {
        m_position.setCurrentTime(value ? 120 : 0);
        update();
    }
}

void AppSwitch::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    const double t = m_position.state() == QAbstractAnimation::Running
        ? m_position.currentValue().toDouble()
        : (m_value ? 1.0 : 0.0);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 4, 26, 16);
    QPainterPath path;
    path.addRoundedRect(track, 8, 8);
    painter.fillPath(path, mix(p.switchOff(), p.accent(), t));
    // The 12 px knob keeps 2 px from the track's ends: left is 2 at t = 0 and 12 at t = 1, where
    // its right edge stops at 24 of 26.
    const qreal left = track.left() + 2 + (track.width() - 16) * t;
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.onAccent());
    painter.drawEllipse(QRectF(left, track.top() + 2, 12, 12));
    if (hasFocus()) {
        painter.setPen(QPen(p.accent(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 2.25, -0.75, -2.25), 9.75, 9.75);
    }
}

void AppSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    // A press dragged off the switch and released outside reports nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        click();
}

void AppSwitch::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return
        || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tarnwick
