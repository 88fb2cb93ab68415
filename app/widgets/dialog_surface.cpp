#include "widgets/dialog_surface.h"

#include "widgets/kit_theme.h"

#include <QPainter>

namespace tarnwick {

DialogSurface::DialogSurface(QWidget* parent) : QWidget(parent) {}

void DialogSurface::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    BoxStyle style;
    style.fill = p.elevated();
    style.radius = 6;
    if (p.isDark())
        style.border = BorderSide{p.raised(), 1};
    QPainter painter(this);
    style.paint(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace tarnwick
