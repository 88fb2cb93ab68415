// Colour arithmetic shared by the theme model and the palette. Colours are sRGB with alpha;
// channels are read as floating point 0..1.
#pragma once

#include <QColor>

namespace tarnwick {

// WCAG 2.0 relative luminance (threshold 0.03928); alpha is ignored.
[[nodiscard]] double relativeLuminance(const QColor& color);
// WCAG 2.0 contrast ratio of two colours, 1..21, in either argument order.
[[nodiscard]] double contrastRatio(const QColor& a, const QColor& b);

// The colour with its alpha replaced (not multiplied) by `alpha`.
[[nodiscard]] QColor withAlpha(const QColor& color, double alpha);
// `top` composited source-over onto `bottom`; opaque whenever `bottom` is.
[[nodiscard]] QColor alphaBlend(const QColor& top, const QColor& bottom);
// Linear interpolation of all four channels from `a` (t = 0) to `b` (t = 1).
[[nodiscard]] QColor lerpColor(const QColor& a, const QColor& b, double t);

} // namespace tarnwick
