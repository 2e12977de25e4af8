// The one formula for laying RGBA over white, shared by the JPEG encoder's
// rows and rgba_to_rgb_on_white.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vector {

// c' = floor((c*a + 255*(255-a)) / 255) for r, g, b; `rgb` holds 3 bytes
// per pixel.
inline void flatten_on_white(const uint8_t* rgba, size_t pixels, uint8_t* rgb) {
    for (size_t i = 0; i < pixels; ++i, rgba += 4, rgb += 3) {
        const uint32_t a = rgba[3], white = 255 * (255 - a);
        rgb[0] = uint8_t((rgba[0] * a + white) / 255);
        rgb[1] = uint8_t((rgba[1] * a + white) / 255);
        rgb[2] = uint8_t((rgba[2] * a + white) / 255);
    }
}

}  // namespace vector
