// The raster codecs on files ImageMagick writes in every layout the
// decoders must take (palette, grey, grey with alpha, 16 bits, interlaced,
// CMYK, lossy and lossless WebP), the extension deciding the decoder, the
// scaler's filter, and the encoders read back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "render_support.h"
#include "vector/codecs.h"

using namespace vector;
using render_support::quoted;
using render_support::read_file;
using render_support::run;
using render_support::TempDir;
using render_support::write_file;

namespace {

// 16 x 12: quadrants of 8 x 6, top left TL, top right TR, bottom left BL,
// bottom right BR (ImageMagick colour names).
bool make_quadrants(const std::string& out, const std::string& tl, const std::string& tr, const std::string& bl,
                    const std::string& br, const std::string& options = "", const std::string& coder = "") {
    // Each +append joins two tiles side by side, and the last -append stacks the two rows. The
    // escaped parentheses keep the bottom row apart until then. The options follow the stacking,
    // so they act on the finished picture. Colours are quoted because values such as rgba(...)
    // hold characters the shell would interpret.
    return run("convert -size 8x6 " + quoted("xc:" + tl) + " " + quoted("xc:" + tr) + " +append \\( -size 8x6 " +
               quoted("xc:" + bl) + " " + quoted("xc:" + br) + " +append \\) -append " + options + " " +
               quoted(coder + out) + " 2>/dev/null");
}

// Expected channels in straight alpha: half-clear white is 255, 255, 255, 128, with the colour not
// multiplied by the alpha.
struct Rgba {
    int r, g, b, a;
};

// The tolerance applies to each channel on its own and includes its bound. These checks do not
// stop the test, so one bad pixel reports all its wrong channels, and the trace names the pixel.
void expect_near(const RgbaImage& image, uint32_t x, uint32_t y, Rgba want, int tolerance) {
    const uint8_t* p = image.pixel(x, y);
    SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
    EXPECT_NEAR(p[0], want.r, tolerance);
    EXPECT_NEAR(p[1], want.g, tolerance);
    EXPECT_NEAR(p[2], want.b, tolerance);
    EXPECT_NEAR(p[3], want.a, tolerance);
}

// One picture layout with what it must decode to. The expected pixels are written out beside the
// colour names because the two can differ in value: gray50 is expected as 127 in each channel.
struct LayoutRow {
    const char* name;
    const char* file;            // the extension decides the decoder
    // Same order as the expected pixels below; the two arrays are matched by index.
    const char* colours[4];      // TL, TR, BL, BR for ImageMagick
    const char* defines;         // ImageMagick options before the output
    const char* coder;           // the output's coder prefix, such as "PNG8:"
    Rgba want[4];                // TL, TR, BL, BR as decoded
    // Zero for layouts that keep 8-bit values exactly, 1 where a value is rounded, and more for
    // lossy codecs, which shift even flat colours.
    int tolerance;
};

TEST(CodecsDecode, EveryLayoutBecomesStraightRgba8) {
    TempDir dir;
    const Rgba red{255, 0, 0, 255}, lime{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255},
        black{0, 0, 0, 255}, clear{0, 0, 0, 0};
    // Rows with an empty coder leave the format to the file extension, and their defines force the
    // grey layouts. Names in mixed or upper case, such as SHOUT.PNG and print.JpEg, show that the
    // extension is matched without regard to case.
    const LayoutRow rows[] = {
        {"png_rgba", "rgba.png", {"red", "lime", "blue", "none"}, "", "PNG32:", {red, lime, blue, clear}, 0},
        {"png_rgb", "rgb.png", {"red", "lime", "blue", "white"}, "", "PNG24:", {red, lime, blue, white}, 0},
        {"png_palette_with_trns", "palette.png", {"red", "lime", "blue", "none"}, "", "PNG8:", {red, lime, blue, clear}, 0},
        {"png_grey_1bit", "grey1.png", {"black", "white", "white", "black"},
         "-define png:color-type=0 -define png:bit-depth=1", "", {black, white, white, black}, 0},
        {"png_grey_alpha", "greya.png", {"black", "white", "none", "gray50"}, "-define png:color-type=4", "",
         {black, white, {0, 0, 0, 0}, {127, 127, 127, 255}}, 1},
        {"png_16bit", "deep.png", {"red", "lime", "blue", "rgba(255,255,255,0.5)"}, "", "PNG64:",
         {red, lime, blue, {255, 255, 255, 128}}, 1},
        {"png_interlaced", "interlaced.png", {"red", "lime", "blue", "white"}, "-interlace PNG", "PNG24:",
         {red, lime, blue, white}, 0},
        {"png_upper_case_extension", "SHOUT.PNG", {"red", "lime", "blue", "white"}, "", "PNG24:",
         {red, lime, blue, white}, 0},
        {"jpeg_rgb", "photo.jpg", {"red", "lime", "blue", "white"}, "-quality 95", "JPEG:", {red, lime, blue, white}, 12},
        {"jpeg_grey", "grey.jpeg", {"black", "white", "gray50", "white"}, "-colorspace Gray -quality 95", "JPEG:",
         {black, white, {127, 127, 127, 255}, white}, 6},
        {"jpeg_cmyk", "print.JpEg", {"red", "lime", "blue", "white"}, "-colorspace CMYK -quality 95", "JPEG:",
         {red, lime, blue, white}, 16},
        {"webp_lossless", "clean.webp", {"red", "lime", "blue", "none"}, "-define webp:lossless=true", "WEBP:",
         {red, lime, blue, clear}, 0},
        {"webp_lossy", "lossy.WebP", {"red", "lime", "blue", "white"}, "-quality 90", "WEBP:",
         {red, lime, blue, white}, 24},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir / row.file;
        // A fixture that cannot be written ends the whole test, so the rows after it are not run.
        ASSERT_TRUE(make_quadrants(path, row.colours[0], row.colours[1], row.colours[2], row.colours[3], row.defines,
                                   row.coder))
            << "ImageMagick could not write " << row.file;
        // The size is read on its own first, then checked again on the decoded picture, so the two
        // readers must agree on every layout.
        auto size = codecs::read_size(path);
        ASSERT_TRUE(size) << size.error();
        EXPECT_EQ(size.value(), (ImageSize{16, 12}));
        auto image = codecs::decode(path);
        ASSERT_TRUE(image) << image.error();
        ASSERT_EQ(image.value().width, 16u);
        ASSERT_EQ(image.value().height, 12u);
        // Four bytes per pixel and no padding between rows: 16 x 12 x 4 = 768, for grey and
        // palette files too.
        ASSERT_EQ(image.value().pixels.size(), 16u * 12 * 4);
        // The four samples sit near the middle of the 8 x 6 quadrants, for example 12,9 in columns
        // 8 to 15 and rows 6 to 11. Nearer the seams a lossy codec would mix neighbouring colours
        // beyond the tolerance.
        expect_near(image.value(), 3, 2, row.want[0], row.tolerance);
        expect_near(image.value(), 12, 2, row.want[1], row.tolerance);
        expect_near(image.value(), 3, 9, row.want[2], row.tolerance);
        expect_near(image.value(), 12, 9, row.want[3], row.tolerance);
    }
}

// The answer depends on the pixels, not on whether the file has an alpha channel: an all-opaque
// RGBA file gives false. An alpha of 0.99 is about 252 of 255 and already counts. The rows with
// their only clear pixels in the bottom right quadrant catch a scan that gives up too early, also
// across interlace passes.
TEST(CodecsPngTransparency, OnlyAPixelBelowFullAlphaCounts) {
    TempDir dir;
    struct Row {
        const char* name;
        const char* colours[4];  // TL, TR, BL, BR
        const char* options;
        const char* coder;
        bool want;
    } rows[] = {
        {"rgb_without_alpha", {"red", "lime", "blue", "white"}, "", "PNG24:", false},
        {"rgba_all_opaque", {"red", "lime", "blue", "white"}, "-alpha on", "PNG32:", false},
        {"clear_in_the_first_row", {"none", "lime", "blue", "white"}, "", "PNG32:", true},
        {"nearly_opaque_in_the_last_rows", {"red", "lime", "blue", "rgba(255,255,255,0.99)"}, "", "PNG32:", true},
        {"palette_with_a_clear_entry", {"red", "lime", "blue", "none"}, "", "PNG8:", true},
        {"grey_with_alpha_all_opaque", {"gray20", "gray40", "gray60", "gray80"}, "-alpha on -type GrayscaleAlpha", "", false},
        {"sixteen_bits_half_clear", {"red", "lime", "blue", "rgba(0,0,255,0.5)"}, "-depth 16", "PNG64:", true},
        {"interlaced_clear_at_the_end", {"red", "lime", "blue", "none"}, "-interlace PNG", "PNG32:", true},
        {"interlaced_opaque", {"red", "lime", "blue", "white"}, "-interlace PNG -alpha on", "PNG32:", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The slash binds before the plus, so the extension is added to the finished path. The
        // file names come from the row names, and one of them is read again after the loop.
        const std::string path = (dir / std::string(row.name) + ".png");
        ASSERT_TRUE(make_quadrants(path, row.colours[0], row.colours[1], row.colours[2], row.colours[3], row.options, row.coder));
        auto found = codecs::png_has_transparency(path);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found.value(), row.want);
    }
    // Not a PNG, whatever its name; a file cut just after its header.
    const std::string jpeg = (dir / "photo.png");
    // Written under a .jpg name first, because without a coder prefix ImageMagick chooses the
    // format from the extension. The bytes are then copied under a .png name.
    ASSERT_TRUE(make_quadrants((dir / "photo.jpg"), "red", "lime", "blue", "white"));
    write_file(jpeg, read_file((dir / "photo.jpg")));
    auto refused = codecs::png_has_transparency(jpeg);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not a PNG file");
    // Relies on the row of this name in the table above; renaming that row breaks this read.
    const std::string opaque = read_file((dir / "rgba_all_opaque.png"));
    const std::string cut = (dir / "cut.png");
    // The PNG signature takes 8 bytes and the IHDR chunk 25, so 40 bytes leave 7 of the next
    // chunk, less than its length and type fields. The check below is on the result itself: it
    // must be an error, not a successful answer of false.
    write_file(cut, opaque.substr(0, 40));
    EXPECT_FALSE(codecs::png_has_transparency(cut));
}

// Width and height differ in every file, so swapped sides cannot pass unnoticed. The files cover
// PNG, JPEG and the lossless, lossy and extended forms of WebP.
TEST(CodecsReadSize, HeadersOnlyAndOddSizes) {
    TempDir dir;
    ASSERT_TRUE(run("convert -size 3201x7 xc:teal " + quoted("PNG24:" + (dir / "wide.png")) + " 2>/dev/null"));
    ASSERT_TRUE(run("convert -size 5x1999 plasma:fractal -quality 80 " + quoted(dir / "tall.jpg") + " 2>/dev/null"));
    ASSERT_TRUE(run("convert -size 1601x3 plasma:fractal -define webp:lossless=true " + quoted(dir / "lossless.webp") + " 2>/dev/null"));
    ASSERT_TRUE(run("convert -size 801x601 plasma:fractal -quality 50 " + quoted(dir / "lossy.webp") + " 2>/dev/null"));
    // Alpha makes ImageMagick write the extended (VP8X) container.
    ASSERT_TRUE(run("convert -size 33x17 plasma:fractal -alpha set -channel A -evaluate set 50% +channel -quality 50 " + quoted(dir / "alpha.webp") + " 2>/dev/null"));
    const std::pair<const char*, ImageSize> rows[] = {
        {"wide.png", {3201, 7}}, {"tall.jpg", {5, 1999}}, {"lossless.webp", {1601, 3}},
        {"lossy.webp", {801, 601}}, {"alpha.webp", {33, 17}},
    };
    for (const auto& [name, want] : rows) {
        SCOPED_TRACE(name);
        const std::string whole = read_file(dir / name);
        ASSERT_FALSE(whole.empty());
        auto size = codecs::read_size(dir / name);
        ASSERT_TRUE(size) << size.error();
        EXPECT_EQ(size.value(), want);
        // The header alone answers; the pixels that follow are not needed.
        const size_t header =
            std::string(name).find(".png") != std::string::npos ? 33 : std::max<size_t>(whole.size() / 3, 64);
        ASSERT_LT(header, whole.size()) << "the fixture is too small to cut";
        // The prefix goes in front so that the extension, which picks the decoder, stays the same.
        write_file(dir / ("cut-" + std::string(name)), whole.substr(0, header));
        auto cut = codecs::read_size(dir / ("cut-" + std::string(name)));
        ASSERT_TRUE(cut) << cut.error();
        EXPECT_EQ(cut.value(), want);
        // libjpeg pads a cut JPEG with grey and only warns: decoded, pinned so.
        EXPECT_EQ(bool(codecs::decode(dir / ("cut-" + std::string(name)))), std::string(name) == "tall.jpg");
    }
}

// Each row holds valid image bytes under a name that does not suit them, so a refusal comes from
// the name's choice of decoder and not from damaged data.
TEST(CodecsChoice, TheExtensionPicksTheDecoder) {
    TempDir dir;
    ASSERT_TRUE(make_quadrants(dir / "real.png", "red", "lime", "blue", "white", ""));
    ASSERT_TRUE(make_quadrants(dir / "real.jpg", "red", "lime", "blue", "white", ""));
    ASSERT_TRUE(make_quadrants(dir / "real.webp", "red", "lime", "blue", "white", ""));
    const std::string png = read_file(dir / "real.png"), jpg = read_file(dir / "real.jpg"), webp = read_file(dir / "real.webp");
    struct Row {
        const char* name;
        const std::string* bytes;
        const char* error_part;  // part of the decoder's own text
    };
    // The PNG and JPEG rows look for a full sentence, while the WebP rows only need the format's
    // name somewhere in the error.
    const Row rows[] = {
        {"png-named.jpg", &png, "Not a JPEG file"},
        {"png-named.jpeg", &png, "Not a JPEG file"},
        {"jpeg-named.png", &jpg, "Not a PNG file"},
        {"webp-named.png", &webp, "Not a PNG file"},
        {"png-named.webp", &png, "WebP"},
        {"jpeg-named.WEBP", &jpg, "WebP"},
        {"png-named.gif", &png, "unsupported image format"},
        {"no-extension", &png, "unsupported image format"},
        {".png", &png, "unsupported image format"},  // a bare name, not an extension
    };
    // Reading the size and decoding must both refuse, with the same text part, so neither of them
    // may fall back on looking at the content.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        write_file(dir / row.name, *row.bytes);
        auto size = codecs::read_size(dir / row.name);
        ASSERT_FALSE(size);
        EXPECT_NE(size.error().find(row.error_part), std::string::npos) << size.error();
        auto image = codecs::decode(dir / row.name);
        ASSERT_FALSE(image);
        EXPECT_NE(image.error().find(row.error_part), std::string::npos) << image.error();
    }
    // With a supported extension, a missing file gives the system's own text for the failed open.
    auto missing = codecs::read_size(dir / "missing.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    // Empty files have a known extension and open without trouble, so the refusal has to come from
    // reading the header.
    write_file(dir / "empty.webp", "");
    EXPECT_FALSE(codecs::read_size(dir / "empty.webp"));
    write_file(dir / "empty.jpg", "");
    EXPECT_FALSE(codecs::read_size(dir / "empty.jpg"));
}

TEST(CodecsDecode, HugeHeaderIsRefusedBeforeAllocating) {
    // A valid PNG header claiming 60000 x 60000 with no pixels behind it.
    TempDir dir;
    // A real one-pixel file supplies a correct signature and chunk layout; only the size and its
    // checksum are changed below.
    ASSERT_TRUE(run("convert -size 1x1 xc:red " + quoted("PNG24:" + (dir / "small.png")) + " 2>/dev/null"));
    std::string bytes = read_file(dir / "small.png");
    // Bytes 0 to 32 hold the signature and the IHDR chunk, and the writes below reach up to byte
    // 32.
    ASSERT_GT(bytes.size(), 33u);
    // PNG stores numbers with the highest byte first: 60000 is 0x0000EA60 and is written as 00 00
    // EA 60.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    // The width sits at 16 and the height at 20, after 8 bytes of signature, 4 of chunk length and
    // 4 of chunk type.
    put32(16, 60000), put32(20, 60000);
    // The IHDR CRC, so libpng reads on to the size.
    uint32_t crc = 0xFFFFFFFFu;
    // The checksum covers the chunk type and its 13 data bytes, 12 to 28, but not the length
    // before them. It must be computed after the new size is in place.
    for (size_t i = 12; i < 29; ++i) {
        crc ^= uint8_t(bytes[i]);
        // Bitwise CRC-32: when the lowest bit is set, the subtraction gives a mask of all ones and
        // the polynomial is applied; otherwise the mask is zero and only the shift remains.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    put32(29, ~crc);
    write_file(dir / "huge.png", bytes);
    // Reading the size must still succeed. Only decoding refuses, since 60000 x 60000 pixels of 4
    // bytes would need 14.4 billion bytes.
    auto size = codecs::read_size(dir / "huge.png");
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size.value(), (ImageSize{60000, 60000}));
    auto image = codecs::decode(dir / "huge.png");
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "image is too large to decode (60000x60000)");
}

