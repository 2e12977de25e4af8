// SVG and SVGZ reading and writing, and rendering documents written here
// into PNG, JPEG and WebP with the real renderer and encoders. Pixels are
// read back with the codecs' own decoders; gzip is checked against the
// gzip tool and Python's zlib binding.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "render_support.h"
#include "vector/codecs.h"
#include "vector/svg.h"

using namespace vector;
using render_support::quoted;
using render_support::read_file;
using render_support::run;
using render_support::TempDir;
using render_support::write_file;

namespace {

// Feeds small documents built here through the SVG reader, renderer, encoders and SVGZ writer, and
// checks the results from outside: pixels by decoding the files again, gzip data by running other
// tools on it. Tests that touch the disk work in a folder of their own, removed afterwards. Where
// an error sentence ends in a library's own text, only its fixed start is compared, so the wording
// of that library may change. Several tests also check what is left at the output path, since a
// failure before the output is created differs from one during encoding.
std::string svg(const std::string& attributes, const std::string& body = "") {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " + attributes +
           ">" + body + "</svg>";
}

// Joins the four channels into one string, so a mismatch prints the whole pixel. Reads four bytes
// from p, so the pixel must lie inside the image.
std::string rgba_text(const uint8_t* p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
}

// Uses lstat, so a link counts as present even if its target is gone.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// ---- size ----

struct SizeRow {
    const char* name;
    std::string attributes;
    uint32_t width, height;
};

// Sizes resolve to pixels first and are then rounded: 72pt is 72 * 96 / 72 = 96, and 50% of a
// viewBox 200 wide is 100. A result of zero is raised to one. With a width of 40 and no height,
// the height is the viewBox's own 20; it is not scaled up to 80 to keep the proportions.
TEST(SvgRenderSize, DocumentSizeIsRoundedHalfAwayFromZeroAndAtLeastOne) {
    const SizeRow rows[] = {
        {"tiny_rounds_up_to_one", "width=\"0.4\" height=\"0.4\"", 1, 1},
        {"half_rounds_away_from_zero", "width=\"2.5\" height=\"2.5\"", 3, 3},
        {"just_below_half_rounds_down", "width=\"2.49\" height=\"7.5\"", 2, 8},
        {"zero_is_one", "width=\"0\" height=\"3\"", 1, 3},
        {"inches_at_96_dpi", "width=\"1in\" height=\"0.5in\"", 96, 48},
        {"points", "width=\"72pt\" height=\"36pt\"", 96, 48},
        {"viewbox_when_both_missing", "viewBox=\"0 0 12.5 3.4\"", 13, 3},
        {"percentages_of_the_viewbox", "width=\"50%\" height=\"25%\" viewBox=\"0 0 200 100\"", 100, 25},
        {"absolute_width_with_missing_height", "width=\"40\" viewBox=\"0 0 10 20\"", 40, 20},
        {"width_and_height_win_over_the_viewbox", "width=\"30\" height=\"10\" viewBox=\"0 0 3 1\"", 30, 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto image = render_svg_document(svg(row.attributes), "", "doc.svg");
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image.value().width, row.width);
        EXPECT_EQ(image.value().height, row.height);
        // Four bytes a pixel with no padding between rows.
        EXPECT_EQ(image.value().pixels.size(), size_t(row.width) * row.height * 4);
    }
}

// A percentage needs a viewBox to be a share of. Without one the document is refused, even when
// the other side has an absolute length.
TEST(SvgRenderSize, WithoutSizeOrViewBoxTheDocumentDoesNotParse) {
    auto image = render_svg_document(svg(""), "", "/in/doc.svg");
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().rfind("Failed to parse SVG /in/doc.svg: ", 0), 0u) << image.error();
    auto percent = render_svg_document(svg("width=\"50%\" height=\"20\""), "", "/in/doc.svg");
    ASSERT_FALSE(percent);
    EXPECT_EQ(percent.error().rfind("Failed to parse SVG /in/doc.svg: ", 0), 0u) << percent.error();
}

