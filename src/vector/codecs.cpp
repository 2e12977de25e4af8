/*
 * Turns PNG, JPEG and WebP files into straight 8-bit RGBA pictures and back, reads sizes from
 * headers alone, and rescales pictures. Reading by path picks a codec from the extension, opens
 * the file and hands the stream to that codec, which checks the size against the decode limit
 * before it allocates pixels. PNG and JPEG work runs in stages that must keep their order: start,
 * choose the output layout, then move rows. The reader or writer object carries the library handle
 * and the error text between stages and frees the handle on return. Encoders write to a stream
 * they do not close, and flush it before reporting success.
 */
#include "vector/codecs.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "vector/flatten.h"

// libpng and libjpeg report errors by longjmp. Each function that calls
// setjmp keeps only trivially destructible locals; buffers and handles live
// in the caller's frame, so the jump skips no destructor.

namespace vector::codecs {
namespace {

// Past this much RGBA a decode is refused instead of tried: a hostile
// header must not make us claim gigabytes.
constexpr uint64_t kMaxDecodeBytes = uint64_t(1) << 30;

// Unknown covers a missing extension as well as an unfamiliar one; callers turn it into the
// unsupported error before opening anything.
enum class Format { Png, Jpeg, Webp, Unknown };

// Only a dot inside the last path component, and not at its start, begins an extension. In
// "/a.b/c" the last dot is at 2 and the name starts at 5, so the result is Unknown; a file called
// just ".png" is Unknown too.
Format format_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= start) return Format::Unknown;
    std::string ext = path.substr(dot + 1);
    // Lowering ASCII letters by hand keeps the result independent of the process locale.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (ext == "png") return Format::Png;
    if (ext == "jpg" || ext == "jpeg") return Format::Jpeg;
    if (ext == "webp") return Format::Webp;
    return Format::Unknown;
}

shell::Error unsupported(const std::string& path) {
    return shell::fail("unsupported image format (by the extension of " + path + ")");
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The "e" in the mode asks for close-on-exec, so child processes do not inherit the descriptor.
// The error text is taken from errno at once, before another call can change it.
shell::Result<FilePtr> open_for_reading(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) return shell::fail(std::strerror(errno));
    return FilePtr(file);
}

shell::Error too_large(uint64_t width, uint64_t height) {
    return shell::fail("image is too large to decode (" + std::to_string(width) + "x" + std::to_string(height) + ")");
}

// The limit itself still passes: 16384 x 16384 x 4 is exactly 1 << 30. The arithmetic is 64-bit,
// and even two sides of 2^31 - 1 times 4 stay below 2^64, so the product cannot wrap for PNG
// sizes.
bool fits_decode_limit(uint64_t width, uint64_t height) { return width * height * 4 <= kMaxDecodeBytes; }

// ---- PNG ----

struct PngErrors {
    // Valid only while the function that called setjmp is still running, so each stage sets it
    // again before its own libpng calls.
    std::jmp_buf jump;
    std::string message;
};

// libpng requires its error handler not to return. The text is copied into the caller's object
// first, because the jump discards the library's frames; the stage's setjmp then returns 1 and the
// stage returns false.
[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    errors->message = message ? message : "PNG error";
    std::longjmp(errors->jump, 1);
}

// Without a handler of ours libpng would print its warnings to stderr.
void png_ignore_warning(png_structp, png_const_charp) {}

