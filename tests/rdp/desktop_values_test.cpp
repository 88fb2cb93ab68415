// How desktop inputs, clipboard text and server certificates turn into what the protocol
// carries.
#include "rdp/clipboard_text.h"
#include "rdp/desktop_input.h"
#include "rdp/rdp_certificate.h"
#include "bridge/sink.h"
#include "wire.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::core;
using protocol::DesktopButton;
using protocol::DesktopInput;
using protocol::DesktopInputKind;

namespace {

// Checks the conversions on their own, with no server or session: inputs to flag words and scan
// codes, text to and from UTF-16, certificate text to a host key, and values to wire bytes. Most
// expected results are literals, so a changed flag, field order or byte order shows up as a
// mismatch.
DesktopInput wheel(int delta, bool horizontal = false)
{
    DesktopInput in;
    in.kind = DesktopInputKind::wheel;
    in.x = 10;
    in.y = 20;
    // Keeps the sign as a 16-bit pattern: -3 becomes 0xFFFD and -1000 becomes 0xFC18.
    in.delta = static_cast<uint16_t>(static_cast<int16_t>(delta));
    in.horizontal = horizontal;
    return in;
}

DesktopInput key(uint16_t scancode, bool extended, bool down)
{
    DesktopInput in;
    in.kind = DesktopInputKind::key;
    in.scancode = scancode;
    in.extended = extended;
    in.down = down;
    return in;
}

} // namespace

TEST(DesktopInputs, WheelDeltaTravelsAsNineBitTwosComplement)
{
    // The expected flags join the wheel's direction bit, 0x0200 or 0x0400, with the delta in the
    // low nine bits. For -3 that is 512 - 3 = 0x1FD, and for -255 it is 512 - 255 = 0x101. 300 is
    // clamped to 255, or 0xFF.
    struct Case {
        int delta;
        bool horizontal;
        uint16_t flags;
    } cases[] = {
        {120, false, 0x0200 | 120}, {-3, false, 0x0200 | 0x01FD}, {-255, false, 0x0200 | 0x0101},
        {-1000, false, 0x0200 | 0x0101}, // Clamped to what one event carries.
        {300, false, 0x0200 | 0x00FF}, {-3, true, 0x0400 | 0x01FD},
        {0, false, 0}, // Nothing to send.
    };
    for (const auto& c : cases) {
        const auto e = pointerEvent(wheel(c.delta, c.horizontal));
        EXPECT_EQ(e.flags, c.flags) << c.delta;
        // The position is filled in even for a delta of 0, where the flags are empty.
        EXPECT_EQ(e.x, 10);
        EXPECT_EQ(e.y, 20);
    }
    // On the wire the delta is its low 16 bits.
    wire::Writer w(&core::Sink<int>::heapGrow, 64);
    wire::write(w, wheel(-3));
    const wire::Bytes out(w.data(), w.data() + w.length());
    // kind(4) x(2) y(2) button(4) down(1), then the delta.
    ASSERT_GE(out.size(), 15u);
    // The fields before the delta take 4 + 2 + 2 + 4 + 1 = 13 bytes. 0xFFFD then follows with its
    // low byte first.
    EXPECT_EQ(out[13], 0xFD);
    EXPECT_EQ(out[14], 0xFF);
}

TEST(DesktopInputs, ButtonsAndMoves)
{
    DesktopInput in;
    in.kind = DesktopInputKind::mouseButton;
    in.x = 5;
    in.y = 6;
    in.button = DesktopButton::left;
    in.down = true;
    // Each button has its own bit, and 0x8000 is added only while it is pressed; a release is the
    // button bit alone.
    EXPECT_EQ(pointerEvent(in).flags, 0x1000 | 0x8000);
    in.down = false;
    EXPECT_EQ(pointerEvent(in).flags, 0x1000);
    in.button = DesktopButton::right;
    EXPECT_EQ(pointerEvent(in).flags, 0x2000);
    in.button = DesktopButton::middle;
    in.down = true;
    EXPECT_EQ(pointerEvent(in).flags, 0x4000 | 0x8000);
    in.kind = DesktopInputKind::mouseMove;
    // The input still says middle button and down from the step before, and a move must ignore
    // both.
    EXPECT_EQ(pointerEvent(in).flags, 0x0800);
}

TEST(DesktopInputs, KeysCarryTheExtendedPrefix)
{
    // The up arrow being pressed, not a key going up. For keys 0x8000 marks the release, the
    // opposite of mouse buttons, and 0x0100 marks an extended key.
    const auto up = keyEvent(key(72, true, true));
    EXPECT_EQ(up.code, 72);
    EXPECT_EQ(up.flags, 0x0100);
    const auto escapeUp = keyEvent(key(1, false, false));
    EXPECT_EQ(escapeUp.code, 1);
    EXPECT_EQ(escapeUp.flags, 0x8000);
    // A scan code written with its 0xE0 prefix counts as extended.
    const auto rightCtrl = keyEvent(key(0xE01D, false, true));
    EXPECT_EQ(rightCtrl.code, 0x1D);
    EXPECT_EQ(rightCtrl.flags, 0x0100);
}

