/*
 * Reads, writes and renders SVG documents. read_svg_bytes yields the document's text, unzipped for
 * svgz, and the two writers put such text back as plain or gzip-compressed files.
 * render_svg_to_raster joins the steps: it picks an encoder, reads the document, has
 * render_svg_document draw it through librsvg and cairo into an RgbaImage, and only then opens the
 * output and encodes. Cairo's premultiplied words are turned into straight RGBA once, after the
 * last tile. Errors travel as results whose sentences name the failed step.
 */
#include "vector/svg.h"

#include <cairo.h>
#include <fcntl.h>
#include <librsvg/rsvg.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "vector/codecs.h"
#include "vector/flatten.h"

G_DEFINE_AUTOPTR_CLEANUP_FUNC(RsvgHandle, g_object_unref)

namespace vector {
namespace {

constexpr double kDpi = 96;
// cairo refuses image surfaces larger than this on either side.
constexpr uint32_t kCairoMaxSide = 32767;

std::string os_error(int code) { return std::strerror(code); }

// Reads the whole file; the error is the system's text.
shell::Result<std::string> read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return shell::fail(os_error(errno));
    std::string bytes;
    struct stat info {};
    // Only a hint that saves regrowth; the loop still reads to end of file, so a size that is
    // wrong or changes does not matter.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) bytes.reserve(size_t(info.st_size));
    char chunk[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // errno is saved first because close may overwrite it.
            int error = errno;
            ::close(fd);
            return shell::fail(os_error(error));
        }
        if (got == 0) break;
        bytes.append(chunk, size_t(got));
    }
    ::close(fd);
    return bytes;
}

// Creates or truncates the file (0666 before the umask) and writes all
// bytes; a link at the path is not followed.
shell::Status write_file(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return shell::fail(os_error(errno));
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from the first byte not yet
    // written.
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            int error = errno;
            ::close(fd);
            return shell::fail(os_error(error));
        }
        done += size_t(put);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0) return shell::fail(os_error(errno));
    return shell::ok();
}

std::string zlib_error(const z_stream& stream, int code) {
    if (stream.msg) return stream.msg;
    const char* text = zError(code);
    return text && *text ? text : "zlib error " + std::to_string(code);
}

// The first gzip member of the file, to its end; bytes after it are ignored.
shell::Result<std::string> read_svgz(const std::string& path, size_t max_document) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return shell::fail("Failed to open SVGZ file " + path + ": " + os_error(errno));
    auto failure = [&](const std::string& error) {
        return shell::fail("Failed to decompress SVGZ file " + path + ": " + error);
    };
    z_stream stream{};
    // Adding 16 to the window bits makes zlib accept gzip data only, and check its header and
    // trailer.
    if (int rc = inflateInit2(&stream, 16 + MAX_WBITS); rc != Z_OK) {
        ::close(fd);
        return failure(zlib_error(stream, rc));
    }
    std::string out;
    unsigned char in[1 << 16];
    char buffer[1 << 16];
    std::string error;
    // A full output buffer may leave output pending inside zlib: drain it
    // before asking the file for more.
    bool need_input = true;
    for (;;) {
        if (stream.avail_in == 0 && need_input) {
            ssize_t got = ::read(fd, in, sizeof in);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = os_error(errno);
                break;
            }
            // End of file before the stream's end, so an empty or cut-off file is an error and no
            // partial document is returned.
            if (got == 0) {
                error = "unexpected end of file";
                break;
            }
            stream.next_in = in;
            stream.avail_in = uInt(got);
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR only means that no progress was possible this turn. It comes up when a full
        // buffer was the last of the output: the next call has nothing to give, leaves avail_out
        // above 0 and so lets the loop read the file again.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            error = rc == Z_MEM_ERROR ? "out of memory" : zlib_error(stream, rc);
            break;
        }
        out.append(buffer, sizeof buffer - stream.avail_out);
        // Checked after each piece of at most 64 KiB, so memory stays near the limit however far
        // the data would expand, and the last piece counts too.
        if (out.size() > max_document) {
            error = "the document is larger than " + std::to_string(max_document >> 20) + " MiB once decompressed";
            break;
        }
        if (rc == Z_STREAM_END) break;
        need_input = stream.avail_out != 0;
    }
    inflateEnd(&stream);
    ::close(fd);
    if (!error.empty()) return failure(error);
    return out;
}

