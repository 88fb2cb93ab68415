// PNG files from the desktop's pixels, for tools that want a picture of the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick::core {

// Encodes `width` × `height` pixels of 4 bytes each (red, green, blue, then a byte that is
// ignored: the desktop is opaque), `stride` bytes from one row to the next, as an 8-bit RGB PNG.
// Throws std::invalid_argument for an empty picture or a stride shorter than a row.
std::string encodePng(uint32_t width, uint32_t height, const uint8_t* pixels, size_t stride);

} // namespace tarnwick::core
