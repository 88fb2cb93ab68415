// The outline of floating panels such as pop-up menus: a rounded rectangle with a border side
// that paints its own shadows outside itself only, so a translucent panel never shows its
// shadow through itself. The panel's fill is painted by its owner.
#pragma once

#include "theme/box_style.h"

#include <QList>

#include <optional>

class QPainter;
class QRectF;

namespace tarnwick {

class FloatingShape {
public:
    static constexpr qreal kDefaultRadius = 6;

    explicit FloatingShape(
        BorderSide side = {}, qreal borderRadius = kDefaultRadius, QList<BoxShadow> shadows = {});

    [[nodiscard]] const BorderSide& side() const { return m_side; }
    [[nodiscard]] qreal borderRadius() const { return m_borderRadius; }
    [[nodiscard]] const QList<BoxShadow>& shadows() const { return m_shadows; }

    // How far the shadows reach beyond the outline: the largest 2 x blur + spread + offset length.
    [[nodiscard]] qreal shadowExtent() const;
    // Paints the shadows outside the rounded rectangle of `rect`, then the border side.
    void paint(QPainter& painter, const QRectF& rect) const;
    // Side width, radius and every shadow's offset, blur and spread multiplied by `t`.
    [[nodiscard]] FloatingShape scale(qreal t) const;
    // The same radius and shadows with another side (the current one when none is given).
    [[nodiscard]] FloatingShape copyWith(std::optional<BorderSide> side) const;

    friend bool operator==(const FloatingShape&, const FloatingShape&) = default;

private:
    BorderSide m_side;
    qreal m_borderRadius;
    QList<BoxShadow> m_shadows;
};

size_t qHash(const FloatingShape& shape, size_t seed = 0);

} // namespace tarnwick