// Picks the renderer's view of the document's size: width and height when
// both are absolute lengths, the viewBox for a percentage (a missing
// attribute counts as 100%); neither means the size is unknown.
double length_in_pixels(const RsvgLength& length) {
    // The absolute units go through 96 pixels to the inch: 25.4 mm, 72 pt and 6 pc each give 96. A
    // percentage needs a reference size, which document_size has, and gives 0 here.
    switch (length.unit) {
    case RSVG_UNIT_PX: return length.length;
    case RSVG_UNIT_IN: return length.length * kDpi;
    case RSVG_UNIT_CM: return length.length * kDpi / 2.54;
    case RSVG_UNIT_MM: return length.length * kDpi / 25.4;
    case RSVG_UNIT_PT: return length.length * kDpi / 72;
    case RSVG_UNIT_PC: return length.length * kDpi / 6;
    // The root has no font of its own: the medium size, and half of it.
    case RSVG_UNIT_EM: return length.length * 16;
    case RSVG_UNIT_EX: return length.length * 8;
    case RSVG_UNIT_PERCENT: break;
    }
    return 0;
}

struct DocumentSize {
    double width = 0, height = 0;
};

std::optional<DocumentSize> document_size(RsvgHandle* handle) {
    DocumentSize size;
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &size.width, &size.height)) return size;
    gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
    RsvgLength width{}, height{};
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width, &has_height, &height, &has_viewbox, &viewbox);
    if (!has_width) width = {1.0, RSVG_UNIT_PERCENT};
    if (!has_height) height = {1.0, RSVG_UNIT_PERCENT};
    if (!has_viewbox) return std::nullopt;
    // librsvg gives percentages as fractions, 1.0 for 100%. With a 200 by 100 viewBox, width 50%
    // and no height, the size is 100 by 100.
    size.width = width.unit == RSVG_UNIT_PERCENT ? viewbox.width * width.length : length_in_pixels(width);
    size.height = height.unit == RSVG_UNIT_PERCENT ? viewbox.height * height.length : length_in_pixels(height);
    return size;
}

// Half away from zero, at least 1; kept as a double so absurd sizes still
// print whole in the too-large sentence.
double pixel_side(double length) {
    if (!std::isfinite(length)) return 1;
    return std::max(1.0, std::round(length));
}

std::string whole_number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using ContextPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// cairo's ARGB32 (premultiplied, native-endian words) to straight RGBA bytes,
// in place; the rounding is cairo's own when it writes PNG.
void unpremultiply_to_rgba(uint8_t* data, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, data += 4) {
        uint32_t word;
        // The word is copied out whole before its four bytes are overwritten, which makes the
        // change in place work on either byte order.
        std::memcpy(&word, data, 4);
        const uint32_t a = word >> 24;
        uint32_t r = (word >> 16) & 0xFF, g = (word >> 8) & 0xFF, b = word & 0xFF;
        // Undoes the multiplication by alpha, rounded to nearest: red 64 at alpha 128 gives (64 *
        // 255 + 64) / 128 = 128. Alpha 255 needs no change, and alpha 0 would divide by zero.
        if (a != 0xFF && a != 0) {
            r = (r * 255 + a / 2) / a;
            g = (g * 255 + a / 2) / a;
            b = (b * 255 + a / 2) / a;
        }
        data[0] = uint8_t(r), data[1] = uint8_t(g), data[2] = uint8_t(b), data[3] = uint8_t(a);
    }
}

shell::Status encode_jpeg_92(const RgbaImage& image, FILE* out) { return codecs::encode_jpeg_on_white(image, 92, out); }

struct Encoder {
    const char* format;  // the lower-cased output format
    shell::Status (*encode)(const RgbaImage&, FILE*);
    const char* failure;  // the sentence before the codec's text
};

constexpr Encoder kEncoders[] = {
    {"png", codecs::encode_png, "Failed to encode PNG: "},
    {"jpg", encode_jpeg_92, "Failed to encode JPEG: "},
    {"jpeg", encode_jpeg_92, "Failed to encode JPEG: "},
    {"webp", codecs::encode_webp_lossless, "Failed to encode WebP: "},
};

}  // namespace

shell::Result<std::string> read_svg_bytes(const std::string& path, const std::string& extension, size_t max_document) {
    if (extension == "svgz") return read_svgz(path, max_document);
    auto bytes = read_file(path);
    if (!bytes) return shell::fail("Failed to read SVG file " + path + ": " + bytes.error());
    return bytes;
}

