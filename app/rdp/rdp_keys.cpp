#include "rdp/rdp_keys.h"

namespace tarnwick {

std::optional<RdpKey> rdpKeyFor(uint32_t evdev)
{
    // Escape (1) through keypad decimal (83) share their numbers with set 1; then the ISO key
    // beside the left Shift, F11 and F12.
    if (evdev >= 1 && evdev <= 83)
        return RdpKey {uint16_t(evdev), false};
    switch (evdev) {
    case 86:
        return RdpKey {0x56, false};
    case 87:
        return RdpKey {0x57, false};
    case 88:
        return RdpKey {0x58, false};
    case 96:
        return RdpKey {0x1C, true}; // Keypad Enter
    case 97:
        return RdpKey {0x1D, true}; // Right Control
    case 98:
        return RdpKey {0x35, true}; // Keypad divide
    case 99:
        return RdpKey {0x37, true}; // Print Screen
    case 100:
        return RdpKey {0x38, true}; // Right Alt
    case 102:
        return RdpKey {0x47, true}; // Home
    case 103:
        return RdpKey {0x48, true}; // Up
    case 104:
        return RdpKey {0x49, true}; // Page Up
    case 105:
        return RdpKey {0x4B, true}; // Left
    case 106:
        return RdpKey {0x4D, true}; // Right
    case 107:
        return RdpKey {0x4F, true}; // End
    case 108:
        return RdpKey {0x50, true}; // Down
    case 109:
        return RdpKey {0x51, true}; // Page Down
    case 110:
        return RdpKey {0x52, true}; // Insert
    case 111:
        return RdpKey {0x53, true}; // Delete
    case 125:
        return RdpKey {0x5B, true}; // Left Meta
    case 126:
        return RdpKey {0x5C, true}; // Right Meta
    case 127:
        return RdpKey {0x5D, true}; // Context menu
    default:
        return std::nullopt;
    }
}

} // namespace tarnwick