// Lives in the caller's frame, outside the stages that jump, so its destructor releases the libpng
// structs after success and failure alike. Its address must not change once png_start has run, as
// libpng keeps a pointer to errors.
struct PngReader {
    PngErrors errors;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// Reads everything up to the first pixel data, so size, colour type and tRNS can be queried
// afterwards. The stream must stand at the signature.
bool png_start(PngReader& reader, FILE* file) {
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader.errors, png_fail, png_ignore_warning);
    if (reader.png) reader.info = png_create_info_struct(reader.png);
    // One test covers both allocations: if the read struct failed, info was never created and is
    // still null.
    if (!reader.info) {
        reader.errors.message = "out of memory";
        return false;
    }
    if (setjmp(reader.errors.jump)) return false;
    // libpng stops at a million pixels a side by default; our own limit is
    // the decoded size.
    png_set_user_limits(reader.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_init_io(reader.png, file);
    png_read_info(reader.png, reader.info);
    return true;
}

// Every layout to 8-bit RGBA: palettes and low-depth grey expanded, tRNS to
// alpha, 16 bits scaled down, grey to RGB, opaque alpha added.
bool png_set_rgba8(PngReader& reader) {
    if (setjmp(reader.errors.jump)) return false;
    png_structp png = reader.png;
    png_infop info = reader.info;
    const int colour = png_get_color_type(png, info);
    // The transformations are only registered here; png_read_update_info below applies them to the
    // row layout, so they must all come before it.
    png_set_expand(png);
    png_set_scale_16(png);
    if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    // With a tRNS chunk the expansion already yields a fourth channel, so the filler is added only
    // where nothing else supplies alpha.
    if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Callers lay out rows at 4 bytes per pixel, so a 100 pixel wide picture must report 400
    // bytes. A longer row would be written past its place in the buffer. png_error jumps back to
    // the setjmp above.
    if (png_get_rowbytes(png, info) != size_t(png_get_image_width(png, info)) * 4)
        png_error(png, "unexpected row layout after conversion to RGBA");
    return true;
}

// Expects png_set_rgba8 to have succeeded and one pointer per row, each with room for width * 4
// bytes. png_read_image runs all the passes of an interlaced picture.
bool png_read_rows(PngReader& reader, png_bytepp rows) {
    if (setjmp(reader.errors.jump)) return false;
    png_read_image(reader.png, rows);
    // Reads on to the end chunk, so a file cut off after its last pixel still fails.
    png_read_end(reader.png, nullptr);
    return true;
}

// The signature and the IHDR chunk that must follow it: 24 bytes, where
// libpng's header read would go on through every chunk before the pixels.
shell::Result<ImageSize> png_size(FILE* file) {
    // Bytes 0-7 are the signature, 8-11 the chunk length, 12-15 the chunk type, 16-19 the width
    // and 20-23 the height.
    uint8_t head[24];
    const size_t got = std::fread(head, 1, sizeof head, file);
    if (std::ferror(file)) return shell::fail(std::strerror(errno));
    // The length is tested first because the signature check needs 8 bytes that were really read;
    // a shorter or empty file counts as not a PNG.
    if (got < 8 || png_sig_cmp(head, 0, 8) != 0) return shell::fail("Not a PNG file");
    if (got < sizeof head) return shell::fail("Read Error");
    if (std::memcmp(head + 12, "IHDR", 4) != 0) return shell::fail("Missing IHDR before IDAT");
    // PNG stores integers with the high byte first: 00 00 01 00 is 256.
    auto be32 = [&](int at) {
        return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3];
    };
    const uint32_t width = be32(16), height = be32(20);
    // PNG allows sides from 1 to 2^31 - 1.
    if (width == 0 || width > PNG_UINT_31_MAX) return shell::fail("Invalid image width in IHDR");
    if (height == 0 || height > PNG_UINT_31_MAX) return shell::fail("Invalid image height in IHDR");
    return ImageSize{width, height};
}

// The limit is checked between reading the header and sizing the buffer, so a huge claimed size
// costs no pixel memory. The RGBA conversion must be set up before any row is read.
shell::Result<RgbaImage> png_decode(FILE* file) {
    PngReader reader;
    if (!png_start(reader, file)) return shell::fail(reader.errors.message);
    RgbaImage image;
    image.width = png_get_image_width(reader.png, reader.info);
    image.height = png_get_image_height(reader.png, reader.info);
    if (!fits_decode_limit(image.width, image.height)) return too_large(image.width, image.height);
    if (!png_set_rgba8(reader)) return shell::fail(reader.errors.message);
    std::vector<png_bytep> rows(image.height);
    image.pixels.resize(size_t(image.width) * image.height * 4);
    // The pointers lead into image.pixels, which must not be resized again until the rows are
    // read.
    for (uint32_t y = 0; y < image.height; ++y) rows[y] = image.pixel(0, y);
    if (!png_read_rows(reader, rows.data())) return shell::fail(reader.errors.message);
    return image;
}

// One row at a time, so a picture whose first rows hold transparency is
// answered without reading on. Interlaced pictures are read whole: a pass
// leaves the later passes' pixels unset.
bool png_row_has_alpha(const png_byte* row, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x)
        if (row[x * 4 + 3] < 255) return true;
    return false;
}

