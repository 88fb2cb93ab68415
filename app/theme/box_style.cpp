/*
 * Paints a box as shadows, then fill, then border, and works out the line height of a text style.
 */
#include "box_style.h"

#include "theme/shadow_painter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

void paintBoxShadow(QPainter& painter, const QRectF& rect, qreal radius, const BoxShadow& shadow)
{
    const qreal spread = shadow.spreadRadius;
    // With offset (0, 3) and spread 2, a 100 x 30 box at (0, 0) casts from a 104 x 34 shape at
    // (-2, 1), and radius 4 becomes 6.
    const QRectF grown = rect.translated(shadow.offset).adjusted(-spread, -spread, spread, spread);
    const qreal grownRadius = std::max<qreal>(0, radius + spread);
    QPainterPath path;
    path.addRoundedRect(grown, grownRadius, grownRadius);
    paintBlurredPath(painter, path, shadow.color,
        shadow.blurRadius > 0 ? BoxShadow::sigmaOf(shadow.blurRadius) : 0);
}

void paintBorderSide(QPainter& painter, const QRectF& rect, qreal radius, const BorderSide& side)
{
    if (side.isNone())
        return;
    // The pen is centred on its path, so the path moves in by half the width to keep the stroke
    // inside `rect`: width 1 and radius 4 give a path radius of 3.5.
    const qreal half = side.width / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(side.color, side.width));
    painter.setBrush(Qt::NoBrush);
    const qreal inner = std::max<qreal>(0, radius - half);
    painter.drawRoundedRect(rect.adjusted(half, half, -half, -half), inner, inner);
    painter.restore();
}

void BoxStyle::paint(QPainter& painter, const QRectF& rect) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const BoxShadow& s : shadows)
        paintBoxShadow(painter, rect, radius, s);
    if (fill) {
        QPainterPath path;
        path.addRoundedRect(rect, radius, radius);
        painter.fillPath(path, *fill);
    }
    paintBorderSide(painter, rect, radius, border);
    painter.restore();
}

qreal TextStyle::lineHeightPx() const
{
    // A multiple of the font's pixel size: 1.5 at 14 px gives 21. The font must be sized in
    // pixels, as pixelSize() is -1 for one sized in points.
    if (lineHeight > 0)
        return lineHeight * font.pixelSize();
    return QFontMetricsF(font).lineSpacing();
}

} // namespace tarnwick
