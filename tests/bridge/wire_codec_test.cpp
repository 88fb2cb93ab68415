/*
 * Checks the wire encoding byte by byte and then by round trips. Values pass through encode(),
 * which runs a Writer over a plain heap allocator, and decode(), which runs a Reader over the
 * resulting bytes. Fixed byte tables pin down the format itself, which round trips alone could not
 * do, since a writer and reader wrong in the same way would still agree. Malformed input must end
 * in RangeError when a count or index does not fit and in FormatError when the text is not valid
 * UTF-8. The last test covers the failure words carried in front of a message.
 */
#include "failure_kind.h"
#include "failure_words.h"
#include "protocol_types.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::protocol;
using wire::Bytes;

namespace {

// The Writer's allocation hook: capacity 0 gives the buffer back, anything else resizes it. A null
// buffer is fine for the first call, as realloc then allocates, and realloc keeps the bytes
// already written, so the old length is not needed.
uint8_t* heap(uint8_t* b, int32_t, int32_t cap)
{
    if (cap == 0) {
        std::free(b);
        return nullptr;
    }
    return static_cast<uint8_t*>(std::realloc(b, static_cast<size_t>(cap)));
}

// The bytes are copied out before the Writer goes out of scope, because its destructor frees the
// buffer.
template <class T> Bytes encode(const T& v)
{
    wire::Writer w(&heap);
    wire::write<T>(w, v);
    return Bytes(w.data(), w.data() + w.length());
}

// Does not check that the input was used up, so a test about trailing bytes can go through it too.
template <class T> T decode(const Bytes& b)
{
    wire::Reader r(b.data(), b.size());
    return wire::read<T>(r);
}

} // namespace