// The limit applies to the rounded size: 10000.5 becomes 10001, and 10001 * 10000 is 100,010,000.
// The last row's product is 10^18, which does not fit in 32 bits, so the area has to be computed
// in a wider type to be refused here.
TEST(SvgRenderSize, TooLargeAboveOneHundredMillionPixels) {
    const std::pair<std::string, std::string> rows[] = {
        {"width=\"10001\" height=\"10000\"", "10001x10000"},
        {"width=\"10000.5\" height=\"10000\"", "10001x10000"},  // rounds up past the cap
        // the renderer keeps lengths as 32-bit floats: 100000008 is exact there
        {"width=\"100000008\" height=\"1\"", "100000008x1"},
        {"width=\"1e9\" height=\"1e9\"", "1000000000x1000000000"},
    };
    for (const auto& [attributes, named] : rows) {
        SCOPED_TRACE(attributes);
        auto image = render_svg_document(svg(attributes), "", "big.svg");
        ASSERT_FALSE(image);
        // The sentence names the rounded size, not the lengths written in the document.
        EXPECT_EQ(image.error(), "SVG output is too large (" + named + "). Resize the SVG before converting.");
    }
}

// 10000.4 rounds down to 10000, so the area is exactly the limit, and the limit itself is allowed.
TEST(SvgRenderSize, ExactlyOneHundredMillionPixelsRenders) {
    // 400 MB of RGBA; a red corner shows it was drawn, not just allocated.
    auto image = render_svg_document(
        svg("width=\"10000.4\" height=\"10000\"", "<rect x=\"9990\" y=\"9990\" width=\"10\" height=\"10\" fill=\"red\"/>"),
        "", "big.svg");
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image.value().width, 10000u);
    EXPECT_EQ(image.value().height, 10000u);
    // The last pixel of the buffer, inside the red square that covers 9990 to 9999 on both axes.
    EXPECT_EQ(rgba_text(image.value().pixel(9999, 9999)), "255,0,0,255");
    EXPECT_EQ(rgba_text(image.value().pixel(0, 0)), "0,0,0,0");
}

// ---- pixels ----

TEST(SvgRenderPixels, StraightAlphaRgbaInDocumentOrder) {
    // Left half red at half opacity, bottom right opaque blue, top right empty.
    auto image = render_svg_document(svg("width=\"4\" height=\"4\"",
                                         "<rect width=\"2\" height=\"4\" fill=\"#ff0000\" fill-opacity=\"0.5\"/>"
                                         "<rect x=\"2\" y=\"2\" width=\"2\" height=\"2\" fill=\"#0000ff\"/>"),
                                     "", "doc.svg");
    ASSERT_TRUE(image) << image.error();
    // The red stays 255 although alpha is 128. A premultiplied result would show about 128 in the
    // red channel.
    EXPECT_EQ(rgba_text(image.value().pixel(0, 0)), "255,0,0,128");
    EXPECT_EQ(rgba_text(image.value().pixel(3, 3)), "0,0,255,255");
    EXPECT_EQ(rgba_text(image.value().pixel(3, 0)), "0,0,0,0");
}

TEST(SvgRenderPixels, WideAndTallDocumentsRenderInBandsIntoOneBuffer) {
    // Past cairo's 32,767 pixels a side: marks at both ends and across the
    // band seam must land where the document puts them.
    struct Row {
        const char* name;
        bool wide;
    };
    for (const Row row : {Row{"wide", true}, Row{"tall", false}}) {
        SCOPED_TRACE(row.name);
        // Draws a mark placed along the document's long side and covering the whole short side, so
        // one set of positions serves both directions.
        auto rect = [&](int along, int length, const char* fill) {
            const std::string a = std::to_string(along), l = std::to_string(length);
            return row.wide ? "<rect x=\"" + a + "\" y=\"0\" width=\"" + l + "\" height=\"100\" fill=\"" + fill + "\"/>"
                            : "<rect x=\"0\" y=\"" + a + "\" width=\"100\" height=\"" + l + "\" fill=\"" + fill + "\"/>";
        };
        // The marks cover 0 to 9, 32760 to 32774 and 39990 to 39999. The green one lies across
        // index 32767, so a seam there cuts through it.
        const std::string document =
            svg(row.wide ? "width=\"40000\" height=\"100\"" : "width=\"100\" height=\"40000\"",
                rect(0, 10, "#ff0000") + rect(32760, 15, "#00ff00") + rect(39990, 10, "#0000ff"));
        auto image = render_svg_document(document, "", "long.svg");
        ASSERT_TRUE(image) << image.error();
        // Swaps the coordinates for the tall document, so the checks below read the same for both.
        auto at = [&](uint32_t along, uint32_t across) {
            return rgba_text(row.wide ? image.value().pixel(along, across) : image.value().pixel(across, along));
        };
        EXPECT_EQ(at(0, 50), "255,0,0,255");
        EXPECT_EQ(at(9, 99), "255,0,0,255");
        // The first pixel past the red mark; a stretched or shifted band would colour it.
        EXPECT_EQ(at(10, 50), "0,0,0,0");
        EXPECT_EQ(at(32766, 0), "0,255,0,255");
        EXPECT_EQ(at(32767, 0), "0,255,0,255");
        EXPECT_EQ(at(32774, 99), "0,255,0,255");
        // 32760 + 15 = 32775 is the first empty pixel after the green mark. A column or row lost
        // or doubled at the seam would move this edge.
        EXPECT_EQ(at(32775, 50), "0,0,0,0");
        EXPECT_EQ(at(39989, 50), "0,0,0,0");
        EXPECT_EQ(at(39990, 50), "0,0,255,255");
        EXPECT_EQ(at(39999, 99), "0,0,255,255");
    }
}

