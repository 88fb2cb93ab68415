// Turns one desktop input into the flags and values of an RDP input event.
#pragma once

#include "protocol_types.h"

#include <cstdint>

namespace tarnwick::core {

struct PointerEvent {
    uint16_t flags = 0;
    uint16_t x = 0;
    uint16_t y = 0;
};

struct KeyEvent {
    uint16_t flags = 0;
    uint8_t code = 0;
};

// Mouse moves, buttons and wheel turns. The wheel's delta is signed and clamped to what one
// event can carry (-255..255); a delta of 0 gives no event (flags 0).
PointerEvent pointerEvent(const protocol::DesktopInput& input);

// A key of scan code set 1; `extended` adds the 0xE0 prefix flag.
KeyEvent keyEvent(const protocol::DesktopInput& input);

} // namespace tarnwick::core
