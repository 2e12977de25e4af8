// Build tool: renders the program's icon (an SVG) to the bundle's five icons,
// "32x32.png", "128x128.png", "128x128@2x.png", "icon.ico" and "icon.icns",
// in the output folder. The ICO and ICNS files hold PNG images, which both
// formats accept. Exits non-zero with a line on stderr when anything fails.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Cairo hands over the PNG in successive pieces. The closure is the Bytes pointer that render
// passes along, so the pieces add up there in order.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Draws the SVG fitted to a size × size square and appends the PNG to `png`. Existing contents are
// kept, so callers pass an empty vector. False means that drawing or encoding failed, and only a
// drawing failure prints a line here.
bool render(RsvgHandle* svg, int size, Bytes& png) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    RsvgRectangle viewport{0, 0, double(size), double(size)};
    GError* error = nullptr;
    bool drawn = rsvg_handle_render_document(svg, cr, &viewport, &error);
    if (!drawn) std::fprintf(stderr, "render_icons: %s\n", error ? error->message : "the SVG did not render");
    g_clear_error(&error);
    // Drawing ends before the pixels are encoded. The surface has its own reference and outlives
    // the context until it is destroyed below.
    cairo_destroy(cr);
    bool written = drawn && cairo_surface_write_to_png_stream(surface, append, &png) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

// Low byte first, as ICO wants: put_le(out, 32, 2) appends 0x20, 0x00.
void put_le(Bytes& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back((value >> (8 * i)) & 0xff);
}

// Four bytes, high byte first, as ICNS wants: 264 becomes 00 00 01 08.
void put_be(Bytes& out, uint32_t value) {
    for (int i = 3; i >= 0; --i) out.push_back((value >> (8 * i)) & 0xff);
}

struct Image {
    int size;
    Bytes png;
};

Bytes ico(const std::vector<Image>& images) {
    Bytes out;
    put_le(out, 0, 2);
    put_le(out, 1, 2);  // an icon
    put_le(out, uint32_t(images.size()), 2);
    // Offsets count from the start of the file, past the 6-byte header and one 16-byte entry per
    // image. With three images the first PNG starts at 6 + 48 = 54. The PNGs must then follow in
    // the same order as their entries.
    uint32_t offset = 6 + 16 * uint32_t(images.size());
    for (const auto& image : images) {
        out.push_back(image.size >= 256 ? 0 : image.size);  // 0 means 256
        out.push_back(image.size >= 256 ? 0 : image.size);
        // The palette colour count, zero for an image without a palette, then a reserved byte.
        out.push_back(0);
        out.push_back(0);
        put_le(out, 1, 2);   // planes
        put_le(out, 32, 2);  // bits per pixel
        put_le(out, uint32_t(image.png.size()), 4);
        put_le(out, offset, 4);
        offset += uint32_t(image.png.size());
    }
    for (const auto& image : images) out.insert(out.end(), image.png.begin(), image.png.end());
    return out;
}

// Each type must be exactly four characters, since it is copied without padding or a check. The
// PNG pointers are borrowed and must stay valid during the call.
Bytes icns(const std::vector<std::pair<std::string, const Bytes*>>& entries) {
    Bytes body;
    for (const auto& [type, png] : entries) {
        body.insert(body.end(), type.begin(), type.end());
        // An ICNS length includes its own 8-byte header, so a 100-byte PNG is recorded as 108. The
        // file header below follows the same rule.
        put_be(body, uint32_t(png->size() + 8));
        body.insert(body.end(), png->begin(), png->end());
    }
    Bytes out{'i', 'c', 'n', 's'};
    put_be(out, uint32_t(body.size() + 8));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool write(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open is reported here too, because writing to an unopened stream leaves it in a
    // failed state.
    if (!file) std::fprintf(stderr, "render_icons: cannot write %s\n", path.c_str());
    return bool(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_icons ICON.svg OUTPUT-FOLDER\n");
        return 2;
    }
    GError* error = nullptr;
    RsvgHandle* svg = rsvg_handle_new_from_file(argv[1], &error);
    if (!svg) {
        std::fprintf(stderr, "render_icons: %s\n", error ? error->message : "cannot read the SVG");
        return 1;
    }
    std::vector<Image> images{{32, {}}, {128, {}}, {256, {}}};
    for (auto& image : images)
        if (!render(svg, image.size, image.png)) return 1;
    g_object_unref(svg);
    const std::string out = argv[2];
    bool ok = write(out + "/32x32.png", images[0].png) && write(out + "/128x128.png", images[1].png) &&
              write(out + "/128x128@2x.png", images[2].png) && write(out + "/icon.ico", ico(images)) &&
              write(out + "/icon.icns", icns({{"icp5", &images[0].png}, {"ic07", &images[1].png}, {"ic08", &images[2].png}}));
    return ok ? 0 : 1;
}
