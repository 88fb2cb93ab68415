#include "box_style.h"

#include "theme/shadow_painter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

void BoxStyle::paint(QPainter& painter, const QRectF& rect) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const BoxShadow& s : shadows) {
        QPainterPath path;
        const QRectF r = rect.translated(s.offset)
                             .adjusted(-s.spreadRadius, -s.spreadRadius, s.spreadRadius,
                                       s.spreadRadius);
        const qreal radiusOut = std::max<qreal>(0, radius + s.spreadRadius);
        path.addRoundedRect(r, radiusOut, radiusOut);
        paintBlurredPath(painter, path, s.color,
                         s.blurRadius > 0 ? BoxShadow::sigmaOf(s.blurRadius) : 0);
    }
    if (fill) {
        QPainterPath path;
        path.addRoundedRect(rect, radius, radius);
        painter.fillPath(path, *fill);
    }
    if (!border.isNone()) {
        const qreal half = border.width / 2;
        painter.setPen(QPen(border.color, border.width));
        painter.setBrush(Qt::NoBrush);
        const qreal r = std::max<qreal>(0, radius - half);
        painter.drawRoundedRect(rect.adjusted(half, half, -half, -half), r, r);
    }
    painter.restore();
}

qreal TextStyle::lineHeightPx() const
{
    if (lineHeight > 0)
        return lineHeight * font.pixelSize();
    return QFontMetricsF(font).lineSpacing();
}

}  // namespace tarnwick