// ---- encoders ----

RgbaImage pattern(uint32_t width, uint32_t height) {
    // Every channel varies with the position, wrapping at 256, so shifted rows or swapped channels
    // show up. Alpha runs from 56 to 255 and is never 0, which matters because lossless WebP may
    // drop the colour under a fully clear pixel. Pixel 5,7 is 192, 115, 2, 243, and 243 / 255 is
    // the 0.952941 that the PNG test expects from ImageMagick.
    RgbaImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = image.pixel(x, y);
            p[0] = uint8_t(x * 37 + y), p[1] = uint8_t(y * 53), p[2] = uint8_t(x ^ y), p[3] = uint8_t(255 - (x + y) % 200);
        }
    return image;
}

TEST(CodecsEncode, PngAndWebPRoundTripLosslessly) {
    TempDir dir;
    const RgbaImage image = pattern(37, 23);
    ASSERT_TRUE(codecs::save_png(image, dir / "saved.png"));
    auto png = codecs::decode(dir / "saved.png");
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png.value().width, 37u);
    EXPECT_EQ(png.value().height, 23u);
    // Compared inside EXPECT_TRUE, so a mismatch does not print both buffers of 37 x 23 x 4 = 3404
    // bytes.
    EXPECT_TRUE(png.value().pixels == image.pixels);
    // ImageMagick agrees on a pixel, so the file is PNG for others too.
    ASSERT_TRUE(run("test \"$(convert " + quoted(dir / "saved.png") +
                    " -format '%[pixel:p{5,7}]' info:)\" = 'srgba(192,115,2,0.952941)'"));

    FILE* out = std::fopen((dir / "saved.webp").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    auto encoded = codecs::encode_webp_lossless(image, out);
    // The caller owns the stream. It is closed before the result is checked, so a failed encode
    // leaves no open file, and before decoding, so that buffered bytes have reached the disk.
    std::fclose(out);
    ASSERT_TRUE(encoded) << encoded.error();
    auto webp = codecs::decode(dir / "saved.webp");
    ASSERT_TRUE(webp) << webp.error();
    EXPECT_TRUE(webp.value().pixels == image.pixels);  // no pixel is fully transparent
}

