// The 33 named colours of a theme: 13 for the interface, 20 for the terminal.
//
// The order of `ThemeToken` is fixed: it is the order in which a theme file is read and written,
// the order of the theme editor's rows and of every loop over all tokens.
#pragma once

#include <QString>

#include <array>

namespace tarnwick {

// The two groups of colours; a section's name is also its object key in a theme file.
enum class ThemeSection { colors, terminal };

enum class ThemeToken {
    background, // window background
    panel, // panel background
    raised, // selected item background; the quiet 1 px border of cards and floating panels
    border, // divider lines
    borderStrong, // control borders
    text, // body text
    textSecondary, // secondary text
    textMuted, // hints and icons
    accent, // accent colour
    onAccent, // text on the accent colour
    success, // success state
    warning, // warning state
    danger, // error state
    termBackground, // terminal background
    termForeground, // terminal text
    termCursor, // terminal cursor
    termSelection, // terminal selection
    termBlack, // ANSI colours 0-7
    termRed,
    termGreen,
    termYellow,
    termBlue,
    termMagenta,
    termCyan,
    termWhite,
    termBrightBlack, // ANSI colours 8-15
    termBrightRed,
    termBrightGreen,
    termBrightYellow,
    termBrightBlue,
    termBrightMagenta,
    termBrightCyan,
    termBrightWhite,
};

inline constexpr int kThemeTokenCount = 33;
inline constexpr int kThemeSectionCount = 2;

// Every token in order, for loops.
[[nodiscard]] const std::array<ThemeToken, kThemeTokenCount>& allThemeTokens();
[[nodiscard]] ThemeSection themeTokenSection(ThemeToken token);
// The token's key inside its section of a theme file ("borderStrong", "brightBlack").
[[nodiscard]] QString themeTokenKey(ThemeToken token);
// The value's own name ("termBrightBlack").
[[nodiscard]] QString themeTokenName(ThemeToken token);
// The localised name shown by the theme editor and in contrast warnings, in the language in force.
[[nodiscard]] QString themeTokenLabel(ThemeToken token);
// "colors" or "terminal".
[[nodiscard]] QString themeSectionName(ThemeSection section);

// Diagnostic forms: "ThemeToken.background", "ThemeSection.terminal".
[[nodiscard]] QString toDebugString(ThemeToken token);
[[nodiscard]] QString toDebugString(ThemeSection section);

} // namespace tarnwick
