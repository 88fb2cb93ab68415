// Clipboard text as the remote desktop carries it: UTF-16 little-endian, ending in a NUL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core {

// Ill-formed UTF-8 becomes U+FFFD; the result ends with a 16-bit NUL.
std::vector<uint8_t> toClipboardUtf16(std::string_view utf8);

// Stops at the first NUL; unpaired surrogates become U+FFFD; an odd last byte is dropped.
std::string fromClipboardUtf16(const uint8_t* data, size_t size);

} // namespace tarnwick::core