TEST(SvgRenderPixels, FlatteningOntoWhite) {
    // Each channel becomes floor((c * a + 255 * (255 - a)) / 255). For 200 at alpha 77 that is
    // (15400 + 45390) / 255 = 238.4, so 238.
    const std::vector<uint8_t> rgba = {
        10,  20,  30,  255,  // opaque keeps its colour
        10,  20,  30,  0,    // transparent is white
        0,   0,   0,   128,  // half-transparent black is 127 (floor of 127.5)
        200, 100, 50,  77,   // floor((c*77 + 255*178) / 255)
        255, 255, 255, 1,    // white stays white
        1,   2,   3,   128,  // 127.502, 128.004, 128.5: floored, never rounded
        1,   2,                // a trailing partial pixel is ignored
    };
    // Six whole pixels give 18 bytes; the two left over at the end of the input add nothing.
    const std::vector<uint8_t> expected = {10,  20,  30,  255, 255, 255, 127, 127, 127,
                                           238, 208, 193, 255, 255, 255, 127, 128, 128};
    EXPECT_EQ(rgba_to_rgb_on_white(rgba.data(), rgba.size()), expected);
    // Three bytes are less than one pixel, so the result is empty.
    EXPECT_TRUE(rgba_to_rgb_on_white(rgba.data(), 3).empty());
}

// ---- the render branch, through files ----

struct FormatRow {
    const char* format;
    const char* extension;
};