TEST(CodecsEncode, JpegIsFlattenedOntoWhiteAtTheGivenQuality) {
    TempDir dir;
    // All zero at first, which is clear black. An encoder that dropped the alpha without blending
    // would leave the left half black instead of white.
    RgbaImage image{32, 16, std::vector<uint8_t>(32 * 16 * 4)};
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 16; x < 32; ++x) image.pixel(x, y)[2] = 255, image.pixel(x, y)[3] = 255;  // right: blue
    // left stays transparent: white
    std::vector<size_t> sizes;
    // The lower quality comes first; the size comparison after the loop depends on this order.
    for (int quality : {30, 92}) {
        const std::string path = dir / ("q" + std::to_string(quality) + ".jpg");
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        auto encoded = codecs::encode_jpeg_on_white(image, quality, out);
        std::fclose(out);
        ASSERT_TRUE(encoded) << encoded.error();
        auto back = codecs::decode(path);
        ASSERT_TRUE(back);
        // Both samples lie well away from the seam at column 16, where JPEG blurs the colours.
        // Blue gets more room than white because it loses more in the conversion to luma and
        // chroma.
        expect_near(back.value(), 4, 8, {255, 255, 255, 255}, 4);
        expect_near(back.value(), 27, 8, {0, 0, 255, 255}, 12);
        sizes.push_back(read_file(path).size());
    }
    // ImageMagick estimates the quality from the file's quantisation tables, so this shows that
    // the number passed in was really used.
    ASSERT_TRUE(run("test \"$(identify -format %Q " + quoted(dir / "q92.jpg") + ")\" = 92"));
    EXPECT_LT(sizes[0], sizes[1]);
}

