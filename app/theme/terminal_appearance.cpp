#include "terminal_appearance.h"

#include <algorithm>

namespace tarnwick {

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
    switch (shape) {
    case TerminalCursorShape::bar:
        return QStringLiteral("bar");
    case TerminalCursorShape::underline:
        return QStringLiteral("underline");
    case TerminalCursorShape::block:
        break;
    }
    return QStringLiteral("block");
}

TerminalCursorShape cursorShapeFromName(const QString& name)
{
    if (name == u"bar")
        return TerminalCursorShape::bar;
    if (name == u"underline")
        return TerminalCursorShape::underline;
    return TerminalCursorShape::block;
}

} // namespace tarnwick
