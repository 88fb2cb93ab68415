// The icon vocabulary: glyphs of the Lucide icon font, named by code point.
//
// Icons drawn large (the 40 px placeholders of empty states) use the thin-stroked twin
// "LucideThin" where one exists (`AppIcons::large`). The thin twins are the Lucide drawings at
// stroke width 1, fetched at set-up next to the font; without them a thin icon is drawn with the
// regular glyph.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace tarnwick {

enum class IconFamily { lucide, lucideThin };

struct AppIcon {
    char32_t codePoint = 0;
    IconFamily family = IconFamily::lucide;

    // "Lucide" or "LucideThin".
    [[nodiscard]] QString familyName() const;
    // The glyph as text in the icon font.
    [[nodiscard]] QString glyph() const;
    friend bool operator==(const AppIcon&, const AppIcon&) = default;
};

class AppIcons {
public:
    // Navigation rail.
    static constexpr AppIcon servers {0xE153};
    static constexpr AppIcon cloud {0xE088};
    static constexpr AppIcon beacon {0xE497};
    static constexpr AppIcon settings {0xE154};
    static constexpr AppIcon menu {0xE0FF};
    // Common marks.
    static constexpr AppIcon check {0xE06C};
    static constexpr AppIcon alert {0xE077};
    static constexpr AppIcon help {0xE082};
    static constexpr AppIcon add {0xE13D};
    // Icons that have a thin twin.
    static constexpr AppIcon scripts {0xE1B4};
    static constexpr AppIcon unreachable {0xE45D};
    static constexpr AppIcon docker {0xE061};
    static constexpr AppIcon dockerImages {0xE529};
    static constexpr AppIcon terminal {0xE20A};
    static constexpr AppIcon folderOpen {0xE247};
    static constexpr AppIcon upload {0xE19E};
    static constexpr AppIcon forwards {0xE24A};
    static constexpr AppIcon search {0xE151};
    static constexpr AppIcon history {0xE1F5};
    static constexpr AppIcon desktop {0xE11D};

    // The "LucideThin" twin when the code point has one, else the icon itself.
    [[nodiscard]] static AppIcon large(AppIcon icon);
    // Whether a thin twin exists for the code point.
    [[nodiscard]] static bool hasThinTwin(char32_t codePoint);

    // The icon font at `pixelSize` (the regular Lucide family; fonts are loaded on first use).
    [[nodiscard]] static QFont font(qreal pixelSize);
    // Paints the icon centred in `rect` at the size of the smaller side.
    static void paint(QPainter& painter, const QRectF& rect, AppIcon icon, const QColor& color);
    // The icon as a square pixmap of `size` logical pixels.
    [[nodiscard]] static QPixmap pixmap(
        AppIcon icon, int size, const QColor& color, qreal devicePixelRatio = 1.0);
};

} // namespace tarnwick
