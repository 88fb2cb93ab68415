/*
 * Paints one filled rectangle in a widget of fixed size; the setters store their value and
 * schedule a repaint, which takes its rectangle from markRect.
 */
#include "terminal/cursor_shape_mark.h"

#include <QPainter>

namespace tarnwick {

CursorShapeMark::CursorShapeMark(TerminalCursorShape shape, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_shape(shape)
    , m_color(color)
{
    setFixedSize(8, 14);
    setAccessibleName(cursorShapeName(shape));
}

void CursorShapeMark::setShape(TerminalCursorShape shape)
{
    m_shape = shape;
    // The accessible name is derived from the shape, so it has to change together with it.
    setAccessibleName(cursorShapeName(shape));
    update();
}

void CursorShapeMark::setColor(QColor color)
{
    m_color = color;
    update();
}

QRectF CursorShapeMark::markRect(TerminalCursorShape shape)
{
    switch (shape) {
    case TerminalCursorShape::bar:
        // Centred: 3 free, 2 filled and 3 free make up the width of 8.
        return {3, 0, 2, 14};
    case TerminalCursorShape::underline:
        return {0, 12, 8, 2};
    case TerminalCursorShape::block:
        break;
    }
    return {0, 0, 8, 14};
}

void CursorShapeMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(markRect(m_shape), m_color);
}

} // namespace tarnwick
