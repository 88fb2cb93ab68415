/*
 * Blurs a filled path in software and draws the result as an image. The path is rasterised with
 * the painter's world transform into an 8-bit coverage mask, which is copied to floats and
 * box-blurred three times along its rows. Transposing the plane lets the same row pass blur the
 * columns. The result is then tinted and drawn with the transform reset.
 */
#include "shadow_painter.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarnwick {
namespace {

// One horizontal box-blur pass over the alpha plane (width w, height h), radius r.
void boxBlurRows(std::vector<float>& a, int w, int h, int r)
{
    // The results need a line of their own, because the running sum still subtracts unblurred
    // values of the row further on.
    std::vector<float> line(static_cast<size_t>(w));
    const float scale = 1.0f / static_cast<float>(2 * r + 1);
    for (int y = 0; y < h; ++y) {
        float* row = a.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        // Holds the sum of the window around x, starting at x = 0. Pixels beyond the row count as
        // 0, and each step adds one pixel and drops one, so the cost does not grow with r.
        float sum = 0;
        for (int x = -r; x <= r; ++x)
            sum += (x >= 0 && x < w) ? row[x] : 0;
        for (int x = 0; x < w; ++x) {
            line[static_cast<size_t>(x)] = sum * scale;
            const int out = x - r;
            const int in = x + r + 1;
            sum += (in < w ? row[in] : 0) - (out >= 0 ? row[out] : 0);
        }
        std::copy(line.begin(), line.end(), row);
    }
}

void transpose(std::vector<float>& a, int w, int h)
{
    std::vector<float> t(a.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            t[static_cast<size_t>(x) * static_cast<size_t>(h) + static_cast<size_t>(y)]
                = a[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    a.swap(t);
}

} // namespace

void paintBlurredPath(QPainter& painter, const QPainterPath& path, const QColor& color, qreal sigma)
{
    if (sigma <= 0) {
        painter.fillPath(path, color);
        return;
    }
    const QTransform world = painter.worldTransform();
    // The root of the determinant is the average scale: a zoom of 2 has determinant 4 and doubles
    // sigma. A collapsed transform gives 0 and leaves sigma as it is.
    const qreal scale = std::sqrt(std::abs(world.determinant()));
    const qreal deviceSigma = sigma * (scale > 0 ? scale : 1);
    // Three box blurs of width 2r + 1 have the variance ((2r + 1)^2 - 1) / 4 of the Gaussian.
    const int r = std::max(
        1, static_cast<int>(std::lround((std::sqrt(4 * deviceSigma * deviceSigma + 1) - 1) / 2)));
    // Three passes carry coverage at most 3r pixels outwards. A scaled sigma of 5 gives r =
    // lround(4.52) = 5 and a margin of 17.
    const int margin = 3 * r + 2;
    const QRect bounds
        = world.map(path).boundingRect().toAlignedRect().adjusted(-margin, -margin, margin, margin);
    if (bounds.isEmpty())
        return;
    const int w = bounds.width();
    const int h = bounds.height();
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(-bounds.topLeft());
        // Combining keeps the translation: points go through the world transform first and are
        // then shifted so that the corner of bounds lands on pixel (0, 0).
        p.setTransform(world, true);
        p.fillPath(path, Qt::black);
    }
    std::vector<float> a(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        // Image rows may be padded, so each is fetched by its own pointer instead of copying the
        // mask as one block.
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < w; ++x)
            a[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = line[x];
    }
    for (int pass = 0; pass < 3; ++pass)
        boxBlurRows(a, w, h, r);
    transpose(a, w, h);
    // Width and height trade places while the plane is transposed.
    for (int pass = 0; pass < 3; ++pass)
        boxBlurRows(a, h, w, r);
    transpose(a, h, w);

    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const QColor c = color.toRgb();
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float alpha
                = a[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]
                / 255.0f * static_cast<float>(c.alphaF());
            line[x] = qPremultiply(qRgba(c.red(), c.green(), c.blue(),
                std::clamp(static_cast<int>(alpha * 255.0f + 0.5f), 0, 255)));
        }
    }
    painter.save();
    // The world transform is already in the image, and drawing through it would apply it twice.
    // The clip is not affected by the reset.
    painter.resetTransform();
    painter.drawImage(bounds.topLeft(), out);
    painter.restore();
}

} // namespace tarnwick
