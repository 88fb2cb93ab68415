// The colours of the kit's labels and text views, taken from the palette in force: a widget keeps
// which palette colour it shows, not the colour itself, and takes the colour again when the
// theme changes and before every paint.
#pragma once

#include "widgets/kit_theme.h"

#include <QColor>
#include <QPalette>

#include <functional>

class QWidget;

namespace tarnwick {

// A colour of the palette, named by its accessor (`&AppPalette::textMuted`).
using PaletteInk = QColor (AppPalette::*)() const;

// A colour made from the palette (a state's colour), asked again at every change of theme.
using InkOf = std::function<QColor(const AppPalette& theme)>;

// The colour of `role` in the palette in force.
[[nodiscard]] QColor kitInk(InkRole role);
// Gives `widget`'s text (its WindowText) the colour `role` of the palette in force,
// again whenever the theme changes and at every paint. Called again, the new role replaces the
// old one.
void followInk(QWidget* widget, InkRole role);
void followInk(QWidget* widget, PaletteInk ink);
void followInk(QWidget* widget, InkOf ink);
// Sets colours of `widget`'s palette from the palette in force, the same way: `fill` is called
// with the widget's palette and the palette in force now, after every change of theme and before
// every paint. Called again, the new `fill` replaces the old one.
using PaletteFill = std::function<void(QPalette& colours, const AppPalette& theme)>;
void followPalette(QWidget* widget, PaletteFill fill);

} // namespace tarnwick