// One document goes through each format name. Its left half is opaque and its right half
// half-transparent, which tells the formats that keep alpha from the one that cannot.
TEST(SvgRenderToFile, EachFormatDecodesBackToTheDocument) {
    TempDir dir;
    const std::string input = dir / "doc.svg";
    write_file(input, svg("width=\"64\" height=\"32\"",
                          "<rect width=\"32\" height=\"32\" fill=\"#ff0000\"/>"
                          "<rect x=\"32\" width=\"32\" height=\"32\" fill=\"#0000ff\" fill-opacity=\"0.5\"/>"));
    const FormatRow rows[] = {{"png", "png"}, {"jpg", "jpg"}, {"jpeg", "jpeg"}, {"webp", "webp"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        const std::string output = dir / (std::string("out.") + row.extension);
        auto rendered = render_svg_to_raster(input, output, row.format);
        ASSERT_TRUE(rendered) << rendered.error();
        auto image = codecs::decode(output);
        ASSERT_TRUE(image) << image.error();
        ASSERT_EQ(image.value().width, 64u);
        ASSERT_EQ(image.value().height, 32u);
        // Both samples lie far from the colour edge at x = 32, so JPEG's blurring around that edge
        // does not reach them.
        const uint8_t* left = image.value().pixel(8, 16);
        const uint8_t* right = image.value().pixel(56, 16);
        // Takes in both "jpg" and "jpeg". JPEG is lossy, hence the tolerance of 3; the other
        // formats have to match exactly.
        if (row.format[0] == 'j') {
            // Flattened onto white: half blue over white is (127,127,255).
            EXPECT_NEAR(left[0], 255, 3);
            EXPECT_NEAR(left[1], 0, 3);
            EXPECT_NEAR(left[2], 0, 3);
            EXPECT_NEAR(right[0], 127, 3);
            EXPECT_NEAR(right[1], 127, 3);
            EXPECT_NEAR(right[2], 255, 3);
            // JPEG stores no alpha, so the decoder reports the picture as opaque.
            EXPECT_EQ(right[3], 255);
        } else {
            EXPECT_EQ(rgba_text(left), "255,0,0,255");
            EXPECT_EQ(rgba_text(right), "0,0,255,128");
        }
    }
    // The magic bytes say which encoder wrote each file.
    EXPECT_EQ(read_file(dir / "out.png").substr(1, 3), "PNG");
    // The marker that starts every JPEG file.
    EXPECT_EQ(read_file(dir / "out.jpg").substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(read_file(dir / "out.webp").substr(8, 8), "WEBPVP8L");  // lossless
}

TEST(SvgRenderToFile, HalfTransparentBlackJpegIsMidGreyOnWhite) {
    TempDir dir;
    const std::string input = dir / "shade.svg";
    // An opacity of 0.502 gives alpha 128, as 0.502 * 255 is 128.01. The square's edges fall on
    // multiples of 16, so no JPEG block mixes grey and white.
    write_file(input, svg("width=\"64\" height=\"64\"",
                          "<rect x=\"16\" y=\"16\" width=\"32\" height=\"32\" fill=\"#000000\" fill-opacity=\"0.502\"/>"));
    ASSERT_TRUE(render_svg_to_raster(input, dir / "shade.jpg", "jpg"));
    auto image = codecs::decode(dir / "shade.jpg");
    ASSERT_TRUE(image) << image.error();
    // Alpha 128 over white: floor(255*127/255) = 127, flat enough to come
    // back exactly from quality 92.
    EXPECT_EQ(rgba_text(image.value().pixel(32, 32)), "127,127,127,255");
    EXPECT_EQ(rgba_text(image.value().pixel(2, 2)), "255,255,255,255");
    // ImageMagick estimates the quality from the quantisation tables.
    EXPECT_TRUE(run("test \"$(identify -format %Q " + quoted(dir / "shade.jpg") + ")\" = 92"));
}

// The output goes to a different folder from the input, so the link can only resolve against the
// input's folder.
TEST(SvgRenderToFile, LinkedImageResolvesInTheInputsFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "art" / "pics");
    RgbaImage green{4, 4, std::vector<uint8_t>(64)};
    // Sets green and alpha in each of the 16 pixels; red and blue stay zero.
    for (size_t i = 0; i < 16; ++i) green.pixels[i * 4 + 1] = 255, green.pixels[i * 4 + 3] = 255;
    ASSERT_TRUE(codecs::save_png(green, dir / "art/pics/green.png"));
    // The same picture as the linked one, so if it is not drawn, its location is the reason and
    // not its content.
    ASSERT_TRUE(codecs::save_png(green, dir / "outside.png"));
    const std::string input = dir / "art/linked.svg";
    write_file(input, svg("width=\"20\" height=\"10\"",
                          "<image x=\"0\" y=\"0\" width=\"10\" height=\"10\" xlink:href=\"pics/green.png\"/>"
                          // a link out of the document's folder is not followed
                          "<image x=\"10\" y=\"0\" width=\"10\" height=\"10\" xlink:href=\"../outside.png\"/>"));
    const std::string output = dir / "linked.png";
    auto rendered = render_svg_to_raster(input, output, "png");
    ASSERT_TRUE(rendered) << rendered.error();
    auto image = codecs::decode(output);
    ASSERT_TRUE(image) << image.error();
    // The centre of the first image; the next check reads the centre of the second, which stays
    // transparent.
    EXPECT_EQ(rgba_text(image.value().pixel(5, 5)), "0,255,0,255");
    EXPECT_EQ(rgba_text(image.value().pixel(15, 5)), "0,0,0,0");
}

TEST(SvgRenderToFile, GzipBytesRenderOnlyWhenNamedSvgz) {
    TempDir dir;
    const std::string document = svg("width=\"3\" height=\"2\"", "<rect width=\"3\" height=\"2\" fill=\"red\"/>");
    write_file(dir / "plain.svg", document);
    ASSERT_TRUE(run("gzip -n -c " + quoted(dir / "plain.svg") + " > " + quoted(dir / "packed.svgz")));
    // The same bytes under a plain name, so only the extension differs between success and
    // failure.
    ASSERT_TRUE(run("cp " + quoted(dir / "packed.svgz") + " " + quoted(dir / "packed.svg")));
    write_file(dir / "notes.txt", "just some notes, not a drawing\n");
    // Valid gzip around text that is not SVG: decompression succeeds, and the failure has to come
    // from the parser.
    ASSERT_TRUE(run("gzip -n -c " + quoted(dir / "notes.txt") + " > " + quoted(dir / "notes.svgz")));

    // Named svgz: decompressed first, then drawn.
    auto rendered = render_svg_to_raster(dir / "packed.svgz", dir / "from-svgz.png", "png");
    ASSERT_TRUE(rendered) << rendered.error();
    auto image = codecs::decode(dir / "from-svgz.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(rgba_text(image.value().pixel(2, 1)), "255,0,0,255");

    // Named svg: the gzip bytes are the document, and they do not parse.
    const std::pair<std::string, std::string> failing[] = {{"packed.svg", "gz.png"}, {"notes.svgz", "notes.png"}};
    for (const auto& [name, out] : failing) {
        SCOPED_TRACE(name);
        auto failed = render_svg_to_raster(dir / name, dir / out, "png");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().rfind("Failed to parse SVG " + (dir / name) + ": ", 0), 0u) << failed.error();
        EXPECT_FALSE(exists(dir / out));  // nothing is created before the document rendered
    }
    auto raw = read_svg_bytes(dir / "packed.svg", "svg");
    ASSERT_TRUE(raw);
    // The reader hands the packed bytes on unchanged for "svg", so the failure above comes from
    // parsing and not from reading.
    EXPECT_EQ(raw.value(), read_file(dir / "packed.svgz"));
}

TEST(SvgRenderToFile, WebPRefusesMoreThan16383PixelsASide) {
    TempDir dir;
    const std::pair<const char*, bool> rows[] = {
        {"width=\"16383\" height=\"2\"", true},
        {"width=\"16384\" height=\"2\"", false},
        {"width=\"2\" height=\"16384\"", false},
    };
    for (const auto& [attributes, fits] : rows) {
        SCOPED_TRACE(attributes);
        write_file(dir / "wide.svg", svg(attributes, "<rect width=\"100%\" height=\"100%\" fill=\"red\"/>"));
        // The rows share one output path, so it is cleared first. Otherwise a file left by an
        // earlier row would satisfy the check for what the encoder leaves behind.
        const std::string output = dir / "wide.webp";
        ::unlink(output.c_str());
        auto rendered = render_svg_to_raster(dir / "wide.svg", output, "webp");
        if (fits) {
            ASSERT_TRUE(rendered) << rendered.error();
            auto size = codecs::read_size(output);
            ASSERT_TRUE(size) << size.error();
            EXPECT_EQ(size.value(), (ImageSize{16383, 2}));
        } else {
            ASSERT_FALSE(rendered);
            EXPECT_EQ(rendered.error().rfind("Failed to encode WebP: ", 0), 0u) << rendered.error();
            // The message has to name the limit itself, so the user can tell how far to shrink the
            // picture.
            EXPECT_NE(rendered.error().find("16383"), std::string::npos) << rendered.error();
            EXPECT_TRUE(exists(output));  // the caller removes what an encoder left
        }
    }
}

TEST(SvgRenderToFile, WidePngAndJpegLimits) {
    // PNG takes any width inside the cap, past libpng's default limit of a
    // million pixels a side; JPEG stops at 65,500 and says so as its failure.
    TempDir dir;
    // Two million pixels in one row is far below the area limit, so only a limit on the side could
    // stop it.
    write_file(dir / "line.svg",
               svg("width=\"2000000\" height=\"1\"", "<rect x=\"1999990\" width=\"10\" height=\"1\" fill=\"red\"/>"));
    auto line = render_svg_to_raster(dir / "line.svg", dir / "line.png", "png");
    ASSERT_TRUE(line) << line.error();
    auto wide = codecs::decode(dir / "line.png");
    ASSERT_TRUE(wide) << wide.error();
    EXPECT_EQ(rgba_text(wide.value().pixel(1999999, 0)), "255,0,0,255");
    // The pixel just before the red mark, which starts at 1999990; it shows that the long row is
    // not shifted.
    EXPECT_EQ(rgba_text(wide.value().pixel(1999989, 0)), "0,0,0,0");
    // 70000 exceeds JPEG's side limit but is a small area, so the document renders and the encoder
    // is what refuses.
    write_file(dir / "long.svg", svg("width=\"70000\" height=\"1\"", "<rect width=\"70000\" height=\"1\" fill=\"red\"/>"));
    auto jpeg = render_svg_to_raster(dir / "long.svg", dir / "long.jpg", "jpeg");
    ASSERT_FALSE(jpeg);
    EXPECT_EQ(jpeg.error().rfind("Failed to encode JPEG: ", 0), 0u) << jpeg.error();
}

TEST(SvgRenderToFile, OutputFileFailuresAndMode) {
    TempDir dir;
    write_file(dir / "doc.svg", svg("width=\"2\" height=\"2\""));
    const std::string missing_folder = dir / "no/such/out.png";
    auto failed = render_svg_to_raster(dir / "doc.svg", missing_folder, "png");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to create output file " + missing_folder + ": No such file or directory");

    // A link at the output path is not followed out to its target.
    write_file(dir / "target.png", "keep");
    ASSERT_EQ(::symlink((dir / "target.png").c_str(), (dir / "link.png").c_str()), 0);
    auto linked = render_svg_to_raster(dir / "doc.svg", dir / "link.png", "png");
    // The link is refused outright; it is neither written through nor replaced by a new file.
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().rfind("Failed to create output file " + (dir / "link.png") + ": ", 0), 0u);
    EXPECT_EQ(read_file(dir / "target.png"), "keep");

    // Created 0666 under the umask, and an existing file is truncated.
    write_file(dir / "out.png", std::string(100000, 'x'));
    // The umask belongs to the whole process. It is put back before the ASSERTs below, which could
    // otherwise return with it still changed.
    const mode_t previous = ::umask(027);
    auto rendered = render_svg_to_raster(dir / "doc.svg", dir / "out.png", "png");
    auto fresh = render_svg_to_raster(dir / "doc.svg", dir / "fresh.png", "png");
    ::umask(previous);
    ASSERT_TRUE(rendered) << rendered.error();
    ASSERT_TRUE(fresh) << fresh.error();
    // A 2x2 PNG is tiny, so a size near the old 100,000 bytes would mean that the old content was
    // not cut off.
    EXPECT_LT(read_file(dir / "out.png").size(), 1000u);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "fresh.png").c_str(), &info), 0);
    // 0666 without the bits of 027 is 0640. The mask with 0777 drops the file type bits.
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    auto unread = render_svg_to_raster(dir / "none.svg", dir / "never.png", "png");
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error(), "Failed to read SVG file " + (dir / "none.svg") + ": No such file or directory");
    // The input is read before the output is created, so a missing input leaves no empty file
    // behind.
    EXPECT_FALSE(exists(dir / "never.png"));
}

