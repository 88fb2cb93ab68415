// One character cell of a terminal grid and its attributes, shared by the screen model, the
// scroll-back store and the view.
#pragma once

#include <cstdint>

namespace tarnwick {

// A colour as the program asked for it: the theme's default, one of the 256 indexed colours
// (0-15 come from the theme), or a direct RGB value.
struct TerminalColor {
    enum Kind : uint32_t { defaultColor = 0, indexed = 1u << 24, rgb = 2u << 24 };
    uint32_t value = 0;

    [[nodiscard]] static constexpr TerminalColor ofIndex(int index)
    {
        return {indexed | uint32_t(index & 0xff)};
    }
    [[nodiscard]] static constexpr TerminalColor ofRgb(int r, int g, int b)
    {
        return {rgb | uint32_t((r & 0xff) << 16 | (g & 0xff) << 8 | (b & 0xff))};
    }
    [[nodiscard]] constexpr uint32_t kind() const { return value & 0xff000000u; }
    [[nodiscard]] constexpr bool isDefault() const { return value == 0; }
    [[nodiscard]] constexpr int index() const { return int(value & 0xff); }
    [[nodiscard]] constexpr uint32_t rgbValue() const { return value & 0xffffffu; }
    friend constexpr bool operator==(TerminalColor, TerminalColor) = default;
};

enum CellFlag : uint16_t {
    cellBold = 1 << 0,
    cellItalic = 1 << 1,
    cellUnderline = 1 << 2, // single
    cellDoubleUnderline = 1 << 3,
    cellCurlyUnderline = 1 << 4,
    cellStrike = 1 << 5,
    cellReverse = 1 << 6,
    cellBlink = 1 << 7,
    cellWide = 1 << 8, // the character takes this cell and the next
};
inline constexpr uint16_t kAnyUnderline = cellUnderline | cellDoubleUnderline | cellCurlyUnderline;

struct CellAttrs {
    TerminalColor fg;
    TerminalColor bg;
    uint16_t flags = 0;

    // True when a blank cell with these attributes shows nothing but the default background.
    [[nodiscard]] constexpr bool isPlainBlank() const
    {
        return bg.isDefault() && !(flags & (kAnyUnderline | cellStrike | cellReverse));
    }
    friend constexpr bool operator==(const CellAttrs&, const CellAttrs&) = default;
};

// The right half of a wide character carries this in place of a character.
inline constexpr char32_t kWideTail = 0xffffffffu;

struct Cell {
    char32_t ch = 0; // 0: never written (shown blank)
    CellAttrs attrs;

    [[nodiscard]] constexpr bool isBlank() const { return ch == 0 || ch == U' '; }
    friend constexpr bool operator==(const Cell&, const Cell&) = default;
};

} // namespace tarnwick
