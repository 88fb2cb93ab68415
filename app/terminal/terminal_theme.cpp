/*
 * Builds a terminal's colours from the application palette and turns cell colours into drawable
 * ones. resolve() sends indexed colours through indexed(), which reads the theme's own fields, so
 * a palette change shows only once terminalThemeOf() has built a new theme.
 */
#include "terminal/terminal_theme.h"

#include "theme/app_palette.h"

namespace tarnwick {

QColor TerminalTheme::indexed(int index) const
{
    // Negative indexes clamp to entry 0.
    if (index < 16)
        return ansi[size_t(std::max(0, index))];
    if (index < 232) {
        static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
        const int i = index - 16;
        // Reads the offset as three base-6 digits, red first: index 110 gives 94, digits 2, 3, 4,
        // so (135, 175, 215).
        return QColor(kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]);
    }
    // Runs from 8 at index 232 to 238 at 255, where larger indexes clamp.
    const int grey = 8 + 10 * (std::min(index, 255) - 232);
    return QColor(grey, grey, grey);
}

QColor TerminalTheme::resolve(TerminalColor color, bool isForeground) const
{
    switch (color.kind()) {
    case TerminalColor::indexed:
        return indexed(color.index());
    case TerminalColor::rgb:
        return QColor::fromRgb(QRgb(0xff000000u | color.rgbValue()));
    default:
        return isForeground ? foreground : background;
    }
}

TerminalTheme terminalThemeOf(const AppPalette& palette)
{
    using T = ThemeToken;
    TerminalTheme theme;
    theme.cursor = palette.token(T::termCursor);
    theme.selection = palette.token(T::termSelection);
    theme.foreground = palette.token(T::termForeground);
    theme.background = palette.token(T::termBackground);
    // The order matters: indexed() uses the position as the colour number.
    const T tokens[16] = {T::termBlack, T::termRed, T::termGreen, T::termYellow, T::termBlue,
        T::termMagenta, T::termCyan, T::termWhite, T::termBrightBlack, T::termBrightRed,
        T::termBrightGreen, T::termBrightYellow, T::termBrightBlue, T::termBrightMagenta,
        T::termBrightCyan, T::termBrightWhite};
    for (size_t i = 0; i < 16; ++i)
        theme.ansi[i] = palette.token(tokens[i]);
    theme.searchHitBackground = palette.warningSurface();
    theme.currentSearchHitBackground = palette.token(T::warning);
    theme.searchHitForeground = palette.token(T::termBackground);
    return theme;
}

} // namespace tarnwick