// ---- SVG and SVGZ bytes ----

TEST(SvgzBytes, CompressedAsOneDefaultGzipMemberAtLevelSix) {
    TempDir dir;
    std::string document = svg("width=\"10\" height=\"10\"");
    // The closing tag is six characters long, so each circle goes in just before it and the
    // document stays well formed.
    for (int i = 0; i < 2000; ++i)
        document.insert(document.size() - 6, "<circle cx=\"" + std::to_string(i % 10) + "\" r=\"" + std::to_string(i) + "\"/>");
    write_file(dir / "in.svg", document);
    const std::string output = dir / "out.svgz";
    auto written = write_svgz(document, output);
    ASSERT_TRUE(written) << written.error();
    const std::string packed = read_file(output);
    // The smallest possible wrapping: a 10-byte header and an 8-byte trailer.
    ASSERT_GE(packed.size(), 18u);
    // Magic, deflate, no flags (no name, comment, extra field), mtime 0.
    EXPECT_EQ(packed.substr(0, 8), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8));
    // The gzip tool reads it back byte for byte, and finds one member.
    ASSERT_TRUE(run("gzip -dc " + quoted(output) + " > " + quoted(dir / "back.svg")));
    EXPECT_EQ(read_file(dir / "back.svg"), document);
    // Level 6 with zlib's default header is what Python's binding writes
    // for compresslevel 6 and mtime 0: the same bytes.
    ASSERT_TRUE(run("python3 -c 'import gzip,sys; d=open(sys.argv[1],\"rb\").read(); "
                    "open(sys.argv[2],\"wb\").write(gzip.compress(d, 6, mtime=0))' " +
                    quoted(dir / "in.svg") + " " + quoted(dir / "reference.svgz")));
    // Equality of the whole file also covers the header's last two bytes, which the check on the
    // first eight leaves out.
    EXPECT_EQ(packed, read_file(dir / "reference.svgz"));
}

