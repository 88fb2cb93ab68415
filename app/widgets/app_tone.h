// The five tones that colour everything reporting a state, and the three colours of each.
#pragma once

#include <QColor>

namespace tarnwick {

class AppPalette;

enum class AppTone { neutral, accent, success, warning, danger };

// Computed from the palette each time they are asked for.
struct AppToneColors {
    // The strong colour: icons and dots.
    [[nodiscard]] static QColor mark(AppTone tone, const AppPalette& palette);
    // The fill of tinted surfaces.
    [[nodiscard]] static QColor surface(AppTone tone, const AppPalette& palette);
    // Text and icons on the surface: the mark made readable on it (neutral: textSecondary).
    [[nodiscard]] static QColor ink(AppTone tone, const AppPalette& palette);
};

}  // namespace tarnwick
