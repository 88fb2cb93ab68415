// The palette every screen reads: the 33 colours of the theme in force by role, plus colours,
// decorations and text styles derived from them so that a user theme looks consistent without
// the user picking every shade.
//
// Immutable: a change of theme makes a new palette (shared as std::shared_ptr<const AppPalette>).
// The nine colours that need a search or a blend are computed on first use and kept; the cheap
// ones are computed on each read. GUI thread only.
#pragma once

#include "theme/app_theme_spec.h"
#include "theme/box_style.h"

#include <QColor>
#include <QList>

#include <optional>

namespace tarnwick {

class AppPalette {
public:
    explicit AppPalette(AppThemeSpec theme);

    // The theme it wraps.
    [[nodiscard]] const AppThemeSpec& theme() const { return m_theme; }
    [[nodiscard]] bool isDark() const { return m_theme.isDark(); }

    // Theme colours.
    // Window background.
    [[nodiscard]] QColor background() const { return token(ThemeToken::background); }
    // Panel background.
    [[nodiscard]] QColor panel() const { return token(ThemeToken::panel); }
    // Selected item background; the quiet outline of cards and floating panels.
    [[nodiscard]] QColor raised() const { return token(ThemeToken::raised); }
    // Divider lines.
    [[nodiscard]] QColor border() const { return token(ThemeToken::border); }
    // Control borders.
    [[nodiscard]] QColor borderStrong() const { return token(ThemeToken::borderStrong); }
    // Body text.
    [[nodiscard]] QColor text() const { return token(ThemeToken::text); }
    // Secondary text.
    [[nodiscard]] QColor textSecondary() const { return token(ThemeToken::textSecondary); }
    // Hints and icons.
    [[nodiscard]] QColor textMuted() const { return token(ThemeToken::textMuted); }
    // Accent colour.
    [[nodiscard]] QColor accent() const { return token(ThemeToken::accent); }
    // Text on the accent colour.
    [[nodiscard]] QColor onAccent() const { return token(ThemeToken::onAccent); }
    // Success state.
    [[nodiscard]] QColor success() const { return token(ThemeToken::success); }
    // Warning state.
    [[nodiscard]] QColor warning() const { return token(ThemeToken::warning); }
    // Error state.
    [[nodiscard]] QColor danger() const { return token(ThemeToken::danger); }
    // Terminal background.
    [[nodiscard]] QColor terminal() const { return token(ThemeToken::termBackground); }
    // Any theme colour by token.
    [[nodiscard]] QColor token(ThemeToken t) const { return m_theme.color(t); }

    // Derived colours kept after first use.
    [[nodiscard]] QColor elevated() const; // fill of dialogs, menus and tooltips
    [[nodiscard]] QColor accentSurface() const; // accent tinted over panel
    [[nodiscard]] QColor successSurface() const; // success tinted over panel
    [[nodiscard]] QColor warningSurface() const; // warning tinted over panel
    [[nodiscard]] QColor dangerSurface() const; // danger tinted over panel
    [[nodiscard]] QColor accentText() const; // accent made readable on `elevated`
    [[nodiscard]] QColor warningText() const; // warning made readable on `elevated`
    [[nodiscard]] QColor dangerText() const; // danger made readable on `elevated`
    [[nodiscard]] QColor onDanger() const; // text on the danger colour

    // Derived colours computed on each read.
    [[nodiscard]] QColor field() const; // fill of input fields, highlighted menu entries
    [[nodiscard]] QColor hover() const; // fill of a hovered row or button
    [[nodiscard]] QColor control() const; // fill of outlined buttons and raised controls
    [[nodiscard]] QColor switchOff() const; // track of a switch that is off
    [[nodiscard]] QColor currentText() const; // text of the current (selected) row
    [[nodiscard]] QColor currentSurface() const; // fill of the current (selected) row
    [[nodiscard]] QColor terminalGutter() const; // fill around a terminal or remote desktop
    [[nodiscard]] QColor terminalBorder() const; // frame of terminals and the terminal preview

    // Decorations.
    [[nodiscard]] QList<BoxShadow> floatingShadow() const; // shadow of floating panels
    [[nodiscard]] BoxStyle outlined(qreal radius = 6) const; // 1 px raised outline, no fill
    [[nodiscard]] BoxStyle block(qreal radius = 6) const; // cards and groups of form rows
    [[nodiscard]] BoxStyle segmentThumb() const; // the selected segment of a segmented control
    [[nodiscard]] ButtonStyle lineButton() const; // transparent, borderStrong outline
    // The default button style (none) when on, `lineButton` when off.
    [[nodiscard]] std::optional<ButtonStyle> toggleStyle(bool on) const;
    // Monospace text: JetBrains Mono 12 px in textSecondary, with CJK fallbacks.
    [[nodiscard]] TextStyle mono() const;

    // `color` moved toward the text colour just far enough (in twentieths) to reach a contrast
    // of 4.5 on `on` (default `elevated`); the text colour when no step up to 19/20 reaches it.
    [[nodiscard]] QColor readable(
        const QColor& color, std::optional<QColor> on = std::nullopt) const;

private:
    // `color` at `alpha` composited onto panel.
    [[nodiscard]] QColor tint(const QColor& color, double alpha) const;
    [[nodiscard]] QColor textAt(double alpha) const;

    AppThemeSpec m_theme;
    mutable std::optional<QColor> m_elevated;
    mutable std::optional<QColor> m_accentSurface;
    mutable std::optional<QColor> m_successSurface;
    mutable std::optional<QColor> m_warningSurface;
    mutable std::optional<QColor> m_dangerSurface;
    mutable std::optional<QColor> m_accentText;
    mutable std::optional<QColor> m_warningText;
    mutable std::optional<QColor> m_dangerText;
    mutable std::optional<QColor> m_onDanger;
};

// The family list of interface text: the platform's interface font, then the CJK fallbacks.
[[nodiscard]] QStringList interfaceFontFamilies();
// The CJK fallback families of every text style, in order.
[[nodiscard]] QStringList cjkFallbackFamilies();

} // namespace tarnwick
