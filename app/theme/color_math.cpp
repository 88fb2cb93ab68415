/*
 * Computes contrast by way of luminance and of per-channel linearisation, while compositing and
 * interpolation work directly on the gamma-encoded channel values. The functions keep no state and
 * return new colours.
 */
#include "color_math.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {
namespace {

double linearise(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

double relativeLuminance(const QColor& color)
{
    return 0.2126 * linearise(color.redF()) + 0.7152 * linearise(color.greenF())
        + 0.0722 * linearise(color.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // With the lighter colour on top, the argument order does not matter; white against black
    // gives (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor withAlpha(const QColor& color, double alpha)
{
    QColor out = color.toRgb();
    out.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return out;
}

QColor alphaBlend(const QColor& top, const QColor& bottom)
{
    const double ta = top.alphaF();
    const double ba = bottom.alphaF();
    const double outA = ta + ba * (1 - ta);
    // Both colours are fully transparent here, and going on would make channel() divide by zero.
    if (outA <= 0)
        return QColor(0, 0, 0, 0);
    // Each colour counts by its share of the resulting alpha: a half-opaque top over an opaque
    // bottom gives t * 0.5 + b * 0.5.
    auto channel = [&](double t, double b) { return (t * ta + b * ba * (1 - ta)) / outA; };
    return QColor::fromRgbF(static_cast<float>(channel(top.redF(), bottom.redF())),
        static_cast<float>(channel(top.greenF(), bottom.greenF())),
        static_cast<float>(channel(top.blueF(), bottom.blueF())), static_cast<float>(outA));
}

QColor lerpColor(const QColor& a, const QColor& b, double t)
{
    auto mix = [t](double x, double y) { return static_cast<float>(x + (y - x) * t); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()),
        mix(a.blueF(), b.blueF()), mix(a.alphaF(), b.alphaF()));
}

} // namespace tarnwick
