/*
 * Draws a floating panel's outline and derives changed copies of it. Painting cuts the panel's own
 * rounded rectangle out of the clip, draws the shadows in list order through what remains, and
 * draws the border after that clip is gone. Scaling and copying return new shapes, and the hash
 * covers the same fields as the equality operator.
 */
#include "floating_shape.h"

#include <QHashFunctions>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tarnwick {
namespace {

QPainterPath roundedRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

size_t hashColor(const QColor& c, size_t seed)
{
    return qHash(c.rgba64(), seed);
}

} // namespace

FloatingShape::FloatingShape(BorderSide side, qreal borderRadius, QList<BoxShadow> shadows)
    : m_side(std::move(side))
    , m_borderRadius(borderRadius)
    , m_shadows(std::move(shadows))
{
}

qreal FloatingShape::shadowExtent() const
{
    qreal extent = 0;
    // An offset of (3, 4) with blur 5 and spread -3 reaches 10 - 3 + 5 = 12. Starting from 0 keeps
    // a strongly negative spread from giving a negative extent.
    for (const BoxShadow& s : m_shadows)
        extent = std::max(
            extent, 2 * s.blurRadius + s.spreadRadius + std::hypot(s.offset.x(), s.offset.y()));
    return extent;
}

void FloatingShape::paint(QPainter& painter, const QRectF& rect) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_shadows.isEmpty()) {
        const qreal extent = shadowExtent();
        QPainterPath clip;
        // Under the odd-even rule a point inside both the outer rectangle and the panel outline is
        // enclosed twice and so lies outside the clip.
        clip.setFillRule(Qt::OddEvenFill);
        clip.addRect(rect.adjusted(-extent, -extent, extent, extent));
        clip.addPath(roundedRect(rect, m_borderRadius));
        painter.save();
        // Intersecting keeps a clip set by the caller in force.
        painter.setClipPath(clip, Qt::IntersectClip);
        for (const BoxShadow& s : m_shadows)
            paintBoxShadow(painter, rect, m_borderRadius, s);
        painter.restore();
    }
    // The line lies inside the outline, as a plain rounded-rectangle border draws it.
    paintBorderSide(painter, rect, m_borderRadius, m_side);
    painter.restore();
}

FloatingShape FloatingShape::scale(qreal t) const
{
    QList<BoxShadow> shadows;
    shadows.reserve(m_shadows.size());
    for (const BoxShadow& s : m_shadows)
        shadows.append(s.scaled(t));
    return FloatingShape(m_side.scaled(t), m_borderRadius * t, shadows);
}

FloatingShape FloatingShape::copyWith(std::optional<BorderSide> side) const
{
    return FloatingShape(side.value_or(m_side), m_borderRadius, m_shadows);
}

size_t qHash(const FloatingShape& shape, size_t seed)
{
    size_t h = hashColor(shape.side().color, seed);
    h = qHashMulti(h, shape.side().width, shape.borderRadius());
    // Each step is seeded with the hash so far, so the order of the shadows counts, as it does in
    // the comparison.
    for (const BoxShadow& s : shape.shadows())
        h = qHashMulti(
            hashColor(s.color, h), s.offset.x(), s.offset.y(), s.blurRadius, s.spreadRadius);
    return h;
}

} // namespace tarnwick
