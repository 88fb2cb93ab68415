/*
 * Draws a dot from an active flag and an optional colour. The widget and the static `paint` share
 * `fillOf` and `ringOf`, so both give the same look. Colours are worked out at each paint, so the
 * defaults come from the palette then in force.
 */
#include "widgets/status_dot.h"

#include "widgets/kit_theme.h"

#include <QPainter>

namespace tarnwick {

StatusDot::StatusDot(bool active, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent)
    , m_active(active)
    , m_color(std::move(color))
{
    setFixedSize(kSize, kSize);
}

void StatusDot::setActive(bool active)
{
    m_active = active;
    update();
}

namespace {

std::optional<QColor> fillOf(bool active, const std::optional<QColor>& color)
{
    if (!active)
        return std::nullopt;
    return color.value_or(kitPalette().success());
}

QColor ringOf(const std::optional<QColor>& fill)
{
    return fill ? *fill : kitPalette().textMuted();
}

} // namespace

std::optional<QColor> StatusDot::fillColor() const
{
    return fillOf(m_active, m_color);
}

QColor StatusDot::ringColor() const
{
    return ringOf(fillColor());
}

void StatusDot::paint(
    QPainter& painter, const QRectF& box, bool active, const std::optional<QColor>& color)
{
    const std::optional<QColor> fill = fillOf(active, color);
    // The painter may be a view's own: its pen, brush and hints come back at `restore`.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ringOf(fill), 1.5));
    painter.setBrush(fill ? QBrush(*fill) : QBrush(Qt::NoBrush));
    // Half the 1.5 pen lies outside the outline, so the 0.75 inset keeps the ring within `box`: at
    // 7 px the outline is 5.5 across and the ring's outer edge 7.
    painter.drawEllipse(box.adjusted(0.75, 0.75, -0.75, -0.75));
    painter.restore();
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_active, m_color);
}

} // namespace tarnwick
