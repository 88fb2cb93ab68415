/*
 * Draws a busy arc from an endlessly looping animation value and offers a helper that centres such
 * a ring above an optional text. Each animation step only requests a repaint, and painting derives
 * the whole arc from the current value. Show and hide events start and stop the loop, so a hidden
 * ring asks for no repaints.
 */
#include "widgets/progress_ring.h"

#include "widgets/kit_theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace tarnwick {

ProgressRing::ProgressRing(int diameter, qreal stroke, QWidget* parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_stroke(stroke)
{
    setFixedSize(diameter, diameter);
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(1.0);
    m_turn.setDuration(kTurnMs);
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

bool ProgressRing::isTurning() const
{
    return m_turn.state() == QAbstractAnimation::Running;
}

QAccessible::State ProgressRing::accessibleState() const
{
    QAccessible::State state;
    state.busy = true;
    return state;
}

void ProgressRing::paintEvent(QPaintEvent*)
{
    // An invalid animation value is drawn as the start of a turn.
    const qreal t = m_turn.currentValue().isValid() ? m_turn.currentValue().toReal() : 0.0;
    // The arc grows and shrinks once a turn while it goes round, as a busy ring does.
    const qreal sweep = 60 + 200 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * t));
    // Qt counts angles counterclockwise from three o'clock, so the arc starts at the top and runs
    // clockwise through the negative sweep. At t = 0.25 it starts at 0° and spans 160°; at t = 0.5
    // it reaches its longest, 260°. At t = 1 it matches t = 0, so the loop has no jump.
    const qreal start = 90 - 360 * t;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(kitPalette().accent(), m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The pen straddles its path: a 20 px ring with a 2 px stroke uses an 18 px box, so the outer
    // edge is not cut off.
    const qreal inset = m_stroke / 2;
    const QRectF box = QRectF(0, 0, m_diameter, m_diameter).adjusted(inset, inset, -inset, -inset);
    painter.drawArc(box, int(start * 16), int(-sweep * 16));
}

void ProgressRing::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // After a stop this begins a new turn from 0; on a running animation it does nothing.
    m_turn.start();
}

void ProgressRing::hideEvent(QHideEvent* event)
{
    m_turn.stop();
    QWidget::hideEvent(event);
}

QWidget* centredProgressRing(
    const QString& key, const QString& text, const QString& accessibleName, QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName(key);
    auto* column = new QVBoxLayout(view);
    column->setSpacing(12);
    // This stretch and the equal one at the end keep the ring and text in the middle.
    column->addStretch(1);
    auto* ring = new ProgressRing(20, 2, view);
    ring->setObjectName(key + QStringLiteral(".ring"));
    ring->setAccessibleName(accessibleName);
    column->addWidget(ring, 0, Qt::AlignHCenter);
    if (!text.isEmpty()) {
        auto* label = static_cast<QLabel*>(
            kitLabel(text, kitSmallBodyFont(), InkRole::textSecondary, view));
        label->setObjectName(key + QStringLiteral(".text"));
        // The label is added without an alignment, so it gets the column's width to wrap in and
        // centres its own text.
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    column->addStretch(1);
    return view;
}

} // namespace tarnwick
