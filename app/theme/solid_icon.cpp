/*
 * Builds four icons as vector paths on a 16 x 16 unit grid and paints them. Each has a body that
 * is filled and may have detail lines that are stroked on top; the folder has no details. The
 * paths are built together on the first paint and reused from then on, picked by enum value. The
 * widget holds just a kind and two colours, asks for a repaint when they change, and hands its
 * fixed square to the shared paint function.
 */
#include "solid_icon.h"

#include "platform/enum_names.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarnwick {
namespace {

constexpr qreal kDetailWidth = 1.1;

// A circular arc of `radius` from the current point to `end`, the shorter way round, turning
// clockwise on screen (y down) or counter-clockwise.
void arcToPoint(QPainterPath& path, QPointF end, qreal radius, bool clockwise)
{
    const QPointF start = path.currentPosition();
    const qreal hx = (start.x() - end.x()) / 2;
    const qreal hy = (start.y() - end.y()) / 2;
    const qreal d2 = hx * hx + hy * hy;
    // Coinciding end points fix no circle, and d2 is a divisor below.
    if (d2 == 0)
        return;
    // A circle whose radius is below half the chord cannot touch both points, so the radius is
    // raised to that half.
    const qreal r = std::max(radius, std::sqrt(d2));
    // The centre lies k half-chords from the chord's midpoint, at a right angle to it; the sign
    // picks the side that makes the shorter arc turn the requested way. From (2.2, 4.2) to (3.2,
    // 3.2) with radius 1, clockwise, d2 is 0.5 and k is 1, which puts the centre at (3.2, 4.2).
    const qreal k = std::sqrt(std::max<qreal>(0, (r * r - d2) / d2)) * (clockwise ? 1 : -1);
    const qreal cx = k * hy + (start.x() + end.x()) / 2;
    const qreal cy = -k * hx + (start.y() + end.y()) / 2;
    const qreal a1 = std::atan2(start.y() - cy, start.x() - cx);
    const qreal a2 = std::atan2(end.y() - cy, end.x() - cx);
    qreal sweep = a2 - a1;
    // The difference of two atan2 angles can point the wrong way round. In the example above it is
    // -270 degrees, and a full turn makes it the wanted 90.
    if (clockwise && sweep < 0)
        sweep += 2 * std::numbers::pi;
    if (!clockwise && sweep > 0)
        sweep -= 2 * std::numbers::pi;
    const qreal toDegrees = 180 / std::numbers::pi;
    // Qt's angles grow counter-clockwise on screen.
    path.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), -a1 * toDegrees, -sweep * toDegrees);
}

struct IconPaths {
    QPainterPath body;
    QPainterPath details;
};

