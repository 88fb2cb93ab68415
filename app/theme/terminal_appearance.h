// The terminal's font and cursor settings as the theme controller keeps them. Terminal views
// read them from the controller.
#pragma once

#include "theme/box_style.h"

#include <QString>

#include <optional>

namespace tarnwick {

// The terminal font: an empty family means the built-in "JetBrains Mono".
struct TerminalFont {
    static constexpr double kDefaultSize = 13;
    static constexpr double kMinSize = 9;
    static constexpr double kMaxSize = 24;

    QString family;
    double size = kDefaultSize;

    // A copy with the family and/or size replaced; the size is clamped to 9..24.
    [[nodiscard]] TerminalFont copyWith(
        std::optional<QString> newFamily, std::optional<double> newSize) const;
    // The family to draw with.
    [[nodiscard]] QString effectiveFamily() const;
    // The terminal's text: `size` pixels, line height 1.3, the family to draw with, then
    // "JetBrains Mono" and the CJK fallbacks for characters the family lacks.
    [[nodiscard]] TextStyle textStyle() const;
    friend bool operator==(const TerminalFont&, const TerminalFont&) = default;
};

enum class TerminalCursorShape { block, bar, underline };

// "block", "bar" or "underline".
[[nodiscard]] QString cursorShapeName(TerminalCursorShape shape);
// The shape of that name; anything else is block.
[[nodiscard]] TerminalCursorShape cursorShapeFromName(const QString& name);

} // namespace tarnwick