TEST(WireCodec, EncodesTheDocumentedForms)
{
    struct Case {
        const char* what;
        Bytes actual;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"empty text", encode(std::string()), {0, 0, 0, 0}},
        {"empty list", encode(std::vector<std::string>()), {0, 0, 0, 0}},
        {"absent option", encode(std::optional<std::string>()), {0}},
        {"present empty text", encode(std::optional<std::string>("")), {1, 0, 0, 0, 0}},
        {"u16 keeps its low bits", encode(static_cast<uint16_t>(70000)), {0x70, 0x11}},
        {"i32 little-endian", encode(int32_t {-2}), {0xfe, 0xff, 0xff, 0xff}},
        {"i64", encode(int64_t {0x0102030405060708}), {8, 7, 6, 5, 4, 3, 2, 1}},
        {"text is counted UTF-8", encode(std::string("é")), {2, 0, 0, 0, 0xc3, 0xa9}},
        {"enum is its index", encode(AuthMethod::credential), {3, 0, 0, 0}},
        {"list of u32", encode(std::vector<uint32_t> {1, 2}), {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
        {"record fields in order", encode(ActivityChange {5, 6}),
            {5, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
    // 70000 - 65536 = 4464 = 0x1170, which is where the bytes 0x70, 0x11 in the table come from.
    EXPECT_EQ(static_cast<uint16_t>(70000), 4464);
}

TEST(WireCodec, ReadsLeniently)
{
    EXPECT_TRUE(decode<bool>({2}));
    EXPECT_FALSE(decode<bool>({0}));
    // Bytes after a complete value are left for the caller (and ignored by replies).
    EXPECT_EQ(
        decode<std::vector<uint32_t>>({1, 0, 0, 0, 5, 0, 0, 0, 99, 99}), std::vector<uint32_t> {5});
    EXPECT_EQ(decode<uint64_t>({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), UINT64_MAX);
    EXPECT_DOUBLE_EQ(decode<double>(encode(3.25)), 3.25);
}

TEST(WireCodec, RejectsMalformedInput)
{
    struct Case {
        const char* what;
        std::function<void()> read;
        bool format; // FormatError rather than RangeError.
    };
    const std::vector<Case> cases = {
        {"short i64",
            [] {
                decode<int64_t>({1, 2, 3});
            },
            false},
        {"text longer than the payload",
            [] {
                decode<std::string>({9, 0, 0, 0, 'a'});
            },
            false},
        {"negative count",
            [] {
                decode<std::vector<int64_t>>({0xff, 0xff, 0xff, 0xff});
            },
            false},
        {"count beyond the bytes left",
            [] {
                // The count is 0x7fffffff with four bytes left. Reserving room for that many
                // 8-byte values before checking would ask for about 16 GiB.
                decode<std::vector<int64_t>>({0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0});
            },
            false},
        {"enum index past the end",
            [] {
                // AuthMethod::credential is encoded as 3 above, so 4 is the first index past it.
                decode<AuthMethod>({4, 0, 0, 0});
            },
            false},
        {"negative enum index",
            [] {
                decode<AuthMethod>({0xff, 0xff, 0xff, 0xff});
            },
            false},
        {"invalid UTF-8",
            [] {
                decode<std::string>({2, 0, 0, 0, 0xff, 0xfe});
            },
            true},
        {"overlong UTF-8",
            [] {
                // 0xc0 0xaf is '/' (0x2f) spelt in two bytes instead of one.
                decode<std::string>({2, 0, 0, 0, 0xc0, 0xaf});
            },
            true},
        {"UTF-16 surrogate",
            [] {
                // These three bytes spell U+D800, a lone surrogate half.
                decode<std::string>({3, 0, 0, 0, 0xed, 0xa0, 0x80});
            },
            true},
        {"truncated UTF-8",
            [] {
                // The count matches the single byte that follows, so the range is fine; it is the
                // text that stops after the lead byte of a three-byte character.
                decode<std::string>({1, 0, 0, 0, 0xe2});
            },
            true},
    };
    for (const auto& c : cases) {
        if (c.format)
            EXPECT_THROW(c.read(), wire::FormatError) << c.what;
        else
            EXPECT_THROW(c.read(), wire::RangeError) << c.what;
    }
    // The same bytes as a bytes payload are fine.
    EXPECT_EQ(decode<Bytes>({2, 0, 0, 0, 0xff, 0xfe}), (Bytes {0xff, 0xfe}));
}

TEST(WireCodec, RecordsRoundTrip)
{
    Server s;
    s.id = -7;
    s.name = "prod 数据库";
    s.group = "db";
    s.host = "10.0.0.1";
    s.port = 2222;
    s.username = "root";
    s.auth = AuthMethod::key;
    s.keyLabel = KeyLabel {"id_ed25519", KeySource::generated, 1700000000000};
    s.rdp = RdpOptions {"CORP", 0, 0, true, RdpClipboard::remoteToLocal, RdpAudio::remote};
    EXPECT_EQ(decode<Server>(encode(s)), s);

    McpEvent e;
    e.kind = McpEventKind::transfer;
    // Needs more than 32 bits, so a size cut short on the way would not compare equal.
    e.size = 1ull << 40;
    e.refusalKind = McpRefusalKind::lanNotAllowed;
    e.transferred = 99;
    EXPECT_EQ(decode<McpEvent>(encode(e)), e);
    e.transferred = 100;
    // Guards the comparison above: were operator== to ignore the fields, a decoded event would
    // also equal an empty one.
    EXPECT_NE(decode<McpEvent>(encode(e)), McpEvent {});
}

TEST(WireCodec, BufferGrowsByDoubling)
{
    // Static because the lambda must capture nothing to become a plain function pointer; cleared
    // because it then outlives a repeated run of the test.
    static std::vector<int32_t> capacities;
    capacities.clear();
    auto grow = [](uint8_t* b, int32_t, int32_t cap) -> uint8_t* {
        capacities.push_back(cap);
        return heap(b, 0, cap);
    };
    {
        wire::Writer w(+grow);
        w.u32(1);
        w.u32(2); // length 8 reaches the capacity: grows to 16
        // 8 bytes so far, 4 for the count and 26 letters make 38. Doubling 16 gives only 32, so
        // the needed size is taken instead.
        w.string("abcdefghijklmnopqrstuvwxyz"); // needs 38: grows to 38
        EXPECT_EQ(w.length(), 38);
    }
    // Checked after the block, since the closing 0 is the Writer's destructor returning the
    // buffer.
    EXPECT_EQ(capacities, (std::vector<int32_t> {8, 16, 38, 0}));
}

// A failure's words in both languages ride in front of its message, behind the mark of its kind
// when it has one, and come off whole; a mark cut short or garbled leaves the text as it came.
TEST(WireCodec, FailureWordsComeOffTheMessage)
{
    // The English words contain ":1:", which looks like the framing in the garbled samples below,
    // so they come off whole only when taken by their length.
    const FailureWords words {"端口 8080 已被占用", "Port 8080 is already in use\x1e:1:"};
    std::string sent = markedFailure(
        FailureKind::profileUnwritable, withFailureWords(words, "Port 8080 is already in use"));
    // The kind's mark is outermost and has to come off before the words can be found at the front.
    EXPECT_EQ(takeFailureKind(sent), FailureKind::profileUnwritable);
    EXPECT_EQ(takeFailureWords(sent), words);
    EXPECT_EQ(sent, "Port 8080 is already in use");
    std::string full = markedFailure(FailureKind::diskFull, withFailureWords(words, "full"));
    EXPECT_EQ(takeFailureKind(full), FailureKind::diskFull);
    EXPECT_EQ(takeFailureWords(full), words);
    EXPECT_EQ(full, "full");

    // 甲 is three bytes in UTF-8, so "3:甲" below is a proper first half with the second missing,
    // while "99:" promises more than there is.
    const std::string whole = withFailureWords({"甲", "a"}, "a");
    for (const std::string& garbled :
        {whole.substr(0, whole.size() - 2), std::string(kFailureWordsMark) + "99:x1:a",
            std::string(kFailureWordsMark) + "x:甲1:a", std::string(kFailureWordsMark) + "3:甲",
            std::string(kFailureWordsMark), std::string("plain text")}) {
        std::string text = garbled;
        EXPECT_EQ(takeFailureWords(text), std::nullopt) << garbled;
        EXPECT_EQ(text, garbled);
    }
}