// For non-interlaced pictures already set up by png_set_rgba8; row must hold width * 4 bytes. The
// loop ends at the first hit, so later rows are not decoded and damage in them goes unreported.
// The answer goes through found because the return value tells only whether reading worked.
bool png_scan_rows(PngReader& reader, png_bytep row, uint32_t height, bool& found) {
    if (setjmp(reader.errors.jump)) return false;
    const uint32_t width = png_get_image_width(reader.png, reader.info);
    for (uint32_t y = 0; y < height && !found; ++y) {
        png_read_row(reader.png, row, nullptr);
        found = png_row_has_alpha(row, width);
    }
    return true;
}

// The writing counterpart of PngReader, with the same ownership: it stays in the caller's frame
// and frees whatever was created.
struct PngWriter {
    PngErrors errors;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

// Both structs must exist already. The header goes out before the rows and the end chunk after
// them, as the format demands.
bool png_write_all(PngWriter& writer, const RgbaImage& image, FILE* out) {
    if (setjmp(writer.errors.jump)) return false;
    // A render within the pixel cap may be wider than libpng's default
    // million-pixel side limit.
    png_set_user_limits(writer.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_init_io(writer.png, out);
    // libpng's default zlib level and adaptive filtering.
    png_set_IHDR(writer.png, writer.info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer.png, writer.info);
    for (uint32_t y = 0; y < image.height; ++y) png_write_row(writer.png, image.pixel(0, y));
    png_write_end(writer.png, writer.info);
    return true;
}

// ---- JPEG ----

struct JpegErrors {
    jpeg_error_mgr manager;  // first, so the library's pointer is ours too
    std::jmp_buf jump;
    // format_message writes up to JMSG_LENGTH_MAX characters, so the buffer must not be smaller.
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which ends the process. The message is formatted before the
// jump, while the error's parameters are still in the manager.
[[noreturn]] void jpeg_fail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Takes the place of the default output, which prints to stderr. Warnings do not stop the
// decoding.
void jpeg_quiet(j_common_ptr) {}

// jpeg_std_error fills in the whole manager, so our two handlers must be set after it. This has to
// happen before the create call, which can already fail through error_exit.
JpegErrors* jpeg_errors_init(JpegErrors& errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_fail;
    errors.manager.output_message = jpeg_quiet;
    errors.message[0] = '\0';
    return &errors;
}

// created tells the destructor whether libjpeg has touched info. It is set just before the create
// call, so memory from a creation that failed halfway is released too.
struct JpegReader {
    JpegErrors errors;
    jpeg_decompress_struct info{};
    bool created = false;
    ~JpegReader() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

bool jpeg_start(JpegReader& reader, FILE* file) {
    reader.info.err = &jpeg_errors_init(reader.errors)->manager;
    if (setjmp(reader.errors.jump)) return false;
    reader.created = true;  // destroying a half-made struct is safe
    jpeg_create_decompress(&reader.info);
    jpeg_stdio_src(&reader.info, file);
    // TRUE makes a file that holds only tables and no picture an error.
    jpeg_read_header(&reader.info, TRUE);
    return true;
}

bool jpeg_begin_rgba(JpegReader& reader) {
    if (setjmp(reader.errors.jump)) return false;
    // libjpeg cannot convert CMYK or YCCK to RGB, so those come out as CMYK for cmyk_to_rgba;
    // other sources are asked for as RGBA with opaque alpha. The choice must fall after the header
    // is read and before decompression starts.
    const J_COLOR_SPACE source = reader.info.jpeg_color_space;
    reader.info.out_color_space = source == JCS_CMYK || source == JCS_YCCK ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&reader.info);
    return true;
}

// Rows are decoded into the picture's own buffer; CMYK comes in 4 bytes
// per pixel as well and is turned into RGB in place.
bool jpeg_read_rows(JpegReader& reader, RgbaImage& image) {
    if (setjmp(reader.errors.jump)) return false;
    // The library advances output_scanline itself, so it serves both as loop counter and as index
    // of the row to fill.
    while (reader.info.output_scanline < reader.info.output_height) {
        JSAMPROW row = image.pixel(0, reader.info.output_scanline);
        jpeg_read_scanlines(&reader.info, &row, 1);
    }
    jpeg_finish_decompress(&reader.info);
    return true;
}

// Adobe's writers store CMYK inverted (as libjpeg hands it over, 255 means
// no ink); others store it plainly.
void cmyk_to_rgba(RgbaImage& image, bool inverted) {
    uint8_t* p = image.pixels.data();
    for (size_t i = 0, n = size_t(image.width) * image.height; i < n; ++i, p += 4) {
        uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
        // From here on 255 means no ink in either variant. Plainly stored white, 0 0 0 0, becomes
        // four times 255 and ends as 255 255 255.
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        // Adding 127 rounds to the nearest value: c = 150 and k = 200 give 30127 / 255 = 118,
        // where plain division would give 117. All four inputs were read out above, so overwriting
        // the pixel is harmless.
        p[0] = uint8_t((c * k + 127) / 255);
        p[1] = uint8_t((m * k + 127) / 255);
        p[2] = uint8_t((y * k + 127) / 255);
        p[3] = 255;
    }
}

// Stops after the header; the destructor drops the decoder without any row having been decoded.
shell::Result<ImageSize> jpeg_size(FILE* file) {
    JpegReader reader;
    if (!jpeg_start(reader, file)) return shell::fail(reader.errors.message);
    return ImageSize{reader.info.image_width, reader.info.image_height};
}

shell::Result<RgbaImage> jpeg_decode(FILE* file) {
    JpegReader reader;
    if (!jpeg_start(reader, file)) return shell::fail(reader.errors.message);
    RgbaImage image;
    image.width = reader.info.image_width;
    image.height = reader.info.image_height;
    if (!fits_decode_limit(image.width, image.height)) return too_large(image.width, image.height);
    if (!jpeg_begin_rgba(reader)) return shell::fail(reader.errors.message);
    // jpeg_read_rows relies on this layout: the buffer is sized from the header's width and height
    // at 4 bytes per pixel.
    if (reader.info.output_width != image.width || reader.info.output_height != image.height ||
        reader.info.output_components != 4)
        return shell::fail("unexpected JPEG output layout");
    image.pixels.resize(size_t(image.width) * image.height * 4);
    if (!jpeg_read_rows(reader, image)) return shell::fail(reader.errors.message);
    // The presence of Adobe's marker decides whether the ink values are taken as inverted.
    if (reader.info.out_color_space == JCS_CMYK) cmyk_to_rgba(image, reader.info.saw_Adobe_marker);
    return image;
}

struct JpegWriter {
    JpegErrors errors;
    jpeg_compress_struct info{};
    bool created = false;
    ~JpegWriter() {
        if (created) jpeg_destroy_compress(&info);
    }
};

// rgb_row is scratch space of width * 3 bytes owned by the caller, so a jump out of here leaks
// nothing. It is reused for every row.
bool jpeg_write_all(JpegWriter& writer, const RgbaImage& image, int quality, uint8_t* rgb_row, FILE* out) {
    writer.info.err = &jpeg_errors_init(writer.errors)->manager;
    if (setjmp(writer.errors.jump)) return false;
    writer.created = true;
    jpeg_create_compress(&writer.info);
    jpeg_stdio_dest(&writer.info, out);
    writer.info.image_width = image.width;
    writer.info.image_height = image.height;
    writer.info.input_components = 3;
    writer.info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set before, and the quality, which
    // replaces the default tables, after.
    jpeg_set_defaults(&writer.info);
    // TRUE keeps the quantisation tables within the 8-bit range baseline JPEG allows, even at low
    // quality.
    jpeg_set_quality(&writer.info, quality, TRUE);
    jpeg_start_compress(&writer.info, TRUE);
    while (writer.info.next_scanline < writer.info.image_height) {
        flatten_on_white(image.pixel(0, writer.info.next_scanline), image.width, rgb_row);
        JSAMPROW row = rgb_row;
        jpeg_write_scanlines(&writer.info, &row, 1);
    }
    jpeg_finish_compress(&writer.info);
    return true;
}

// ---- WebP ----

const char* webp_status_text(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OK: return "no error";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED: return "decoding suspended";
    case VP8_STATUS_USER_ABORT: return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "truncated WebP data";
    }
    return "unknown WebP error";
}

// The encoder's own descriptions of its error codes.
std::string webp_encoding_text(WebPEncodingError error) {
    switch (error) {
    case VP8_ENC_OK: return "no error";
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "memory error allocating objects";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "memory error while flushing bits";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "a pointer parameter is NULL";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "configuration is invalid";
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return "picture has invalid width/height (at most " + std::to_string(WEBP_MAX_DIMENSION) + " pixels a side)";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "partition is bigger than 512k";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition is bigger than 16M";
    case VP8_ENC_ERROR_BAD_WRITE: return "error while flushing bytes";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "file is bigger than 4G";
    case VP8_ENC_ERROR_USER_ABORT: return "abort request by user";
    // Only marks the end of the enumeration, so it shares the text for unknown codes.
    case VP8_ENC_ERROR_LAST: break;
    }
    return "unknown WebP encoder error";
}

// Reads the file's start, more only while the header says it needs more.
shell::Result<ImageSize> webp_size(FILE* file) {
    std::vector<uint8_t> head;
    // The wanted size grows fourfold per round: 64, 256, 1024 bytes and so on, each read appending
    // to what is already there.
    size_t want = 64;
    for (;;) {
        const size_t had = head.size();
        head.resize(want);
        const size_t got = std::fread(head.data() + had, 1, want - had, file);
        // Shrinks back to the bytes really read, so the parser never sees the zero padding as file
        // content.
        head.resize(had + got);
        if (std::ferror(file)) return shell::fail(std::strerror(errno));
        WebPBitstreamFeatures features;
        const VP8StatusCode status = WebPGetFeatures(head.data(), head.size(), &features);
        if (status == VP8_STATUS_OK) return ImageSize{uint32_t(features.width), uint32_t(features.height)};
        // Fewer bytes than wanted means the file has ended and another round could not help. A
        // 100-byte file that needs more gets 64 bytes, then 36 of the next 192, and fails as
        // truncated since 100 < 256.
        if (status != VP8_STATUS_NOT_ENOUGH_DATA || head.size() < want) return shell::fail(webp_status_text(status));
        want *= 4;
    }
}

// Loads the whole compressed file first, because the decoder used here works on one block of
// memory. Size and animation are checked from the header before the pixel buffer is made.
shell::Result<RgbaImage> webp_decode(FILE* file) {
    std::vector<uint8_t> data;
    uint8_t chunk[1 << 16];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) data.insert(data.end(), chunk, chunk + got);
    if (std::ferror(file)) return shell::fail(std::strerror(errno));
    WebPBitstreamFeatures features;
    if (VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features); status != VP8_STATUS_OK)
        return shell::fail(webp_status_text(status));
    if (features.has_animation) return shell::fail("animated WebP is not supported here");
    RgbaImage image;
    image.width = uint32_t(features.width);
    image.height = uint32_t(features.height);
    if (!fits_decode_limit(image.width, image.height)) return too_large(image.width, image.height);
    image.pixels.resize(size_t(image.width) * image.height * 4);
    // The call returns null on failure without a status, hence the fixed text. It gets the
    // buffer's size and the row length, so it writes within them.
    if (!WebPDecodeRGBAInto(data.data(), data.size(), image.pixels.data(), image.pixels.size(), int(image.width) * 4))
        return shell::fail("invalid WebP bitstream");
    return image;
}