shell::Status write_svgz(const std::string& bytes, const std::string& output_path) {
    z_stream stream{};
    // windowBits 16 + 15 asks zlib for a gzip member with its default header:
    // no name, no comment, no extra field, modification time 0.
    if (int rc = deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY); rc != Z_OK)
        return shell::fail("Failed to compress SVG data: " + zlib_error(stream, rc));
    // The output grows as zlib fills it, so memory follows the compressed
    // size rather than zlib's worst-case bound.
    std::string out;
    size_t used = 0;
    auto make_room = [&] {
        // While zlib has room left it holds a pointer into out, so the string is resized only when
        // that room is used up, and next_out is set anew because the buffer may have moved. The
        // size goes from 65536 to 98304 to 147456 bytes.
        if (stream.avail_out != 0) return;
        if (used == out.size()) out.resize(std::max<size_t>(out.size() + out.size() / 2, 1u << 16));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        // A window is capped at 1 GiB to fit zlib's counter; if more room is left, the next call
        // hands out more of it without resizing.
        stream.avail_out = uInt(std::min<size_t>(out.size() - used, 1u << 30));
    };
    auto deflate_step = [&](int flush) {
        make_room();
        const uInt before = stream.avail_out;
        const int rc = deflate(&stream, flush);
        used += before - stream.avail_out;
        return rc;
    };
    // Fed in pieces so documents past 4 GiB still fit zlib's counters.
    for (size_t offset = 0; offset < bytes.size();) {
        const size_t piece = std::min<size_t>(bytes.size() - offset, 1u << 30);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
        stream.avail_in = uInt(piece);
        // deflate returns early when the output is full, so a piece is offered again until all of
        // it is taken.
        while (stream.avail_in > 0) {
            const int rc = deflate_step(Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                const std::string error = zlib_error(stream, rc);
                deflateEnd(&stream);
                return shell::fail("Failed to compress SVG data: " + error);
            }
        }
        offset += piece;
    }
    // Z_FINISH is repeated with fresh room until zlib reports the end. Empty input skips the loop
    // above and still gives a complete gzip member here.
    for (;;) {
        const int rc = deflate_step(Z_FINISH);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            const std::string error = zlib_error(stream, rc);
            deflateEnd(&stream);
            return shell::fail("Failed to finish SVGZ compression: " + error);
        }
    }
    deflateEnd(&stream);
    // Cuts off the unused room, which would otherwise land in the file as zero bytes.
    out.resize(used);
    if (auto written = write_file(output_path, out); !written)
        return shell::fail("Failed to write SVGZ file " + output_path + ": " + written.error());
    return shell::ok();
}

shell::Status write_plain_svg(const std::string& bytes, const std::string& output_path) {
    if (auto written = write_file(output_path, bytes); !written)
        return shell::fail("Failed to write SVG file " + output_path + ": " + written.error());
    return shell::ok();
}

