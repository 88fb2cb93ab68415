// What the whole interface reads of one theme: its palette, its type scale, the widget palette
// and the floating shape of pop-up panels. `applyThemeData` makes one the theme in force, so that
// stock Qt widgets (a plain QLineEdit, a scroll bar, a tooltip) match the app's own controls.
#pragma once

#include "theme/app_palette.h"
#include "theme/floating_shape.h"
#include "theme/type_scale.h"

#include <QFont>
#include <QObject>
#include <QPalette>

#include <memory>

namespace tarnwick {

struct ThemeData {
    std::shared_ptr<const AppPalette> palette;
    TypeScale text;
    // The widget palette of stock controls.
    QPalette widgetPalette;
    // The application font: bodyMedium.
    QFont font;
    // Pop-up menus: radius 6, the floating shadow, a raised-colour side in dark themes.
    FloatingShape menuShape;
    // Dialogs: elevated fill, radius 6, a raised-colour side in dark themes only.
    BorderSide dialogSide;
    // The veil over the window behind a dialog.
    QColor barrier;
    // The shadow of dialogs (elevation 24, black), painted around the box on the veil.
    QList<BoxShadow> dialogShadow;

    [[nodiscard]] bool isDark() const { return palette->isDark(); }
};

// Tells views that paint with colours they keep (a label's widget palette, an icon made for a
// colour) that another theme is in force. Qt's own palette-change events do not reach widgets
// of windows that were never shown.
class ThemeChanges final : public QObject {
    Q_OBJECT
signals:
    // After `applyThemeData`.
    void applied();
};
[[nodiscard]] ThemeChanges& themeChanges();

// Builds the theme data of one theme with a fresh palette. No input or output.
[[nodiscard]] ThemeData buildThemeData(const AppThemeSpec& theme);

// Makes `data` the theme in force: the application's palette, font and style (needs a
// QApplication). GUI thread only.
void applyThemeData(const ThemeData& data);
// The theme in force; the built-in light theme until one is applied.
[[nodiscard]] const ThemeData& currentThemeData();
// The palette in force, for views that paint themselves.
[[nodiscard]] const AppPalette& currentPalette();

} // namespace tarnwick