// Called by the encoder for each piece of output. Returning 0 on a short write makes WebPEncode
// stop with the bad-write error.
int webp_write_to_file(const uint8_t* data, size_t size, const WebPPicture* picture) {
    return std::fwrite(data, 1, size, static_cast<FILE*>(picture->custom_ptr)) == size;
}

// Frees the pixel memory libwebp attaches to the picture on every way out. It must be declared
// after the picture, so that it is destroyed first.
struct PictureGuard {
    WebPPicture* picture;
    ~PictureGuard() { WebPPictureFree(picture); }
};

// ---- scaling ----

// The taps of a triangle filter along one axis. Downscaling widens the
// filter by the factor so every source pixel contributes and nothing
// aliases; upscaling keeps the plain linear interpolation.
struct Taps {
    std::vector<uint32_t> first;   // first source index per output index
    std::vector<uint32_t> count;   // number of taps per output index
    std::vector<float> weights;    // `count` weights per output index, summing to 1
    size_t stride = 0;             // weights per output index in `weights`
};

// Halving 4 pixels to 2 gives support 2 and stride 5. Output 0 has its centre at 1.0, where the
// sources weigh 0.75, 0.75, 0.25 and 0; the last is trimmed and the rest are divided by 1.75,
// leaving 3 taps of about 0.43, 0.43 and 0.14. Both sizes must be at least 1.
Taps triangle_taps(uint32_t source, uint32_t target) {
    Taps taps;
    const double scale = double(target) / source;
    const double support = scale < 1 ? 1 / scale : 1;
    // The filter spans 2 * support source pixels, so this is always enough. From 10 to 4 pixels
    // the support is 2.5 and the stride 7, while at most 5 pixels weigh more than zero.
    taps.stride = size_t(std::ceil(support)) * 2 + 1;
    taps.first.resize(target);
    taps.count.resize(target);
    taps.weights.assign(size_t(target) * taps.stride, 0.0f);
    for (uint32_t i = 0; i < target; ++i) {
        // Pixels are matched by their middles, not their left edges, which keeps the picture from
        // shifting. Going from 2 to 4 pixels, output 1 has its centre at 0.75 and takes 0.75 of
        // source 0 and 0.25 of source 1.
        const double centre = (i + 0.5) / scale;
        // Clamped to the picture, so filters at the border simply have fewer taps.
        const int64_t lo = std::max<int64_t>(0, int64_t(std::floor(centre - support)));
        const int64_t hi = std::min<int64_t>(int64_t(source) - 1, int64_t(std::ceil(centre + support)));
        double total = 0;
        std::vector<double> w;
        for (int64_t s = lo; s <= hi; ++s) {
            const double weight = std::max(0.0, 1 - std::abs(s + 0.5 - centre) / support);
            w.push_back(weight);
            total += weight;
        }
        // Trim zero weights at the ends so the tap count fits the stride.
        size_t begin = 0, end = w.size();
        while (begin < end && w[begin] == 0) ++begin;
        while (end > begin && w[end - 1] == 0) --end;
        if (begin == end) {  // only at an edge of a one-pixel source
            taps.first[i] = uint32_t(std::clamp<int64_t>(int64_t(centre), 0, int64_t(source) - 1));
            taps.count[i] = 1;
            taps.weights[i * taps.stride] = 1;
            continue;
        }
        taps.first[i] = uint32_t(lo + int64_t(begin));
        taps.count[i] = uint32_t(std::min(end - begin, taps.stride));
        // Dividing by the total makes up for taps lost at the border; without it the edges would
        // come out darker and more transparent.
        for (size_t k = 0; k < taps.count[i]; ++k) taps.weights[i * taps.stride + k] = float(w[begin + k] / total);
    }
    return taps;
}

