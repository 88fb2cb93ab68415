/*
 * Reads the fill and outline from the current theme at each paint and keeps no copy, so a repaint
 * is enough to pick up another theme.
 */
#include "widgets/dialog_surface.h"

#include "theme/theme_data.h"

#include <QPainter>

namespace tarnwick {

DialogSurface::DialogSurface(QWidget* parent) : QWidget(parent) {}

void DialogSurface::paintEvent(QPaintEvent*)
{
    const ThemeData& theme = currentThemeData();
    BoxStyle style;
    style.fill = theme.palette->elevated();
    style.radius = 6;
    style.border = theme.dialogSide;
    QPainter painter(this);
    style.paint(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace tarnwick