// The arcs start at the path's current point, so the order of the calls within each case shapes
// the icon.
IconPaths pathsOf(SolidIconKind kind)
{
    IconPaths p;
    QPainterPath& b = p.body;
    QPainterPath& d = p.details;
    switch (kind) {
    case SolidIconKind::folder:
        b.moveTo(2.2, 4.2);
        arcToPoint(b, {3.2, 3.2}, 1, true);
        b.lineTo(6.2, 3.2);
        b.lineTo(7.6, 4.8);
        b.lineTo(12.8, 4.8);
        arcToPoint(b, {13.8, 5.8}, 1, true);
        b.lineTo(13.8, 12);
        arcToPoint(b, {12.8, 13}, 1, true);
        b.lineTo(3.2, 13);
        arcToPoint(b, {2.2, 12}, 1, true);
        b.closeSubpath();
        break;
    case SolidIconKind::station:
        // The base runs left to right, so the three arcs turn counter-clockwise to bulge outwards
        // on their way back over the top; clockwise ones would dent the body.
        b.moveTo(4.6, 13);
        b.lineTo(11.6, 13);
        arcToPoint(b, {12.2, 7.26}, 2.9, false);
        arcToPoint(b, {3.5, 6.7}, 4.6, false);
        arcToPoint(b, {4.6, 13}, 3.2, false);
        b.closeSubpath();
        d.moveTo(6.3, 9.9);
        arcToPoint(d, {9.8, 10.4}, 2, false);
        // A new moveTo keeps the two arcs apart. The first, drawn left to right, sags below its
        // ends; this one runs right to left and rises above them.
        d.moveTo(9.9, 8.9);
        arcToPoint(d, {6.4, 8.4}, 2, false);
        break;
    case SolidIconKind::notebook:
        b.addRoundedRect(QRectF(QPointF(3.2, 1.8), QPointF(12.8, 14.2)), 1.2, 1.2);
        d.moveTo(5.8, 2);
        d.lineTo(5.8, 14);
        d.moveTo(8, 5.2);
        d.lineTo(10.6, 5.2);
        d.moveTo(8, 7.6);
        d.lineTo(10.6, 7.6);
        break;
    case SolidIconKind::scripts:
        b.moveTo(4.2, 1.6);
        b.lineTo(9.1, 1.6);
        b.lineTo(12.8, 5.3);
        b.lineTo(12.8, 13.2);
        arcToPoint(b, {11.6, 14.4}, 1.2, true);
        b.lineTo(4.2, 14.4);
        arcToPoint(b, {3, 13.2}, 1.2, true);
        b.lineTo(3, 2.8);
        arcToPoint(b, {4.2, 1.6}, 1.2, true);
        b.closeSubpath();
        d.moveTo(6.7, 8.3);
        d.lineTo(5.4, 9.8);
        d.lineTo(6.7, 11.3);
        d.moveTo(9.3, 8.3);
        d.lineTo(10.6, 9.8);
        d.lineTo(9.3, 11.3);
        break;
    }
    return p;
}

} // namespace

QString toDebugString(SolidIconKind kind)
{
    static constexpr EnumNames<SolidIconKind, 4> kNames {
        u"SolidIconKind", {u"folder", u"station", u"notebook", u"scripts"}};
    return kNames.debugName(kind);
}

void paintSolidIcon(QPainter& painter, const QRectF& box, SolidIconKind kind, const QColor& fill,
    const QColor& detail)
{
    // The entries must stay in the order of the enum, whose value is the index below; a new kind
    // needs an entry here too.
    static const IconPaths kPaths[]
        = {pathsOf(SolidIconKind::folder), pathsOf(SolidIconKind::station),
            pathsOf(SolidIconKind::notebook), pathsOf(SolidIconKind::scripts)};
    const IconPaths& paths = kPaths[static_cast<int>(kind)];
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // The axes scale separately, so a box that is not square stretches the icon. The pen scales as
    // well: 1.1 units become 2.2 pixels in a 32-pixel box.
    painter.scale(box.width() / 16, box.height() / 16);
    painter.fillPath(paths.body, fill);
    if (!paths.details.isEmpty()) {
        QPen pen(detail, kDetailWidth);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.strokePath(paths.details, pen);
    }
    painter.restore();
}

SolidIcon::SolidIcon(
    SolidIconKind kind, const QColor& color, const QColor& detailColor, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_color(color)
    , m_detailColor(detailColor)
{
    setFixedSize(kSize, kSize);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SolidIcon::setKind(SolidIconKind kind)
{
    // An unchanged kind costs no repaint.
    if (kind == m_kind)
        return;
    m_kind = kind;
    update();
}

void SolidIcon::setColors(const QColor& color, const QColor& detailColor)
{
    if (color == m_color && detailColor == m_detailColor)
        return;
    m_color = color;
    m_detailColor = detailColor;
    // Only schedules a paint event, so several changes in a row can share one repaint.
    update();
}

void SolidIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintSolidIcon(painter, QRectF(0, 0, kSize, kSize), m_kind, m_color, m_detailColor);
}

} // namespace tarnwick