// libpng's and libjpeg's stdio writers report a short write themselves but
// leave the last buffered bytes to the stream: flushed and checked here.
shell::Status flushed(FILE* out) {
    // The stream's error flag stays set, so a write that failed earlier counts even if this flush
    // succeeds. errno may be 0 by then, and EIO stands in so the message is not one of success.
    if (std::fflush(out) != 0 || std::ferror(out)) return shell::fail(std::strerror(errno ? errno : EIO));
    return shell::ok();
}

}  // namespace

// The extension is judged before the file is opened, so an unsupported name gives that error even
// when the file does not exist.
shell::Result<ImageSize> read_size(const std::string& path) {
    const Format format = format_of(path);
    if (format == Format::Unknown) return unsupported(path);
    auto file = open_for_reading(path);
    if (!file) return file.take_error();
    switch (format) {
    case Format::Png: return png_size(file.value().get());
    case Format::Jpeg: return jpeg_size(file.value().get());
    case Format::Webp: return webp_size(file.value().get());
    case Format::Unknown: break;
    }
    return unsupported(path);
}

shell::Result<RgbaImage> decode(const std::string& path) {
    const Format format = format_of(path);
    if (format == Format::Unknown) return unsupported(path);
    auto file = open_for_reading(path);
    if (!file) return file.take_error();
    // The pixel and row vectors can still fail to allocate below the decode limit. Unwinding runs
    // the reader's destructor, and the caller gets an ordinary error.
    try {
        switch (format) {
        case Format::Png: return png_decode(file.value().get());
        case Format::Jpeg: return jpeg_decode(file.value().get());
        case Format::Webp: return webp_decode(file.value().get());
        case Format::Unknown: break;
        }
    } catch (const std::bad_alloc&) {
        return shell::fail("out of memory");
    }
    return unsupported(path);
}

