// Small view pieces shared by the remote files views: plain-text labels in a palette colour,
// dividers and the icons of the pane.
#pragma once

#include "theme/app_icons.h"
#include "widgets/kit_ink.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace tarnwick {

namespace files_icons {
inline constexpr AppIcon close {0xE1B2};
inline constexpr AppIcon find {0xE151};
inline constexpr AppIcon upload {0xE19E};
inline constexpr AppIcon folder {0xE247};
inline constexpr AppIcon add {0xE13D};
inline constexpr AppIcon alert {0xE077};
inline constexpr AppIcon terminal {0xE20A};
inline constexpr AppIcon history {0xE1F5};
inline constexpr AppIcon check {0xE06C};
inline constexpr AppIcon up {0xE070};
inline constexpr AppIcon down {0xE06D};
inline constexpr AppIcon cloud {0xE088};
} // namespace files_icons

// A one-line or wrapping label that shows outside text as plain text, in the palette colour
// `ink` of the theme in force.
QLabel* plainLabel(
    const QString& text, const QFont& font, PaletteInk ink, QWidget* parent = nullptr);
// Gives `widget`'s text (WindowText and Text) the palette colour `ink` of the theme in force,
// again at every change of theme.
void setInk(QWidget* widget, PaletteInk ink);
void setInk(QWidget* widget, InkOf ink);
QLabel* plainLabel(const QString& text, const QFont& font, InkOf ink, QWidget* parent = nullptr);
// A 1-pixel line in the palette's border colour.
QWidget* divider(Qt::Orientation orientation, QWidget* parent = nullptr);

} // namespace tarnwick
