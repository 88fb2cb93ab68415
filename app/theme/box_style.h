// Small value types of decorations: a line, a shadow, a filled or outlined box, a text style.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>

#include <array>

#include <optional>

class QPainter;
class QRectF;

namespace tarnwick {

// An outline: colour and width; a width of 0 draws nothing.
struct BorderSide {
    QColor color = Qt::black;
    qreal width = 0;

    [[nodiscard]] bool isNone() const { return width <= 0; }
    [[nodiscard]] BorderSide scaled(qreal t) const { return {color, width * t}; }
    friend bool operator==(const BorderSide&, const BorderSide&) = default;
};

// A box shadow: offset, blur radius and spread radius in logical pixels.
struct BoxShadow {
    QColor color = Qt::black;
    QPointF offset;
    qreal blurRadius = 0;
    qreal spreadRadius = 0;

    // The Gaussian sigma of a blur radius.
    [[nodiscard]] static qreal sigmaOf(qreal blurRadius) { return blurRadius * 0.57735 + 0.5; }
    [[nodiscard]] BoxShadow scaled(qreal t) const
    {
        return {color, offset * t, blurRadius * t, spreadRadius * t};
    }
    friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

// Paints one box shadow of a rounded rectangle: moved by the offset, grown by the spread (corner
// radius too, never below 0) and blurred.
void paintBoxShadow(QPainter& painter, const QRectF& rect, qreal radius, const BoxShadow& shadow);
// Paints a rounded-rectangle outline lying inside `rect`; nothing for a side of no width.
void paintBorderSide(QPainter& painter, const QRectF& rect, qreal radius, const BorderSide& side);

// A rounded box: optional fill, optional outline, shadows painted beneath.
struct BoxStyle {
    std::optional<QColor> fill;
    BorderSide border;
    qreal radius = 0;
    QList<BoxShadow> shadows;

    // Paints shadows, fill and outline of a box filling `rect`.
    void paint(QPainter& painter, const QRectF& rect) const;
    friend bool operator==(const BoxStyle&, const BoxStyle&) = default;
};

// A text style: font (family fallbacks included), colour and line height as a multiple of the
// pixel size (0 means the font's natural line height).
struct TextStyle {
    QFont font;
    QColor color;
    qreal lineHeight = 0;

    // Line height in pixels.
    [[nodiscard]] qreal lineHeightPx() const;
    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// The style of an outlined-type button: fill and outline.
struct ButtonStyle {
    QColor background;
    BorderSide side;
    friend bool operator==(const ButtonStyle&, const ButtonStyle&) = default;
};

} // namespace tarnwick
