/*
 * Converts clipboard text between UTF-8 and the byte form the remote desktop uses, one code point
 * at a time. Neither direction fails on bad input: what cannot be decoded is replaced and the
 * conversion goes on. Both conversions work on the bytes they are given and keep no state.
 */
#include "rdp/clipboard_text.h"

namespace tarnwick::core {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void putUtf16(std::vector<uint8_t>& out, char16_t unit)
{
    // Low byte first, whatever the byte order of the machine.
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
}

// Does not check `c`: callers replace surrogates beforehand. U+20AC takes the third branch and
// gives E2 82 AC.
void putUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reads one code point at `i`, advancing it; ill-formed sequences give U+FFFD.
char32_t nextUtf8(std::string_view s, size_t& i)
{
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80)
        return b;
    int extra = 0;
    char32_t c = 0;
    // The smallest code point that needs this length. It exposes overlong forms: C0 80 decodes to
    // 0, below 0x80, and is replaced.
    char32_t min = 0;
    if ((b & 0xE0) == 0xC0) {
        extra = 1, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, c = b & 0x07, min = 0x10000;
    } else {
        return kReplacement;
    }
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so it is read afresh next time: E2 41 gives U+FFFD
        // and then "A".
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            return kReplacement;
        c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return kReplacement;
    return c;
}

} // namespace

std::vector<uint8_t> toClipboardUtf16(std::string_view utf8)
{
    std::vector<uint8_t> out;
    out.reserve(utf8.size() * 2 + 2);
    for (size_t i = 0; i < utf8.size();) {
        const char32_t c = nextUtf8(utf8, i);
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            const char32_t v = c - 0x10000;
            putUtf16(out, static_cast<char16_t>(0xD800 + (v >> 10)));
            putUtf16(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            putUtf16(out, static_cast<char16_t>(c));
        }
    }
    putUtf16(out, 0);
    return out;
}

std::string fromClipboardUtf16(const uint8_t* data, size_t size)
{
    std::string out;
    const size_t units = size / 2;
    auto unitAt
        = [&](size_t k) { return static_cast<char16_t>(data[2 * k] | (data[2 * k + 1] << 8)); };
    for (size_t k = 0; k < units; ++k) {
        const char16_t u = unitAt(k);
        if (u == 0)
            break;
        // A high surrogate counts only with a low one right after it; otherwise it is replaced
        // alone and the next unit is read in its own right.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const char16_t low = unitAt(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                putUtf8(
                    out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
                ++k;
                continue;
            }
        }
        putUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    return out;
}

} // namespace tarnwick::core