TEST(CodecsEncode, WriteFailuresAreTheCodecsText) {
    TempDir dir;
    const RgbaImage image = pattern(64, 64);
    auto missing = codecs::save_png(image, dir / "no/folder.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    // A full disk: /dev/full takes the open and fails every write.
    for (const char* codec : {"png", "jpeg", "webp"}) {
        SCOPED_TRACE(codec);
        FILE* out = std::fopen("/dev/full", "wb");
        ASSERT_NE(out, nullptr);
        // Stream output is buffered, so a write error may appear only at a flush. The encoder has
        // to notice it before returning, because the result of the fclose below is not looked at.
        auto encoded = std::string(codec) == "png"    ? codecs::encode_png(image, out)
                       : std::string(codec) == "jpeg" ? codecs::encode_jpeg_on_white(image, 92, out)
                                                      : codecs::encode_webp_lossless(image, out);
        std::fclose(out);
        ASSERT_FALSE(encoded);
        EXPECT_FALSE(encoded.error().empty());
    }
    // A link at the working-copy path is not followed.
    write_file(dir / "target", "keep");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link.png").c_str()), 0);
    // Both halves matter: the save must report a failure, and the file behind the link must keep
    // its content.
    EXPECT_FALSE(codecs::save_png(image, dir / "link.png"));
    EXPECT_EQ(read_file(dir / "target"), "keep");
}

// ---- scaling ----

TEST(CodecsScale, TriangleWeightsWhenEnlarging) {
    RgbaImage image{2, 1, {0, 0, 0, 255, 255, 255, 255, 255}};
    const RgbaImage out = codecs::scale_bilinear(image, 4, 1);
    ASSERT_EQ(out.width, 4u);
    ASSERT_EQ(out.height, 1u);
    // Output centres at 0.25, 0.75, 1.25, 1.75 source pixels.
    const int want[] = {0, 64, 191, 255};
    // Source centres lie at 0.5 and 1.5. The output at 0.75 is a quarter of the way between them,
    // 0.25 x 255 = 63.75, so 64; at 1.25 it is 191.25, so 191. The outer two have only one source
    // pixel in reach and keep its value.
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(out.pixel(x, 0)[0], want[x]) << x;
        EXPECT_EQ(out.pixel(x, 0)[3], 255) << x;
    }
    // Scaling to the same size must give back every byte, even for pixels that are partly clear.
    const RgbaImage same = codecs::scale_bilinear(pattern(9, 5), 9, 5);
    EXPECT_TRUE(same.pixels == pattern(9, 5).pixels);
}

