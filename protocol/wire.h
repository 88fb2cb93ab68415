// The wire codec shared by the app and the backend: little-endian numbers, length-prefixed
// texts and lists, presence-flagged options, records as their fields in order, enums as their
// 32-bit index. No headers, tags or padding anywhere.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarnwick::wire {

// A payload that ended early, a count that cannot fit, an enum index out of range.
class RangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text that is not valid UTF-8.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raw bytes, kept apart from texts (a `bytes` payload is not checked for UTF-8).
using Bytes = std::vector<uint8_t>;

[[nodiscard]] bool isValidUtf8(std::string_view text);

// Writes into a growable buffer. The buffer is allocated and grown through `Grow`, so the app
// can write straight into memory the backend owns; the backend grows its own with realloc.
class Writer {
public:
    // Grows `buffer` from `oldCapacity` to `newCapacity` (and frees it at capacity 0).
    using Grow = uint8_t* (*)(uint8_t* buffer, int32_t oldCapacity, int32_t newCapacity);

    explicit Writer(Grow grow, int32_t initialCapacity = 8);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void u8(uint8_t v) { put(&v, 1); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void u16(uint16_t v) { putLe(v); }
    void u32(uint32_t v) { putLe(v); }
    void i32(int32_t v) { putLe(static_cast<uint32_t>(v)); }
    void i64(int64_t v) { putLe(static_cast<uint64_t>(v)); }
    void u64(uint64_t v) { putLe(v); }
    void f64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        putLe(bits);
    }
    void count(size_t n);
    void string(std::string_view text);
    void bytes(const uint8_t* data, size_t size);
    void raw(const uint8_t* data, size_t size) { put(data, size); }

    struct Buffer {
        uint8_t* data;
        int32_t capacity;
        int32_t length;
    };
    // Hands the buffer over; the writer forgets it.
    [[nodiscard]] Buffer release();
    [[nodiscard]] int32_t length() const { return m_length; }
    // Forgets what was written, keeping the buffer.
    void reset() { m_length = 0; }
    [[nodiscard]] const uint8_t* data() const { return m_data; }

private:
    template <class T>
    void putLe(T v)
    {
        uint8_t b[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i)
            b[i] = static_cast<uint8_t>(v >> (8 * i));
        put(b, sizeof(T));
    }
    void put(const void* data, size_t size);

    Grow m_grow;
    uint8_t* m_data = nullptr;
    int32_t m_capacity = 0;
    int32_t m_length = 0;
};

// Reads a payload in place. Every read checks the remaining length first.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_pos(data), m_end(data + size) {}

    uint8_t u8() { return *take(1); }
    bool boolean() { return u8() != 0; }
    uint16_t u16() { return getLe<uint16_t>(); }
    uint32_t u32() { return getLe<uint32_t>(); }
    int32_t i32() { return static_cast<int32_t>(getLe<uint32_t>()); }
    int64_t i64() { return static_cast<int64_t>(getLe<uint64_t>()); }
    uint64_t u64() { return getLe<uint64_t>(); }
    double f64()
    {
        uint64_t bits = getLe<uint64_t>();
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    // A count of items each at least `minItemSize` bytes long: checked against what remains
    // before anything is allocated.
    size_t count(size_t minItemSize = 0);
    std::string string();
    Bytes bytes();

    [[nodiscard]] size_t remaining() const { return static_cast<size_t>(m_end - m_pos); }

private:
    const uint8_t* take(size_t n);
    template <class T>
    T getLe()
    {
        const uint8_t* p = take(sizeof(T));
        T v = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            v |= static_cast<T>(p[i]) << (8 * i);
        return v;
    }

    const uint8_t* m_pos;
    const uint8_t* m_end;
};

// Codec<T>: write and read one value of T. Generated code adds records and enums.
template <class T, class Enable = void>
struct Codec;

// Every enum of the protocol declares its number of values with EnumTraits.
template <class E>
struct EnumTraits;

#define TW_WIRE_SCALAR(T, W, R, SIZE)                                                      \
    template <>                                                                            \
    struct Codec<T> {                                                                      \
        static constexpr size_t kMinSize = SIZE;                                           \
        static void write(Writer& w, T v) { w.W(v); }                                      \
        static T read(Reader& r) { return r.R(); }                                         \
    };
TW_WIRE_SCALAR(bool, boolean, boolean, 1)
TW_WIRE_SCALAR(uint16_t, u16, u16, 2)
TW_WIRE_SCALAR(uint32_t, u32, u32, 4)
TW_WIRE_SCALAR(int32_t, i32, i32, 4)
TW_WIRE_SCALAR(int64_t, i64, i64, 8)
TW_WIRE_SCALAR(uint64_t, u64, u64, 8)
TW_WIRE_SCALAR(double, f64, f64, 8)
#undef TW_WIRE_SCALAR

template <>
struct Codec<std::string> {
    static constexpr size_t kMinSize = 4;
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static std::string read(Reader& r) { return r.string(); }
};

template <>
struct Codec<Bytes> {
    static constexpr size_t kMinSize = 4;
    static void write(Writer& w, const Bytes& v) { w.bytes(v.data(), v.size()); }
    static Bytes read(Reader& r) { return r.bytes(); }
};

template <class T>
struct Codec<std::vector<T>, std::enable_if_t<!std::is_same_v<T, uint8_t>>> {
    static constexpr size_t kMinSize = 4;
    static void write(Writer& w, const std::vector<T>& v)
    {
        w.count(v.size());
        for (const auto& item : v)
            Codec<T>::write(w, item);
    }
    static std::vector<T> read(Reader& r)
    {
        const size_t n = r.count(Codec<T>::kMinSize);
        std::vector<T> out;
        out.reserve(n);
        for (size_t i = 0; i < n; ++i)
            out.push_back(Codec<T>::read(r));
        return out;
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static constexpr size_t kMinSize = 1;
    static void write(Writer& w, const std::optional<T>& v)
    {
        w.boolean(v.has_value());
        if (v)
            Codec<T>::write(w, *v);
    }
    static std::optional<T> read(Reader& r)
    {
        if (!r.boolean())
            return std::nullopt;
        return Codec<T>::read(r);
    }
};

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
    static constexpr size_t kMinSize = 4;
    static void write(Writer& w, E v) { w.i32(static_cast<int32_t>(v)); }
    static E read(Reader& r)
    {
        const int32_t index = r.i32();
        if (index < 0 || index >= EnumTraits<E>::kCount)
            throw RangeError("Value " + std::to_string(index) + " is not a valid index of " +
                             std::string(EnumTraits<E>::kName));
        return static_cast<E>(index);
    }
};

template <class T>
void write(Writer& w, const T& v)
{
    Codec<T>::write(w, v);
}

template <class T>
T read(Reader& r)
{
    return Codec<T>::read(r);
}

}  // namespace tarnwick::wire