TEST(ClipboardText, RoundTripsThroughUtf16)
{
    for (const std::string text :
        {"", "hello", "line\r\nnext", "中文 text", "emoji \xF0\x9F\x98\x80"}) {
        const auto utf16 = toClipboardUtf16(text);
        // Even an empty text yields the two zero bytes of the terminator.
        ASSERT_GE(utf16.size(), 2u);
        EXPECT_EQ(utf16[utf16.size() - 1], 0);
        EXPECT_EQ(utf16[utf16.size() - 2], 0);
        // The size passed in includes the terminator, which must not appear in the result. The
        // emoji lies outside the 16-bit range, so it also checks a surrogate pair.
        EXPECT_EQ(fromClipboardUtf16(utf16.data(), utf16.size()), text);
    }
    const auto ab = toClipboardUtf16("AB");
    EXPECT_EQ(ab, (std::vector<uint8_t> {'A', 0, 'B', 0, 0, 0}));
}

TEST(ClipboardText, IllFormedInputBecomesReplacementCharacters)
{
    // The literal is split because b is a hex digit and would otherwise join the \xFF escape. The
    // 8 bytes are four units: a, the replacement character, b and the terminator.
    EXPECT_EQ(fromClipboardUtf16(toClipboardUtf16("a\xFF"
                                                  "b")
                                     .data(),
                  8),
        "a\xEF\xBF\xBD"
        "b");
    // 0xD800 with its low byte first, a high surrogate with no low one after it. Only that unit is
    // replaced, and the x is kept.
    const uint8_t loneSurrogate[] = {0x00, 0xD8, 'x', 0};
    EXPECT_EQ(fromClipboardUtf16(loneSurrogate, sizeof loneSurrogate), "\xEF\xBF\xBDx");
    const uint8_t noTerminator[] = {'h', 0, 'i', 0, 'z'}; // Odd last byte dropped.
    EXPECT_EQ(fromClipboardUtf16(noTerminator, sizeof noTerminator), "hi");
}

// A self-signed certificate; its SHA-256 fingerprint as `openssl x509 -fingerprint -sha256`
// prints it.
constexpr const char* kCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBgjCCASmgAwIBAgIUda6cz0qIyI/k+7prRH8fsi4FqPswCgYIKoZIzj0EAwIw
FzEVMBMGA1UEAwwMZGVza3RvcC50ZXN0MB4XDTI2MTIxNjA0MTIzMFoXDTM2MTIx
MzA0MTIzMFowFzEVMBMGA1UEAwwMZGVza3RvcC50ZXN0MFkwEwYHKoZIzj0CAQYI
KoZIzj0DAQcDQgAEXHQmWZPO7ELfsmSrOZZTgGmlkjbOBF3TEfwMrJwmj7TvVt9x
OMyml00R915xairbVbdYbFkMEF+bNAUOapYIH6NTMFEwHQYDVR0OBBYEFGh88CnZ
8Mj1uYS8n3RYbYl2gsZGMB8GA1UdIwQYMBaAFGh88CnZ8Mj1uYS8n3RYbYl2gsZG
MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDRwAwRAIgeTaYu02qGGobLJZ6
1fT9xrC6bx0fgic8oGuLR7VGtw8CIE8IJWu1InxPxTcCSmPrD9WExM8IHuPYngnu
pJqbnlXX
-----END CERTIFICATE-----
)";
constexpr const char* kFingerprint = "16:16:A9:D7:87:50:1D:7F:45:F0:42:1F:3D:9F:A4:CC:4C:17:4B:86:"
                                     "85:32:B6:05:D0:3C:0F:1E:35:2C:28:6C";

TEST(ServerCertificate, BecomesAnX509HostKey)
{
    // Text before the certificate and a second copy after it are both dropped: the key text must
    // equal exactly one block.
    const auto key = certificateHostKey(std::string("junk before\n") + kCertificate + kCertificate);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->algorithm, "x509-cert");
    EXPECT_EQ(key->fingerprint, kFingerprint);
    EXPECT_EQ(key->keyText, kCertificate);

    // No certificate at all and a block whose body cannot be decoded both give an empty result,
    // not an exception.
    EXPECT_FALSE(certificateHostKey("no certificate here"));
    EXPECT_FALSE(
        certificateHostKey("-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n"));
}

TEST(DesktopEvents, FramePixelsTravelRowByRowInRgbaOrder)
{
    protocol::DesktopEvent frame;
    frame.kind = protocol::DesktopEventKind::frame;
    frame.x = 3;
    frame.y = 4;
    frame.width = 2;
    frame.height = 1;
    frame.pixels = {0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF}; // Red, then blue.
    wire::Writer w(&core::Sink<int>::heapGrow, 64);
    wire::write(w, frame);
    const wire::Bytes out(w.data(), w.data() + w.length());
    // kind, four u16, then the pixel count and the eight bytes, then two absent texts.
    const wire::Bytes expected = {
        1, 0, 0, 0, 3, 0, 4, 0, 2, 0, 1, 0, 8, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
    // Numbers go low byte first, so the pixel count 8 is 8, 0, 0, 0. Each absent text is a single
    // 0, which makes 26 bytes in all.
    EXPECT_EQ(out, expected);
    wire::Reader r(out.data(), out.size());
    // Reading the bytes back must give an equal event, with the absent texts still absent.
    EXPECT_EQ(wire::read<protocol::DesktopEvent>(r), frame);
}
