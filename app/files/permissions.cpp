/*
 * Converts permission text to mode bits, one read-write-execute triple at a time, and mode bits to
 * octal text. The first character, the file's type, is skipped unchecked.
 */
#include "permissions.h"

namespace tarnwick {

std::optional<uint32_t> parsePermissions(const QString& text)
{
    if (text.size() != 10)
        return std::nullopt;
    static constexpr uint32_t kSpecial[] = {04000, 02000, 01000};
    uint32_t mode = 0;
    for (int i = 0; i < 3; ++i) {
        // 6, 3, 0 for owner, group, others: "-rwsr-xr-x" adds up 04700, 050 and 05 to 04755.
        const int shift = 6 - 3 * i;
        const QChar r = text[1 + 3 * i];
        const QChar w = text[2 + 3 * i];
        const QChar x = text[3 + 3 * i];
        if (r == u'r')
            mode |= 4u << shift;
        else if (r != u'-')
            return std::nullopt;
        if (w == u'w')
            mode |= 2u << shift;
        else if (w != u'-')
            return std::nullopt;
        // Lower case means the special bit with execute, upper case without: an owner's "rwS" is
        // 04600.
        if (x == u'x')
            mode |= 1u << shift;
        else if (x == u's' || x == u't')
            mode |= (1u << shift) | kSpecial[i];
        else if (x == u'S' || x == u'T')
            mode |= kSpecial[i];
        else if (x != u'-')
            return std::nullopt;
    }
    return mode;
}

QString octalText(uint32_t mode)
{
    return QStringLiteral("%1").arg(mode, 3, 8, QLatin1Char('0'));
}

} // namespace tarnwick
