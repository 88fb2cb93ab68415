/*
 * Converts colours to hex text and back. Parsing turns each digit into a number before joining
 * digits into channels; formatting writes one rounded byte per channel. Alpha stands last, unlike
 * in Qt's own #AARRGGBB form, so QColor's parser and name() cannot replace these functions.
 */
#include "hex_color.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {
namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Channel 0..1 to 0..255, rounded half away from zero and clamped.
int toByte(double channel)
{
    return std::clamp(static_cast<int>(std::lround(channel * 255.0)), 0, 255);
}

void appendPair(QString& out, int value)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    out += QChar(kDigits[value >> 4]);
    out += QChar(kDigits[value & 15]);
}

} // namespace

std::optional<QColor> parseHexColor(const QString& text)
{
    const QString t = text.trimmed();
    const qsizetype digits = t.size() - 1;
    // The empty test has to come before t[0] is read. The length test also keeps the loop below
    // within the eight slots of values.
    if (t.isEmpty() || t[0] != u'#' || (digits != 3 && digits != 6 && digits != 8))
        return std::nullopt;
    int values[8] = {};
    for (qsizetype i = 0; i < digits; ++i) {
        values[i] = hexDigit(t[i + 1]);
        if (values[i] < 0)
            return std::nullopt;
    }
    // Multiplying by 17 doubles the digit: 8 becomes 8 * 16 + 8 = 136, and F becomes 255.
    if (digits == 3)
        return QColor(values[0] * 17, values[1] * 17, values[2] * 17);
    auto pair = [&](int i) { return values[2 * i] * 16 + values[2 * i + 1]; };
    return QColor(pair(0), pair(1), pair(2), digits == 8 ? pair(3) : 255);
}

QString formatHexColor(const QColor& color)
{
    QString out(QStringLiteral("#"));
    appendPair(out, toByte(color.redF()));
    appendPair(out, toByte(color.greenF()));
    appendPair(out, toByte(color.blueF()));
    if (color.alphaF() < 1.0)
        appendPair(out, toByte(color.alphaF()));
    return out;
}

} // namespace tarnwick