TEST(SvgzBytes, RoundTripsByteForByte) {
    TempDir dir;
    // Not valid SVG on purpose: nothing checks the bytes until rendering.
    std::string bytes;
    // The product stays below 2^32 for all 300,000 steps, and the remainders run through 0 to 250,
    // so zero bytes, line ends and bytes above 127 all occur.
    for (uint32_t i = 0; i < 300000; ++i) bytes += char((i * 7919u) % 251);
    write_file(dir / "in.svg", bytes);
    auto read = read_svg_bytes(dir / "in.svg", "svg");
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value(), bytes);
    ASSERT_TRUE(write_svgz(read.value(), dir / "mid.svgz"));
    auto unpacked = read_svg_bytes(dir / "mid.svgz", "svgz");
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(unpacked.value(), bytes);
    ASSERT_TRUE(write_plain_svg(unpacked.value(), dir / "out.svg"));
    EXPECT_EQ(read_file(dir / "out.svg"), bytes);
    // An empty document survives too.
    ASSERT_TRUE(write_svgz("", dir / "empty.svgz"));
    // A gzip member that holds nothing is a valid empty document. A file of no bytes at all is an
    // error, as FailureSentences shows.
    auto empty = read_svg_bytes(dir / "empty.svgz", "svgz");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty.value(), "");
}

