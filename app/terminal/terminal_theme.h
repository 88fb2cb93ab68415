// The colours a terminal is drawn in, taken from the theme in force, and how a cell's colour
// (default, one of 256 indexed colours, or RGB) becomes a QColor.
#pragma once

#include "terminal/terminal_cell.h"

#include <QColor>

#include <array>

namespace tarnwick {

class AppPalette;

struct TerminalTheme {
    QColor cursor;
    QColor selection;
    QColor foreground;
    QColor background;
    std::array<QColor, 16> ansi; // black … white, then bright black … bright white
    QColor searchHitBackground;
    QColor currentSearchHitBackground;
    QColor searchHitForeground;

    // Colour `index` of the 256: 0-15 from the theme, 16-231 the 6×6×6 cube, 232-255 greys.
    [[nodiscard]] QColor indexed(int index) const;
    // A cell colour; `foreground` picks which default applies.
    [[nodiscard]] QColor resolve(TerminalColor color, bool foreground) const;
    friend bool operator==(const TerminalTheme&, const TerminalTheme&) = default;
};

// The terminal colours of `palette`, one theme token each.
[[nodiscard]] TerminalTheme terminalThemeOf(const AppPalette& palette);

} // namespace tarnwick