TEST(CodecsScale, ShrinkingAveragesEverySourcePixel) {
    // A one-pixel white line every 8 columns on black: shrunk 8 times, every
    // output pixel holds about an eighth of white. A filter that samples only
    // the nearest two pixels sees black or white instead.
    RgbaImage lines{256, 64, std::vector<uint8_t>(256 * 64 * 4)};
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            uint8_t* p = lines.pixel(x, y);
            const uint8_t v = x % 8 == 0 ? 255 : 0;
            p[0] = p[1] = p[2] = v, p[3] = 255;
        }
    const RgbaImage out = codecs::scale_bilinear(lines, 32, 8);
    ASSERT_EQ(out.width, 32u);
    ASSERT_EQ(out.height, 8u);
    // An eighth of 255 is 31.875, hence the 32. The first and last columns are left out because a
    // filter this wide reaches past the image there, which changes the share of white. The rows
    // are all alike, so the top and bottom need no such care.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 1; x < 31; ++x) {
            EXPECT_NEAR(out.pixel(x, y)[0], 32, 12) << x << "," << y;
            EXPECT_EQ(out.pixel(x, y)[3], 255);
        }
}

// Colour has to be weighted by alpha. Opaque red and clear black average to an alpha of 127.5,
// rounded to 128, while red stays 255; averaging the channels separately would darken it to about
// 128.
TEST(CodecsScale, TransparentPixelsLendNoColour) {
    RgbaImage image{2, 1, {255, 0, 0, 255, 0, 0, 0, 0}};
    const RgbaImage out = codecs::scale_bilinear(image, 1, 1);
    const uint8_t* p = out.pixel(0, 0);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[3], 128);
    // Wholly transparent stays transparent, and a zero size is one pixel.
    RgbaImage clear{3, 3, std::vector<uint8_t>(36)};
    const RgbaImage tiny = codecs::scale_bilinear(clear, 0, 0);
    ASSERT_EQ(tiny.width, 1u);
    ASSERT_EQ(tiny.height, 1u);
    EXPECT_EQ(tiny.pixel(0, 0)[3], 0);
}