TEST(SvgzBytes, ReadsTheFirstGzipMemberMadeByTheGzipTool) {
    TempDir dir;
    write_file(dir / "a.svg", "<svg>first</svg>");
    write_file(dir / "b.svg", "<svg>second</svg>");
    // Without -n the tool stores the file name in the header, so the reader has to skip an
    // optional field that write_svgz does not produce.
    ASSERT_TRUE(run("gzip -9 -c " + quoted(dir / "a.svg") + " > " + quoted(dir / "one.svgz")));
    // Two members end to end. The gzip tool would unpack both; the reader stops after the first.
    ASSERT_TRUE(run("cat " + quoted(dir / "one.svgz") + " > " + quoted(dir / "two.svgz") + " && gzip -c " +
                    quoted(dir / "b.svg") + " >> " + quoted(dir / "two.svgz")));
    for (const char* name : {"one.svgz", "two.svgz"}) {
        SCOPED_TRACE(name);
        auto bytes = read_svg_bytes(dir / name, "svgz");
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(bytes.value(), "<svg>first</svg>");
    }
    // The extension decides: the same file named plainly is read as it is.
    auto raw = read_svg_bytes(dir / "one.svgz", "svg");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw.value(), read_file(dir / "one.svgz"));
}

TEST(SvgzBytes, LargeDocumentsDecompressWhole) {
    // Several times the reader's buffers, highly compressible so zlib's
    // output runs far ahead of its input.
    TempDir dir;
    std::string bytes;
    // About 20 bytes a line, so roughly 8 MB in all.
    for (int i = 0; i < 400000; ++i) bytes += "<path d=\"M0 0h" + std::to_string(i % 97) + "\"/>\n";
    ASSERT_TRUE(write_svgz(bytes, dir / "big.svgz"));
    auto back = read_svg_bytes(dir / "big.svgz", "svgz");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back.value().size(), bytes.size());
    // Compares inside EXPECT_TRUE so that a mismatch does not print both documents in full.
    EXPECT_TRUE(back.value() == bytes);
}

TEST(SvgzBytes, ADocumentPastTheBoundIsRefused) {
    TempDir dir;
    const std::string bytes(3 << 20, ' ');
    ASSERT_TRUE(write_svgz(bytes, dir / "bomb.svgz"));
    // The bound is inclusive: 3,145,728 bytes pass with a bound of exactly that many, and one less
    // refuses them.
    auto at = read_svg_bytes(dir / "bomb.svgz", "svgz", bytes.size());
    ASSERT_TRUE(at) << at.error();
    auto past = read_svg_bytes(dir / "bomb.svgz", "svgz", bytes.size() - 1);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().rfind("Failed to decompress SVGZ file " + (dir / "bomb.svgz") + ": ", 0), 0u)
        << past.error();
}

