/*
 * Turns the terminal's font choice into a text style and maps cursor shapes to names and back. An
 * empty family stays stored as empty and is resolved to JetBrains Mono only when asked for.
 */
#include "terminal_appearance.h"

#include "platform/enum_names.h"
#include "theme/app_fonts.h"
#include "theme/app_palette.h"

#include <algorithm>

namespace tarnwick {
namespace {

constexpr EnumNames<TerminalCursorShape, 3> kShapeNames {
    u"TerminalCursorShape", {u"block", u"bar", u"underline"}};

} // namespace

TerminalFont TerminalFont::copyWith(
    std::optional<QString> newFamily, std::optional<double> newSize) const
{
    TerminalFont out = *this;
    if (newFamily)
        out.family = *newFamily;
    // Only a newly given size is clamped; a size carried over from this font is kept as it is.
    if (newSize)
        out.size = std::clamp(*newSize, kMinSize, kMaxSize);
    return out;
}

QString TerminalFont::effectiveFamily() const
{
    return family.isEmpty() ? QStringLiteral("JetBrains Mono") : family;
}

TextStyle TerminalFont::textStyle() const
{
    loadAppFonts();
    QFont font;
    QStringList families
        = QStringList {effectiveFamily(), QStringLiteral("JetBrains Mono")} + cjkFallbackFamilies();
    // With JetBrains Mono chosen, it would be listed twice; the first mention stays, which keeps
    // the order of preference.
    families.removeDuplicates();
    font.setFamilies(families);
    // Pixel sizes are whole numbers in QFont, so 13.5 becomes 14.
    font.setPixelSize(qRound(size));
    font.setStyleHint(QFont::Monospace);
    return TextStyle {font, QColor(), 1.3};
}

QString cursorShapeName(TerminalCursorShape shape)
{
    return kShapeNames.name(shape);
}

TerminalCursorShape cursorShapeFromName(const QString& name)
{
    return kShapeNames.fromName(name, TerminalCursorShape::block);
}

} // namespace tarnwick
