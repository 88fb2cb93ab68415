#include "terminal_appearance.h"

#include "platform/enum_names.h"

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
    if (newSize)
        out.size = std::clamp(*newSize, kMinSize, kMaxSize);
    return out;
}

QString TerminalFont::effectiveFamily() const
{
    return family.isEmpty() ? QStringLiteral("JetBrains Mono") : family;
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
