// Floating shapes and solid icons, painted into images.
#include "theme/print_qstring.h"
#include "theme/app_palette.h"
#include "theme/floating_shape.h"
#include "theme/solid_icon.h"

#include <QImage>
#include <QPainter>
#include <QSet>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Paints floating shapes and solid icons into transparent images and reads single pixels or
// painted areas back, so no reference pictures are needed. Each painting test makes an image with
// blank, paints in an inner scope so that the painter is finished before pixels are read, then
// samples points or uses paintedInside and paintedBounds. One further test checks the
// FloatingShape value itself: scaling, equality, hash and copying.
QImage blank(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the tests take any alpha above 0 as paint, so it
    // has to be cleared first.
    image.fill(Qt::transparent);
    return image;
}

// Pixels with any paint inside `rect` shrunk by `inset`.
int paintedInside(const QImage& image, const QRect& rect, int inset)
{
    int count = 0;
    // QRect's right() and bottom() are the last pixels inside, hence the <= in the loops.
    const QRect inner = rect.adjusted(inset, inset, -inset, -inset);
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            count += qAlpha(image.pixel(x, y)) != 0;
    return count;
}

QRect paintedBounds(const QImage& image)
{
    // Starts as a null rectangle, which takes no part in a union, so the first painted pixel sets
    // the bounds. An image without paint returns it unchanged, and isEmpty() is then true. Alpha
    // up to 40 of 255 is passed over, so faint antialiased edges do not widen the bounds.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 40)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

TEST(FloatingShape, ShadowStaysOutsideTheOutline)
{
    const AppPalette dark(builtInDark());
    const FloatingShape shape(BorderSide {dark.raised(), 1}, 6, dark.floatingShadow());
    QImage image = blank(200, 200);
    // Covers x 50 to 149 and y 50 to 129, which leaves at least 50 px for the shadow on every
    // side. Row 140, sampled below, lies 11 px under the last row.
    const QRect rect(50, 50, 100, 80);
    {
        QPainter p(&image);
        shape.paint(p, rect);
    }
    // Inside the outline (clear of the 1 px side and the corners) nothing is painted.
    EXPECT_EQ(paintedInside(image, rect, 4), 0);
    // Below the panel, the shadow shows.
    EXPECT_GT(qAlpha(image.pixel(100, 140)), 0);
    // The side is drawn on the outline.
    EXPECT_GT(qAlpha(image.pixel(100, 50)), 0);
}

TEST(FloatingShape, WithoutShadowsOnlyTheSideIsPainted)
{
    const FloatingShape shape(BorderSide {Qt::red, 1}, 6, {});
    QImage image = blank(100, 100);
    const QRect rect(20, 20, 60, 60);
    {
        QPainter p(&image);
        shape.paint(p, rect);
    }
    // An inset equal to the radius of 6 leaves out the rounded corners as well as the side.
    EXPECT_EQ(paintedInside(image, rect, 6), 0);
    // Columns left of 20 and rows below 79 are outside the shape, so paint at either point could
    // only be a shadow.
    EXPECT_EQ(qAlpha(image.pixel(10, 50)), 0);
    EXPECT_EQ(qAlpha(image.pixel(50, 85)), 0);
    EXPECT_GT(qAlpha(image.pixel(50, 20)), 0);
}

TEST(FloatingShape, ScaleEqualityAndHash)
{
    const BoxShadow a {Qt::black, QPointF(0, 6), 20, 1};
    const BoxShadow b {QColor(0, 0, 0, 30), QPointF(0, 1), 2, 0};
    const FloatingShape shape(BorderSide {Qt::gray, 1}, 6, {a, b});
    // The extent is the largest reach of a single shadow, not a sum: a reaches 2 * 20 + 1 + 6 = 47
    // and b only 2 * 2 + 0 + 1 = 5.
    EXPECT_EQ(shape.shadowExtent(), 2 * 20 + 1 + 6);

    const FloatingShape zero = shape.scale(0);
    EXPECT_EQ(zero.borderRadius(), 0);
    EXPECT_EQ(zero.side().width, 0);
    EXPECT_EQ(zero.shadowExtent(), 0);
    const FloatingShape twice = shape.scale(2);
    // Scaling changes the geometry and leaves the colour alone.
    EXPECT_EQ(twice.shadows()[0].offset, QPointF(0, 12));
    EXPECT_EQ(twice.shadows()[0].color, a.color);

    const FloatingShape same(BorderSide {Qt::gray, 1}, 6, {a, b});
    const FloatingShape swapped(BorderSide {Qt::gray, 1}, 6, {b, a});
    EXPECT_EQ(shape, same);
    // Equal shapes must hash alike, or a QHash keyed by them would miss entries.
    EXPECT_EQ(qHash(shape), qHash(same));
    // The order of the shadows is part of the value.
    EXPECT_NE(shape, swapped);
    EXPECT_NE(shape, FloatingShape(BorderSide {Qt::gray, 1}, 6, {a}));

    const FloatingShape recoloured = shape.copyWith(BorderSide {Qt::red, 1});
    EXPECT_EQ(recoloured.side().color, QColor(Qt::red));
    EXPECT_EQ(recoloured.shadows(), shape.shadows());
    // An empty optional keeps the present side.
    EXPECT_EQ(shape.copyWith(std::nullopt), shape);
}

TEST(SolidIcon, ScalesWithItsBoxAndKeepsItsViewSize)
{
    for (const auto kind : {SolidIconKind::folder, SolidIconKind::station, SolidIconKind::notebook,
             SolidIconKind::scripts}) {
        QImage small = blank(16, 16);
        QImage large = blank(32, 32);
        {
            QPainter p(&small);
            paintSolidIcon(p, QRectF(0, 0, 16, 16), kind, Qt::blue, Qt::white);
        }
        {
            QPainter p(&large);
            paintSolidIcon(p, QRectF(0, 0, 32, 32), kind, Qt::blue, Qt::white);
        }
        const QRect s = paintedBounds(small);
        const QRect l = paintedBounds(large);
        SCOPED_TRACE(toDebugString(kind).toStdString());
        // Stops here when nothing was painted, since empty bounds would make the comparisons below
        // meaningless.
        ASSERT_FALSE(s.isEmpty());
        EXPECT_NEAR(l.left(), 2 * s.left(), 2);
        // Right and bottom are inclusive: pixel r ends at r + 1, so the doubled edge is at 2r + 2
        // and its last pixel is 2r + 1. The tolerance of 2 px absorbs antialiasing.
        EXPECT_NEAR(l.right(), 2 * s.right() + 1, 2);
        EXPECT_NEAR(l.top(), 2 * s.top(), 2);
        EXPECT_NEAR(l.bottom(), 2 * s.bottom() + 1, 2);
    }
    SolidIcon view(SolidIconKind::station, Qt::blue, Qt::white);
    view.resize(24, 24);
    // The widget keeps its own size and ignores the resize to 24.
    EXPECT_EQ(view.size(), QSize(16, 16));
}

TEST(SolidIcon, StationIsACloudAndNotebookHasASpine)
{
    // At 160 px one unit of the 16-unit drawing is 10 px, so a y of 13 in the drawing is row 130
    // here.
    QImage cloud = blank(160, 160);
    QImage book = blank(160, 160);
    {
        QPainter p(&cloud);
        paintSolidIcon(p, QRectF(0, 0, 160, 160), SolidIconKind::station, Qt::blue, Qt::white);
    }
    {
        QPainter p(&book);
        paintSolidIcon(p, QRectF(0, 0, 160, 160), SolidIconKind::notebook, Qt::blue, Qt::white);
    }
    // The cloud: flat bottom at y 13, round top reaching about y 3.8, open corners.
    EXPECT_NEAR(paintedBounds(cloud).bottom(), 130, 1);
    EXPECT_NEAR(paintedBounds(cloud).top(), 38, 2);
    EXPECT_EQ(qAlpha(cloud.pixel(20, 20)), 0);
    // An exact match is possible because the pixel lies well inside the cloud and is fully opaque.
    EXPECT_EQ(cloud.pixel(80, 60), QColor(Qt::blue).rgba());
    // The notebook: the spine at x 5.8 is drawn in the detail colour.
    EXPECT_EQ(book.pixel(58, 80), QColor(Qt::white).rgba());
    // At x 4.0, left of the spine, the cover shows the main colour.
    EXPECT_EQ(book.pixel(40, 80), QColor(Qt::blue).rgba());
}

} // namespace
} // namespace tarnwick
