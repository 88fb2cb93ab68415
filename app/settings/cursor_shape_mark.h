// A small drawing of a terminal cursor shape: an 8 × 14 box holding the shape filled in one
// colour (block: all of it; bar: 2 wide, centred; underline: 2 high along the bottom).
#pragma once

#include "theme/terminal_appearance.h"

#include <QColor>
#include <QWidget>

namespace tarnwick {

class CursorShapeMark final : public QWidget {
    Q_OBJECT

public:
    CursorShapeMark(TerminalCursorShape shape, QColor color, QWidget* parent = nullptr);

    void setShape(TerminalCursorShape shape);
    void setColor(const QColor& color);
    [[nodiscard]] TerminalCursorShape shape() const { return m_shape; }
    [[nodiscard]] QColor color() const { return m_color; }
    // The filled part inside a box of the mark's size.
    [[nodiscard]] static QRectF shapeRect(TerminalCursorShape shape, const QRectF& box);

    [[nodiscard]] QSize sizeHint() const override { return {8, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TerminalCursorShape m_shape;
    QColor m_color;
};

} // namespace tarnwick
