// A cursor shape drawn small (8 by 14) in the terminal settings and their preview.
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
    void setColor(QColor color);
    // The filled rectangle inside the 8 × 14 box.
    [[nodiscard]] static QRectF markRect(TerminalCursorShape shape);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TerminalCursorShape m_shape;
    QColor m_color;
};

} // namespace tarnwick
