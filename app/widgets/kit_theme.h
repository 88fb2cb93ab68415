// What the controls of the kit read of the theme in force (`currentThemeData`): its palette and
// the fonts of its type scale. Controls read them when they paint, so a change of theme shows at
// the next repaint. GUI thread only.
#pragma once

#include "theme/app_palette.h"

#include <QFont>
#include <QString>

class QAbstractScrollArea;
class QPainter;
class QRectF;
class QWidget;

namespace tarnwick {

// The palette in force.
[[nodiscard]] const AppPalette& kitPalette();

// Interface text of `pixelSize` and `weight` (CSS-like 400, 500, 600) with the CJK fallbacks.
[[nodiscard]] QFont kitFont(qreal pixelSize, int weight = 400);
// JetBrains Mono with the CJK fallbacks.
[[nodiscard]] QFont kitMonoFont(qreal pixelSize);

// The fonts of the type scale's roles that the kit uses.
[[nodiscard]] QFont kitLargeTitleFont(); // titleLarge
[[nodiscard]] QFont kitMediumTitleFont(); // titleMedium
[[nodiscard]] QFont kitSmallTitleFont(); // titleSmall
[[nodiscard]] QFont kitSmallBodyFont(); // bodySmall

// Draws `text` on one line in `rect`, cut with an ellipsis when it does not fit.
void paintElidedText(
    QPainter& painter, const QRectF& rect, const QString& text, Qt::Alignment alignment);

// Makes a scroll area and its viewport draw no background of their own.
void makeTransparent(QAbstractScrollArea* area);

// A plain-text label in the kit's look: `font`, colour `role` of the palette in force, taken
// again whenever the theme changes.
enum class InkRole { text, textSecondary, textMuted, dangerText, warningText };
[[nodiscard]] QWidget* kitLabel(
    const QString& text, const QFont& font, InkRole role, QWidget* parent = nullptr);

} // namespace tarnwick
