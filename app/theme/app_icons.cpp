/*
 * Draws icons either as glyphs of the icon font or, for the thin family, from SVG files tinted to
 * the wanted colour. Callers may pass an icon through large to switch it to its thin twin, then
 * paint it directly or get it as a pixmap, which goes through paint too. A thin icon whose drawing
 * cannot be loaded falls through to the font glyph of the same code point.
 */
#include "app_icons.h"

#include "platform/asset_paths.h"
#include "theme/app_fonts.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <array>
#include <memory>

namespace tarnwick {
namespace {

// The same code points as the AppIcons constants from scripts to desktop. An icon given a thin
// drawing must be entered here too, or large leaves it in the regular family.
constexpr std::array<char32_t, 11> kThinTwins {
    0xE1B4, 0xE45D, 0xE061, 0xE529, 0xE20A, 0xE247, 0xE19E, 0xE24A, 0xE151, 0xE1F5, 0xE11D};

// The thin drawing of a code point, or null when set-up did not fetch it. Kept for the run.
QSvgRenderer* thinRenderer(char32_t codePoint)
{
    // Null results are cached as well, so a missing or invalid drawing is looked up once and not
    // on each paint. The map has no lock.
    static QHash<char32_t, std::shared_ptr<QSvgRenderer>> cache;
    auto it = cache.find(codePoint);
    if (it == cache.end()) {
        std::shared_ptr<QSvgRenderer> renderer;
        // The file name is the code point in lower-case hex without a prefix: 0xE1B4 gives
        // e1b4.svg.
        const QString name = QStringLiteral("assets/fonts/lucide-thin/%1.svg")
                                 .arg(static_cast<uint>(codePoint), 0, 16);
        if (const auto path = findAsset(name)) {
            QFile file(*path);
            if (file.open(QIODevice::ReadOnly)) {
                renderer = std::make_shared<QSvgRenderer>(file.readAll());
                if (!renderer->isValid())
                    renderer.reset();
            }
        }
        it = cache.insert(codePoint, renderer);
    }
    return it->get();
}

void paintThin(QPainter& painter, const QRectF& box, QSvgRenderer& renderer, const QColor& color)
{
    // Draw the strokes into a mask, then tint it: the drawing uses currentColor.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rendered in device pixels to stay sharp: a 40 px box at a ratio of 1.5 gives a 60 px image.
    // The lower bound of 1 avoids a null image, which could not be painted on.
    const QSize px = (box.size() * dpr).toSize().expandedTo(QSize(1, 1));
    QImage image(px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(QPointF(), px));
        // SourceIn keeps the alpha of the strokes and replaces their colour, so the fill shows
        // only where something was drawn.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    // Set only after rendering, which works in raw pixels.
    image.setDevicePixelRatio(dpr);
    painter.drawImage(box, image);
}

} // namespace

QString AppIcon::familyName() const
{
    return family == IconFamily::lucideThin ? QStringLiteral("LucideThin")
                                            : QStringLiteral("Lucide");
}

QString AppIcon::glyph() const
{
    return QString::fromUcs4(&codePoint, 1);
}

bool AppIcons::hasThinTwin(char32_t codePoint)
{
    return std::find(kThinTwins.begin(), kThinTwins.end(), codePoint) != kThinTwins.end();
}

AppIcon AppIcons::large(AppIcon icon)
{
    if (icon.family == IconFamily::lucide && hasThinTwin(icon.codePoint))
        return AppIcon {icon.codePoint, IconFamily::lucideThin};
    return icon;
}

QFont AppIcons::font(qreal pixelSize)
{
    const AppFontStatus& fonts = loadAppFonts();
    QFont f(fonts.lucideFamily.isEmpty() ? QStringLiteral("lucide") : fonts.lucideFamily);
    // Qt rejects pixel sizes of zero or less, so 0.3, which rounds to 0, becomes 1.
    f.setPixelSize(std::max(1, qRound(pixelSize)));
    f.setHintingPreference(QFont::PreferNoHinting);
    // Without merging, a glyph missing from the icon font is not borrowed from an unrelated font.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

void AppIcons::paint(QPainter& painter, const QRectF& rect, AppIcon icon, const QColor& color)
{
    const qreal size = std::min(rect.width(), rect.height());
    if (size <= 0)
        return;
    const QRectF box(rect.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (icon.family == IconFamily::lucideThin) {
        if (QSvgRenderer* renderer = thinRenderer(icon.codePoint)) {
            paintThin(painter, box, *renderer, color);
            painter.restore();
            return;
        }
    }
    painter.setFont(font(size));
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, icon.glyph());
    painter.restore();
}

QPixmap AppIcons::pixmap(AppIcon icon, int size, const QColor& color, qreal devicePixelRatio)
{
    // A size of 16 at a ratio of 1.5 allocates 24 pixels a side; with the ratio set on the pixmap,
    // paint still works in logical units.
    QPixmap out(QSize(size, size) * devicePixelRatio);
    out.setDevicePixelRatio(devicePixelRatio);
    out.fill(Qt::transparent);
    QPainter p(&out);
    paint(p, QRectF(0, 0, size, size), icon, color);
    return out;
}

} // namespace tarnwick
