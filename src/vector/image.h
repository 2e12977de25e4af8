// A decoded picture as every part of the vector converter passes it around:
// 8-bit RGBA, rows top to bottom, alpha straight (not premultiplied).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vector {

struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes

    const uint8_t* pixel(uint32_t x, uint32_t y) const { return pixels.data() + (size_t(y) * width + x) * 4; }
    uint8_t* pixel(uint32_t x, uint32_t y) { return pixels.data() + (size_t(y) * width + x) * 4; }
};

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

}  // namespace vector
