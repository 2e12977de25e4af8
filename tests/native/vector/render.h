// Renders an SVG document back into straight RGBA with librsvg and cairo,
// so the tracer's tests can compare a trace with the picture it came from.
#pragma once

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "vector/image.h"

namespace vector_test {

// The document drawn into a transparent width x height surface at scale 1;
// an empty image when librsvg refuses the document.
inline vector::RgbaImage render_svg(const std::string& svg, uint32_t width, uint32_t height) {
    vector::RgbaImage out;
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (!handle) {
        g_clear_error(&error);
        return out;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, double(width), double(height)};
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    g_clear_error(&error);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (drawn) {
        out.width = width, out.height = height;
        out.pixels.resize(size_t(width) * height * 4);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                // ARGB32 is a native-endian premultiplied word.
                const uint32_t word = *reinterpret_cast<const uint32_t*>(data + size_t(y) * stride + x * 4);
                const uint32_t a = word >> 24;
                uint8_t* p = out.pixel(x, y);
                for (int c = 0; c < 3; ++c) {
                    const uint32_t v = (word >> (16 - 8 * c)) & 0xFF;
                    p[c] = uint8_t(a ? std::min<uint32_t>((v * 255 + a / 2) / a, 255) : 0);
                }
                p[3] = uint8_t(a);
            }
    }
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return out;
}

}  // namespace vector_test