TEST(SvgzBytes, FailureSentences) {
    TempDir dir;
    std::string good;
    ASSERT_TRUE(write_svgz(std::string(5000, 'a'), dir / "good.svgz"));
    good = read_file(dir / "good.svgz");
    // Cuts into the 8-byte trailer and leaves 3 bytes of it. The compressed data is complete, but
    // a member without its full trailer still has to fail.
    write_file(dir / "truncated.svgz", good.substr(0, good.size() - 5));
    // The 10 bytes of the header alone, with no compressed data after them.
    write_file(dir / "header-only.svgz", good.substr(0, 10));
    write_file(dir / "plain.svgz", "<svg/>");
    write_file(dir / "empty.svgz", "");
    std::string corrupt = good;
    // Byte 12 lies just past the 10-byte header, so the damage is in the compressed data itself.
    corrupt[12] = char(corrupt[12] ^ 0x55);
    write_file(dir / "corrupt.svgz", corrupt);
    std::string bad_crc = good;
    // The trailer holds four bytes of checksum and then four of length, so the sixth byte from the
    // end belongs to the checksum. The data unpacks correctly and only the final comparison can
    // notice.
    bad_crc[bad_crc.size() - 6] = char(bad_crc[bad_crc.size() - 6] ^ 1);
    write_file(dir / "bad-crc.svgz", bad_crc);
    // The path exists but cannot be read as a file, which gives a different system error from a
    // missing one.
    std::filesystem::create_directory(dir.path() / "folder.svg");

    struct Row {
        std::string name, extension, sentence;
    };
    const Row rows[] = {
        {"missing.svgz", "svgz", "Failed to open SVGZ file " + (dir / "missing.svgz") + ": No such file or directory"},
        {"truncated.svgz", "svgz", "Failed to decompress SVGZ file " + (dir / "truncated.svgz") + ": "},
        {"header-only.svgz", "svgz", "Failed to decompress SVGZ file " + (dir / "header-only.svgz") + ": "},
        {"plain.svgz", "svgz", "Failed to decompress SVGZ file " + (dir / "plain.svgz") + ": "},
        {"empty.svgz", "svgz", "Failed to decompress SVGZ file " + (dir / "empty.svgz") + ": "},
        {"corrupt.svgz", "svgz", "Failed to decompress SVGZ file " + (dir / "corrupt.svgz") + ": "},
        {"bad-crc.svgz", "svgz", "Failed to decompress SVGZ file " + (dir / "bad-crc.svgz") + ": "},
        {"missing.svg", "svg", "Failed to read SVG file " + (dir / "missing.svg") + ": No such file or directory"},
        {"folder.svg", "svg", "Failed to read SVG file " + (dir / "folder.svg") + ": Is a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto bytes = read_svg_bytes(dir / row.name, row.extension);
        ASSERT_FALSE(bytes);
        // A sentence ending in a space is only the start of the message; the others must match in
        // full.
        if (row.sentence.back() == ' ') {  // then some text of zlib's own
            EXPECT_EQ(bytes.error().rfind(row.sentence, 0), 0u) << bytes.error();
            // Makes sure that some reason follows the colon.
            EXPECT_GT(bytes.error().size(), row.sentence.size()) << "no error text";
        } else {
            EXPECT_EQ(bytes.error(), row.sentence);
        }
    }

    const std::string unwritable = dir / "no/folder/out";
    auto svgz = write_svgz("<svg/>", unwritable + ".svgz");
    ASSERT_FALSE(svgz);
    EXPECT_EQ(svgz.error(), "Failed to write SVGZ file " + unwritable + ".svgz: No such file or directory");
    auto plain = write_plain_svg("<svg/>", unwritable + ".svg");
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "Failed to write SVG file " + unwritable + ".svg: No such file or directory");
}

TEST(SvgzBytes, WritersTruncateAndDoNotFollowLinks) {
    TempDir dir;
    write_file(dir / "old.svg", std::string(10000, 'x'));
    ASSERT_TRUE(write_plain_svg("<svg/>", dir / "old.svg"));
    // An exact match shows that none of the 10,000 old bytes remain after the new ones.
    EXPECT_EQ(read_file(dir / "old.svg"), "<svg/>");
    write_file(dir / "target", "keep");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link.svgz").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link.svg").c_str()), 0);
    // Both writers must fail on a link, and the check after them shows that the target was not
    // even truncated.
    EXPECT_FALSE(write_svgz("<svg/>", dir / "link.svgz"));
    EXPECT_FALSE(write_plain_svg("<svg/>", dir / "link.svg"));
    EXPECT_EQ(read_file(dir / "target"), "keep");
}

}  // namespace
