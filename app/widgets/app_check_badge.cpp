/*
 * Draws a 16 px round mark whose colours fall back to the palette's when none are given. The
 * widget paints itself through the static paint(), so a control that draws the mark directly gets
 * the same shape.
 */
#include "widgets/app_check_badge.h"

#include "theme/app_icons.h"
#include "widgets/kit_theme.h"

#include <QPainter>

namespace tarnwick {

AppCheckBadge::AppCheckBadge(
    bool checked, std::optional<QColor> color, std::optional<QColor> checkColor, QWidget* parent)
    : QWidget(parent)
    , m_checked(checked)
    , m_color(std::move(color))
    , m_checkColor(std::move(checkColor))
{
    setFixedSize(16, 16);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AppCheckBadge::setChecked(bool checked)
{
    m_checked = checked;
    update();
}

QColor AppCheckBadge::glyphColor() const
{
    const AppPalette& p = kitPalette();
    // m_color serves both forms, as the disc when checked and as the ring and its glyph when not;
    // m_checkColor counts only when checked.
    return m_checked ? m_checkColor.value_or(p.onAccent()) : m_color.value_or(p.accent());
}

void AppCheckBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QPointF(0, 0), m_checked, m_color.value_or(kitPalette().accent()), glyphColor());
}

void AppCheckBadge::paint(
    QPainter& painter, QPointF topLeft, bool checked, const QColor& color, const QColor& glyph)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(topLeft, QSizeF(16, 16));
    if (checked) {
        painter.setPen(QPen(color, 1));
        painter.setBrush(color);
        painter.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    } else {
        // Each inset is half its pen's width, 0.75 here and 0.5 for the 1 px pen above, so both
        // outlines reach the edge of the square without being cut.
        painter.setPen(QPen(color, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(box.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    AppIcons::paint(
        painter, QRectF(topLeft + QPointF(3, 3), QSizeF(10, 10)), AppIcons::check, glyph);
    painter.restore();
}

} // namespace tarnwick