// Filters in two steps, across each needed source row and then down over those results, so the
// cost per output pixel grows with the sum of the two filter lengths, not their product.
RgbaImage scale_bilinear(const RgbaImage& image, uint32_t width, uint32_t height) {
    width = std::max<uint32_t>(1, width);
    height = std::max<uint32_t>(1, height);
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t(width) * height * 4);
    // triangle_taps divides by the source size, so an empty source is answered here with a fully
    // transparent picture.
    if (image.width == 0 || image.height == 0) return out;

    const Taps across = triangle_taps(image.width, width);
    const Taps down = triangle_taps(image.height, height);
    // Colours are averaged premultiplied, so transparent pixels lend no
    // colour to their neighbours. Source rows are filtered across once each
    // and kept in a ring as long as a later output row still needs them.
    const size_t ring_size = down.stride;
    std::vector<float> ring(ring_size * width * 4);
    // -1 matches no source row and marks a slot as unfilled.
    std::vector<int64_t> ring_row(ring_size, -1);
    // Source row sy lives in slot sy % ring_size. With 5 slots rows 3 and 8 share one, but an
    // output row needs at most 5 neighbouring rows, so it never needs both. The first row needed
    // does not move back as y grows, so a replaced row is not asked for again.
    auto across_row = [&](uint32_t sy) -> const float* {
        float* row = ring.data() + (sy % ring_size) * width * 4;
        if (ring_row[sy % ring_size] == sy) return row;
        ring_row[sy % ring_size] = sy;
        for (uint32_t x = 0; x < width; ++x) {
            float r = 0, g = 0, b = 0, a = 0;
            const float* w = across.weights.data() + x * across.stride;
            const uint8_t* p = image.pixel(across.first[x], sy);
            for (uint32_t k = 0; k < across.count[x]; ++k, p += 4) {
                // The weight is multiplied by alpha, so a pixel with alpha 0 adds nothing to any
                // sum, whatever colour it stores.
                const float wa = w[k] * p[3];
                r += wa * p[0], g += wa * p[1], b += wa * p[2], a += wa;
            }
            row[x * 4] = r, row[x * 4 + 1] = g, row[x * 4 + 2] = b, row[x * 4 + 3] = a;
        }
        return row;
    };
    std::vector<float> sum(size_t(width) * 4);
    for (uint32_t y = 0; y < height; ++y) {
        // The sums belong to one output row and must start from zero for each.
        std::fill(sum.begin(), sum.end(), 0.0f);
        const float* w = down.weights.data() + y * down.stride;
        for (uint32_t k = 0; k < down.count[y]; ++k) {
            const float* row = across_row(down.first[y] + k);
            for (size_t i = 0; i < sum.size(); ++i) sum[i] += w[k] * row[i];
        }
        uint8_t* o = out.pixel(0, y);
        for (uint32_t x = 0; x < width; ++x, o += 4) {
            const float a = sum[x * 4 + 3];
            if (a < 0.5f) continue;  // rounds to alpha 0: stays transparent black
            // Dividing by the summed alpha undoes the premultiplication. Opaque red and a
            // transparent pixel at weight 0.5 each give r = 32512.5 and a = 127.5, so red stays
            // 255 and alpha rounds to 128. The clamp catches floating-point sums slightly over the
            // range.
            for (int c = 0; c < 3; ++c) o[c] = uint8_t(std::clamp(std::lround(sum[x * 4 + c] / a), 0l, 255l));
            o[3] = uint8_t(std::clamp(std::lround(a), 0l, 255l));
        }
    }
    return out;
}