shell::Result<RgbaImage> render_svg_document(const std::string& bytes, const std::string& base_file,
                                             const std::string& label) {
    auto parse_failure = [&](const std::string& error) {
        return shell::fail("Failed to parse SVG " + label + ": " + error);
    };
    // The renderer would unzip gzip on its own; only an input named svgz is
    // decompressed (by read_svg_bytes), so gzip bytes here are not a document.
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0x1F && uint8_t(bytes[1]) == 0x8B)
        return parse_failure("the data is gzip-compressed, not an SVG document");

    g_autoptr(RsvgHandle) handle = rsvg_handle_new_with_flags(RSVG_HANDLE_FLAGS_NONE);
    // librsvg needs the base file before it reads the document; with an empty base_file, relative
    // references have nothing to resolve against.
    if (!base_file.empty()) {
        g_autoptr(GFile) base = g_file_new_for_path(base_file.c_str());
        rsvg_handle_set_base_gfile(handle, base);
    }
    rsvg_handle_set_dpi(handle, kDpi);
    // The stream borrows bytes without a copy, so bytes must stay alive until the read below has
    // finished.
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(bytes.data(), gssize(bytes.size()), nullptr);
    g_autoptr(GError) error = nullptr;
    if (!rsvg_handle_read_stream_sync(handle, stream, nullptr, &error)) return parse_failure(error->message);

    auto size = document_size(handle);
    if (!size) return parse_failure("the document has neither a width and height nor a viewBox");
    const double width = pixel_side(size->width), height = pixel_side(size->height);
    // The product is compared as doubles before the casts, because a side too large for uint32_t
    // would not survive them. Since each side is at least 1, passing also bounds each side by the
    // limit.
    if (width * height > double(kMaxRenderPixels))
        return shell::fail("SVG output is too large (" + whole_number(width) + "x" + whole_number(height) +
                           "). Resize the SVG before converting.");

    RgbaImage image;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    try {
        // resize fills the buffer with zeros, which is the transparent background the drawing goes
        // onto.
        image.pixels.resize(size_t(image.width) * image.height * 4);
    } catch (const std::bad_alloc&) {
        return shell::fail("Failed to allocate SVG raster buffer");
    }

    // Tiles of at most cairo's side limit, each a window into the one buffer:
    // the same drawing shifted so the tile's corner is the origin.
    const RsvgRectangle viewport{0, 0, size->width, size->height};
    // The stride is a full image row, so a tile's rows land at their place in the shared buffer. A
    // width of 40000 gives tiles of 32767 and 7233 pixels.
    const int stride = int(image.width * 4);
    for (uint32_t y0 = 0; y0 < image.height; y0 += kCairoMaxSide) {
        for (uint32_t x0 = 0; x0 < image.width; x0 += kCairoMaxSide) {
            const uint32_t tile_width = std::min(kCairoMaxSide, image.width - x0);
            const uint32_t tile_height = std::min(kCairoMaxSide, image.height - y0);
            SurfacePtr surface(cairo_image_surface_create_for_data(image.pixel(x0, y0), CAIRO_FORMAT_ARGB32,
                                                                   int(tile_width), int(tile_height), stride),
                               cairo_surface_destroy);
            if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
                return shell::fail("Failed to allocate SVG raster buffer");
            ContextPtr cr(cairo_create(surface.get()), cairo_destroy);
            if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return shell::fail("Failed to allocate SVG raster buffer");
            cairo_translate(cr.get(), -double(x0), -double(y0));
            if (!rsvg_handle_render_document(handle, cr.get(), &viewport, &error)) return parse_failure(error->message);
            // Makes cairo finish its writes to the pixels before they are read as plain memory.
            cairo_surface_flush(surface.get());
        }
    }
    unpremultiply_to_rgba(image.pixels.data(), size_t(image.width) * image.height);
    return image;
}

shell::Status render_svg_to_raster(const std::string& input_path, const std::string& output_path,
                                   const std::string& format) {
    const Encoder* encoder = nullptr;
    for (const Encoder& row : kEncoders)
        if (format == row.format) encoder = &row;
    if (!encoder) return shell::fail("Unsupported raster format: " + format);
    const auto slash = input_path.rfind('/');
    const std::string extension = [&] {
        const auto dot = input_path.rfind('.');
        const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
        // A dot in a folder name does not count: "/a.b/name" has no extension and is read as plain
        // SVG.
        if (dot == std::string::npos || dot <= name_start) return std::string();  // ".svgz" is a bare name
        std::string ext = input_path.substr(dot + 1);
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        return ext;
    }();
    auto bytes = read_svg_bytes(input_path, extension);
    if (!bytes) return bytes.take_error();
    // Relative links resolve in the input's folder; a bare name has none.
    auto image = render_svg_document(bytes.value(), slash == std::string::npos ? std::string() : input_path, input_path);
    if (!image) return image.take_error();
    bytes.value() = std::string();

    // O_TRUNC empties an existing file, so this waits until the picture is ready; a document that
    // fails to parse or draw leaves the old output as it was.
    int fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return shell::fail("Failed to create output file " + output_path + ": " + os_error(errno));
    // From here fclose also closes fd; only when fdopen fails must fd be closed by hand.
    FILE* out = ::fdopen(fd, "wb");
    if (!out) {
        int error = errno;
        ::close(fd);
        return shell::fail("Failed to create output file " + output_path + ": " + os_error(error));
    }
    const shell::Status encoded = encoder->encode(image.value(), out);
    // fclose runs whether or not encoding worked, as it releases the file, and it writes out what
    // is still buffered, so a full disk may show only here. The encoder's own error takes
    // precedence.
    const bool closed = std::fclose(out) == 0;
    const int close_error = errno;
    if (!encoded) return shell::fail(encoder->failure + encoded.error());
    if (!closed) return shell::fail(encoder->failure + os_error(close_error));
    return shell::ok();
}

std::vector<uint8_t> rgba_to_rgb_on_white(const uint8_t* rgba, size_t length) {
    // length counts bytes: 10 bytes hold 2 whole pixels and give 6 bytes, and the 2 left over are
    // ignored.
    std::vector<uint8_t> rgb(length / 4 * 3);
    flatten_on_white(rgba, length / 4, rgb.data());
    return rgb;
}

}  // namespace vector