TEST(CodecsScale, WorkingCopySizesKeepAPictureRecognisable) {
    // 3200 x 2000 to 1600 x 1000, and very uneven factors, with the colour
    // of each quadrant kept.
    TempDir dir;
    // The option enlarges the finished 16 x 12 picture 200 times to 3200 x 2400. ImageMagick's
    // -scale repeats pixels when enlarging, so the quadrants stay flat with sharp seams.
    ASSERT_TRUE(make_quadrants(dir / "q.png", "red", "lime", "blue", "white", "-scale 20000%"));
    auto image = codecs::decode(dir / "q.png");
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image.value().width, 3200u);
    ASSERT_EQ(image.value().height, 2400u);
    // The factors range from an even halving to 1600 x 80, which shrinks the height 30 times and
    // the width twice, and 7 x 1600, about 457 times in width but only 1.5 in height.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1600, 1200}, {1600, 80}, {7, 1600}, {1, 1}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const RgbaImage out = codecs::scale_bilinear(image.value(), w, h);
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        ASSERT_EQ(out.pixels.size(), size_t(w) * h * 4);
        // With so few pixels a side, the samples may fall on a mix of quadrants, and at 1 x 1 all
        // four blend into one. Only the dimensions are checked then.
        if (w < 4 || h < 4) continue;
        // An eighth in from each edge stays clear of the seams in the middle. For a width of 7 the
        // division gives 0, so columns 0 and 6 are sampled, while column 3 straddles the seam.
        expect_near(out, w / 8, h / 8, {255, 0, 0, 255}, 1);
        expect_near(out, w - 1 - w / 8, h / 8, {0, 255, 0, 255}, 1);
        expect_near(out, w / 8, h - 1 - h / 8, {0, 0, 255, 255}, 1);
        expect_near(out, w - 1, h - 1, {255, 255, 255, 255}, 1);
    }
}

}  // namespace