shell::Status save_png(const RgbaImage& image, const std::string& path) {
    // O_NOFOLLOW concerns only the last path component: a link there makes the open fail, while
    // links among the directories above are still followed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return shell::fail(std::strerror(errno));
    FILE* out = ::fdopen(fd, "wb");
    if (!out) {
        // Saved because close may change errno. Until fdopen succeeds the descriptor is ours to
        // close; afterwards fclose does it.
        const int error = errno;
        ::close(fd);
        return shell::fail(std::strerror(error));
    }
    shell::Status encoded = encode_png(image, out);
    // Closed whether or not encoding worked, and checked because some write errors show up only at
    // this point. An encoding error takes precedence, being the earlier cause.
    const bool closed = std::fclose(out) == 0;
    const int close_error = errno;
    if (!encoded) return encoded;
    if (!closed) return shell::fail(std::strerror(close_error));
    return shell::ok();
}

// The two create calls report failure by returning null, and the writer's destructor frees
// whichever struct was made.
shell::Status encode_png(const RgbaImage& image, FILE* out) {
    PngWriter writer;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer.errors, png_fail, png_ignore_warning);
    if (!writer.png) return shell::fail("out of memory");
    writer.info = png_create_info_struct(writer.png);
    if (!writer.info) return shell::fail("out of memory");
    if (!png_write_all(writer, image, out)) return shell::fail(writer.errors.message);
    return flushed(out);
}

