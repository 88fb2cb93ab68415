#include "widgets/status_dot.h"

#include "widgets/kit_theme.h"

#include <QPainter>

namespace tarnwick {

StatusDot::StatusDot(bool active, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), m_active(active), m_color(std::move(color))
{
    setFixedSize(7, 7);
}

void StatusDot::setActive(bool active)
{
    m_active = active;
    update();
}

std::optional<QColor> StatusDot::fillColor() const
{
    if (!m_active)
        return std::nullopt;
    return m_color.value_or(kitPalette().success());
}

QColor StatusDot::ringColor() const
{
    return m_active ? *fillColor() : kitPalette().textMuted();
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    painter.setPen(QPen(ringColor(), 1.5));
    painter.setBrush(fillColor() ? QBrush(*fillColor()) : QBrush(Qt::NoBrush));
    painter.drawEllipse(circle);
}

}  // namespace tarnwick
