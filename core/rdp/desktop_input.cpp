/*
 * Translates one protocol input into the flag word and values of an RDP pointer or keyboard event.
 * Both functions read only the input they are given and keep no state, so they can be called in
 * any order. The caller must choose by the input's kind: pointerEvent leaves the flags at 0 for a
 * key, and keyEvent does not look at the kind.
 */
#include "rdp/desktop_input.h"

#include <algorithm>

namespace tarnwick::core {

namespace {

// Pointer and keyboard flags of the RDP input PDUs.
constexpr uint16_t kPtrMove = 0x0800;
constexpr uint16_t kPtrDown = 0x8000;
constexpr uint16_t kPtrButton1 = 0x1000;
constexpr uint16_t kPtrButton2 = 0x2000;
constexpr uint16_t kPtrButton3 = 0x4000;
constexpr uint16_t kPtrWheel = 0x0200;
constexpr uint16_t kPtrHorizontalWheel = 0x0400;
constexpr uint16_t kWheelRotationMask = 0x01FF; // 9-bit two's complement, sign bit 0x100.
constexpr uint16_t kKbdExtended = 0x0100;
constexpr uint16_t kKbdRelease = 0x8000;

} // namespace

PointerEvent pointerEvent(const protocol::DesktopInput& input)
{
    using protocol::DesktopInputKind;
    PointerEvent e {0, input.x, input.y};
    switch (input.kind) {
    case DesktopInputKind::mouseMove:
        e.flags = kPtrMove;
        break;
    case DesktopInputKind::mouseButton:
        switch (input.button) {
        case protocol::DesktopButton::left:
            e.flags = kPtrButton1;
            break;
        case protocol::DesktopButton::right:
            e.flags = kPtrButton2;
            break;
        case protocol::DesktopButton::middle:
            e.flags = kPtrButton3;
            break;
        }
        // A release is the button flag without kPtrDown: left down is 0x9000, left up 0x1000.
        if (input.down)
            e.flags |= kPtrDown;
        break;
    case DesktopInputKind::wheel: {
        const int delta = std::clamp<int>(static_cast<int16_t>(input.delta), -255, 255);
        if (delta == 0)
            break;
        // A delta of -120 is 0xFF88 in 16 bits; the mask leaves 0x188, and the vertical flag makes
        // it 0x388. Unmasked, the high bits would set button flags as well.
        e.flags = static_cast<uint16_t>((input.horizontal ? kPtrHorizontalWheel : kPtrWheel)
            | (static_cast<uint16_t>(delta) & kWheelRotationMask));
        break;
    }
    case DesktopInputKind::key:
        break;
    }
    return e;
}

KeyEvent keyEvent(const protocol::DesktopInput& input)
{
    KeyEvent e;
    // The prefix is cut off here and survives only as a flag: 0xE04B gives code 0x4B with
    // kKbdExtended.
    e.code = static_cast<uint8_t>(input.scancode & 0xFF);
    e.flags = input.down ? 0 : kKbdRelease;
    // A scan code written with its prefix (0xE0nn) counts as extended too.
    if (input.extended || (input.scancode & 0xFF00) == 0xE000)
        e.flags |= kKbdExtended;
    return e;
}

} // namespace tarnwick::core
