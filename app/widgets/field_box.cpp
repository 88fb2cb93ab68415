/*
 * Fills the rounded box, then strokes the focus ring over it, restoring the painter's state
 * afterwards.
 */
#include "widgets/field_box.h"

#include "widgets/kit_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

void paintFieldBox(QPainter& painter, const QRectF& rect, bool focused)
{
    const AppPalette& palette = kitPalette();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(rect, 4, 4);
    painter.fillPath(box, palette.field());
    if (focused) {
        painter.setPen(QPen(palette.accent(), 1.5));
        painter.setBrush(Qt::NoBrush);
        // A 1.5 px pen reaches 0.75 px to each side of its path, so this inset keeps the ring
        // inside `rect`.
        painter.drawRoundedRect(rect.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
    painter.restore();
}

} // namespace tarnwick
