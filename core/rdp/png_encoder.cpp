/*
 * Builds a whole PNG file in memory. The pixels are first filtered into one raw buffer, zlib then
 * compresses that buffer in a single call, and the result is wrapped in chunks behind the file
 * signature. The helpers only append to the string they are given, so the order of the calls is
 * the order of the bytes in the file.
 */
#include "rdp/png_encoder.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace tarnwick::core {

namespace {

// Most significant byte first, as PNG wants its numbers: 258 is appended as 00 00 01 02.
void put32(std::string& out, uint32_t v)
{
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// One chunk: length, type, data, and the CRC of type and data.
void chunk(std::string& out, const char type[4], const std::string& data)
{
    put32(out, static_cast<uint32_t>(data.size()));
    // Taken after the length is written, so that the CRC leaves those four bytes out.
    const size_t start = out.size();
    out.append(type, 4);
    out += data;
    const auto crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data() + start),
        static_cast<uInt>(out.size() - start));
    put32(out, static_cast<uint32_t>(crc));
}

} // namespace

std::string encodePng(uint32_t width, uint32_t height, const uint8_t* pixels, size_t stride)
{
    if (width == 0 || height == 0 || !pixels || stride < size_t(width) * 4)
        throw std::invalid_argument("no picture to encode");
    // Each row: the "Sub" filter (a pixel minus the one to its left), which suits screens'
    // flat areas, then three bytes a pixel.
    const size_t rowBytes = size_t(width) * 3 + 1;
    std::vector<uint8_t> raw(rowBytes * height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = pixels + size_t(y) * stride;
        uint8_t* out = raw.data() + size_t(y) * rowBytes;
        *out++ = 1;
        // Starts at zero for each row, as the filter counts the pixel before the first as 0.
        // Differences wrap modulo 256: red values 200 and 190 are stored as 200 and 246.
        uint8_t left[3] = {0, 0, 0};
        for (uint32_t x = 0; x < width; ++x, in += 4) {
            for (int c = 0; c < 3; ++c) {
                *out++ = static_cast<uint8_t>(in[c] - left[c]);
                left[c] = in[c];
            }
        }
    }
    // compress2 takes this as the room available and overwrites it with the size used, hence the
    // resize afterwards.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, raw.data(),
            static_cast<uLong>(raw.size()), 6)
        != Z_OK)
        throw std::runtime_error("the picture could not be compressed");
    packed.resize(packedSize);

    std::string header;
    put32(header, width);
    put32(header, height);
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, filtered, plain.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return png;
}

} // namespace tarnwick::core
