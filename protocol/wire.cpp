/*
 * Encodes values into a growing byte buffer and decodes them from a payload, with texts and byte
 * strings preceded by their length. Writer appends through put and gives the finished buffer away
 * with release. Reader moves forward through take, which checks the bounds before each step, and
 * count rejects lengths the payload cannot hold.
 */
#include "wire.h"

#include <algorithm>
#include <limits>

namespace tarnwick::wire {

bool isValidUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and its extra bytes must all be there: with 2 bytes left and extra = 2,
        // the sequence is cut short.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed.
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // For example, the bytes C0 80 decode to 0, below kMin[1] = 0x80, and are refused.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

Writer::Writer(Grow grow, int32_t initialCapacity) : m_grow(grow)
{
    // The one grow function does all memory work: a null buffer with old capacity 0 allocates, and
    // a new capacity of 0 frees.
    m_data = m_grow(nullptr, 0, initialCapacity);
    m_capacity = initialCapacity;
}

Writer::~Writer()
{
    if (m_data)
        m_grow(m_data, m_capacity, 0);
}

void Writer::put(const void* data, size_t size)
{
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size == 0)
        return;
    const int64_t needed = int64_t(m_length) + int64_t(size);
    if (needed > std::numeric_limits<int32_t>::max())
        throw RangeError("Argument buffer larger than 2 GiB");
    // Doubling keeps repeated small writes cheap: at capacity 64, needing 70 grows to 128, while
    // needing 260 grows straight to 260. The cap at the int32 maximum cannot fall below needed,
    // which was checked above.
    if (needed >= m_capacity) {
        const int64_t grown = std::max<int64_t>(int64_t(m_capacity) * 2, needed);
        const auto newCapacity =
            static_cast<int32_t>(std::min<int64_t>(grown, std::numeric_limits<int32_t>::max()));
        m_data = m_grow(m_data, m_capacity, newCapacity);
        if (!m_data)
            throw std::bad_alloc();
        m_capacity = newCapacity;
    }
    std::memcpy(m_data + m_length, data, size);
    m_length = static_cast<int32_t>(needed);
}

void Writer::count(size_t n)
{
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw RangeError("List or text too long for the wire");
    u32(static_cast<uint32_t>(n));
}

void Writer::string(std::string_view text)
{
    count(text.size());
    put(text.data(), text.size());
}

void Writer::bytes(const uint8_t* data, size_t size)
{
    count(size);
    put(data, size);
}

Writer::Buffer Writer::release()
{
    Buffer b{m_data, m_capacity, m_length};
    // The caller now owns the buffer; clearing the pointer keeps the destructor from freeing it.
    m_data = nullptr;
    m_capacity = 0;
    m_length = 0;
    return b;
}

// Returns a pointer into the payload, not a copy. A failed check leaves the position where it was.
const uint8_t* Reader::take(size_t n)
{
    if (remaining() < n)
        throw RangeError("Payload ended early: needed " + std::to_string(n) + " more bytes, " +
                         std::to_string(remaining()) + " left");
    const uint8_t* p = m_pos;
    m_pos += n;
    return p;
}

size_t Reader::count(size_t minItemSize)
{
    const int32_t n = i32();
    if (n < 0)
        throw RangeError("Negative count " + std::to_string(n));
    // Dividing avoids the overflow that multiplying could cause. With 79 bytes left and items of
    // at least 8, 79 / 8 = 9, so a count of 10 is refused before a caller reserves room for it. A
    // minItemSize of 0 skips the check.
    if (minItemSize > 0 && static_cast<size_t>(n) > remaining() / minItemSize)
        throw RangeError("Count " + std::to_string(n) + " does not fit the " +
                         std::to_string(remaining()) + " bytes that remain");
    return static_cast<size_t>(n);
}

std::string Reader::string()
{
    const size_t n = count(1);
    const uint8_t* p = take(n);
    std::string s(reinterpret_cast<const char*>(p), n);
    if (!isValidUtf8(s))
        throw FormatError("Text is not valid UTF-8");
    return s;
}

Bytes Reader::bytes()
{
    const size_t n = count(1);
    const uint8_t* p = take(n);
    return Bytes(p, p + n);
}

}  // namespace tarnwick::wire
