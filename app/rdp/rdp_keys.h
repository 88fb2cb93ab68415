// The keys a remote desktop receives, by physical position: Linux input (evdev) key codes to
// PC/AT scan code set 1 make codes. 104 keys; anything else is not sent.
#pragma once

#include <cstdint>
#include <optional>

namespace tarnwick {

struct RdpKey {
    uint16_t code = 0;
    bool extended = false; // Sent with the 0xE0 prefix.
    friend bool operator==(const RdpKey&, const RdpKey&) = default;
};

[[nodiscard]] std::optional<RdpKey> rdpKeyFor(uint32_t evdevCode);
// X11 and Wayland report evdev codes offset by 8 as the native scan code.
[[nodiscard]] inline std::optional<RdpKey> rdpKeyForNative(uint32_t nativeScanCode)
{
    if (nativeScanCode < 8)
        return std::nullopt;
    return rdpKeyFor(nativeScanCode - 8);
}

} // namespace tarnwick
