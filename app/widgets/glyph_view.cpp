/*
 * Asks the colour function again at each paint, so `color` must be callable for as long as the
 * widget is painted.
 */
#include "widgets/glyph_view.h"

#include <QPainter>

namespace tarnwick {

GlyphView::GlyphView(AppIcon icon, int size, std::function<QColor()> color, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_color(std::move(color))
{
    setFixedSize(size, size);
}

void GlyphView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    AppIcons::paint(painter, QRectF(rect()), m_icon, m_color());
}

}  // namespace tarnwick