// The row buffer is allocated here and not in jpeg_write_all, whose frame a libjpeg error jumps
// out of. libjpeg itself clamps quality to 1 to 100.
shell::Status encode_jpeg_on_white(const RgbaImage& image, int quality, FILE* out) {
    JpegWriter writer;
    std::vector<uint8_t> rgb_row(size_t(image.width) * 3);
    if (!jpeg_write_all(writer, image, quality, rgb_row.data(), out)) return shell::fail(writer.errors.message);
    return flushed(out);
}

shell::Status encode_webp_lossless(const RgbaImage& image, FILE* out) {
    WebPConfig config;
    WebPPicture picture;
    // What libwebp's one-call lossless encoder sets up.
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 70) || !WebPPictureInit(&picture))
        return shell::fail(webp_encoding_text(VP8_ENC_ERROR_INVALID_CONFIGURATION));
    // In lossless mode the 70 given above sets the compression effort, not the fidelity. The exact
    // option keeps its default of off, so colour hidden under fully transparent pixels may change.
    config.lossless = 1;
    // Makes the import store ARGB; going through YUV would already lose colour.
    picture.use_argb = 1;
    picture.width = int(image.width);
    picture.height = int(image.height);
    picture.writer = webp_write_to_file;
    picture.custom_ptr = out;
    PictureGuard guard{&picture};
    if (!WebPPictureImportRGBA(&picture, image.pixels.data(), int(image.width) * 4))
        return shell::fail(webp_encoding_text(picture.error_code));
    if (!WebPEncode(&config, &picture)) return shell::fail(webp_encoding_text(picture.error_code));
    return flushed(out);
}

shell::Result<bool> png_has_transparency(const std::string& path) {
    auto file = open_for_reading(path);
    if (!file) return file.take_error();
    uint8_t head[8];
    if (std::fread(head, 1, sizeof head, file.value().get()) != sizeof head || png_sig_cmp(head, 0, 8) != 0)
        return shell::fail("Not a PNG file");
    // png_start reads the signature again itself, so the stream has to go back to the beginning.
    std::rewind(file.value().get());
    PngReader reader;
    if (!png_start(reader, file.value().get())) return shell::fail(reader.errors.message);
    const int colour = png_get_color_type(reader.png, reader.info);
    // Decided from the chunks before the pixels, so an opaque colour type costs no pixel decoding.
    if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(reader.png, reader.info, PNG_INFO_tRNS)) return false;
    const uint32_t width = png_get_image_width(reader.png, reader.info);
    const uint32_t height = png_get_image_height(reader.png, reader.info);
    if (png_get_interlace_type(reader.png, reader.info) != PNG_INTERLACE_NONE) {
        // An interlaced picture needs the whole buffer, so the full decode limit applies to it.
        if (!fits_decode_limit(width, height)) return too_large(width, height);
        if (!png_set_rgba8(reader)) return shell::fail(reader.errors.message);
        RgbaImage image;
        image.width = width;
        image.height = height;
        image.pixels.resize(size_t(width) * height * 4);
        std::vector<png_bytep> rows(height);
        for (uint32_t y = 0; y < height; ++y) rows[y] = image.pixel(0, y);
        if (!png_read_rows(reader, rows.data())) return shell::fail(reader.errors.message);
        for (uint32_t y = 0; y < height; ++y)
            if (png_row_has_alpha(image.pixel(0, y), width)) return true;
        return false;
    }
    // Only one row is held at a time, so the limit applies to the width alone and a very tall
    // picture can still be checked.
    if (!fits_decode_limit(width, 1)) return too_large(width, height);
    if (!png_set_rgba8(reader)) return shell::fail(reader.errors.message);
    // Allocated here because png_scan_rows may be left by a jump, which must not skip a vector's
    // destructor.
    std::vector<png_byte> row(size_t(width) * 4);
    bool found = false;
    if (!png_scan_rows(reader, row.data(), height, found)) return shell::fail(reader.errors.message);
    return found;
}

}  // namespace vector::codecs
