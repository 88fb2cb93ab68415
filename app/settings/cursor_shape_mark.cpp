/*
 * Paints a terminal cursor shape as one filled rectangle. The setters store a value and ask for a
 * repaint only when it differs, and paintEvent() fills the area shapeRect() gives.
 */
#include "settings/cursor_shape_mark.h"

#include <QPainter>

namespace tarnwick {

CursorShapeMark::CursorShapeMark(TerminalCursorShape shape, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_shape(shape)
    , m_color(std::move(color))
{
    setFixedSize(8, 14);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CursorShapeMark::setShape(TerminalCursorShape shape)
{
    if (m_shape == shape)
        return;
    m_shape = shape;
    update();
}

void CursorShapeMark::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

QRectF CursorShapeMark::shapeRect(TerminalCursorShape shape, const QRectF& box)
{
    switch (shape) {
    case TerminalCursorShape::block:
        return box;
    case TerminalCursorShape::bar:
        // In an 8 × 14 box the centre is x = 4, so the bar covers x 3 to 5.
        return QRectF(box.center().x() - 1, box.top(), 2, box.height());
    case TerminalCursorShape::underline:
        // QRectF::bottom() is top plus height, here 14, so the line covers y 12 to 14.
        return QRectF(box.left(), box.bottom() - 2, box.width(), 2);
    }
    return box;
}

void CursorShapeMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(shapeRect(m_shape, QRectF(rect())), m_color);
}

} // namespace tarnwick
