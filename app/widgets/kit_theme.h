// What the controls of the kit read of the theme in force: its palette and the interface fonts.
//
// The theme controller hands every new palette to `setKitPalette`; until then the built-in light
// palette is in force. Controls read it when they paint, so a change of theme shows at the next
// repaint. GUI thread only.
#pragma once

#include "theme/app_palette.h"

#include <QFont>
#include <QString>

#include <memory>

class QAbstractScrollArea;
class QPainter;
class QRectF;
class QWidget;

namespace tarnwick {

[[nodiscard]] const AppPalette& kitPalette();
// Makes `palette` the one in force and repaints every widget.
void setKitPalette(std::shared_ptr<const AppPalette> palette);

// Interface text of `pixelSize` and `weight` (CSS-like 400, 500, 600) with the CJK fallbacks.
[[nodiscard]] QFont kitFont(qreal pixelSize, int weight = 400);
// JetBrains Mono with the CJK fallbacks.
[[nodiscard]] QFont kitMonoFont(qreal pixelSize);

// The text styles the kit uses by role.
[[nodiscard]] inline QFont kitLargeTitleFont() { return kitFont(18, 500); }
[[nodiscard]] inline QFont kitMediumTitleFont() { return kitFont(16, 500); }
[[nodiscard]] inline QFont kitSmallTitleFont() { return kitFont(14, 500); }
[[nodiscard]] inline QFont kitSmallBodyFont() { return kitFont(12); }

// Draws `text` on one line in `rect`, cut with an ellipsis when it does not fit.
void paintElidedText(QPainter& painter, const QRectF& rect, const QString& text,
                     Qt::Alignment alignment);

// Makes a scroll area and its viewport draw no background of their own.
void makeTransparent(QAbstractScrollArea* area);

// A plain-text label in the kit's look: `font`, colour `role` of the palette applied at each
// repaint through the widget palette.
enum class InkRole { text, textSecondary, textMuted };
[[nodiscard]] QWidget* kitLabel(const QString& text, const QFont& font, InkRole role,
                               QWidget* parent = nullptr);

}  // namespace tarnwick
