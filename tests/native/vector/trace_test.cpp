// What the tracer is handed, the viewport repair after a downscale, and the
// temporary files, with a stand-in tracer that writes only a root element.
#include "vector/trace.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../conversion_jobs/engine_support.h"
#include "vector/codecs.h"
#include "vector/convert.h"

namespace fs = std::filesystem;
using vector::ImageSize;

namespace {

// Binary mode keeps the bytes of an .svgz intact for gunzip. A file that cannot be opened reads as
// an empty string, so a test should look for text that must be there before it looks for text that
// must not.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A picture made by ImageMagick, the way users' files are made elsewhere.
fs::path picture(const fs::path& dir, const std::string& name, uint32_t w, uint32_t h) {
    fs::path path = dir / name;
    // ImageMagick picks the output format from the extension of the path. The single quotes
    // protect spaces, but not a single quote inside the name.
    std::string command = "convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                          " gradient:red-blue '" + path.string() + "' 2>/dev/null";
    // EXPECT does not stop the helper: the path is returned even when the command failed, and the
    // calling test runs on without its picture.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

std::string gunzip(const std::string& bytes) {
    z_stream stream{};
    // 31 is 15 for the largest window plus 16 for a gzip wrapper, so a bare zlib stream is
    // refused.
    inflateInit2(&stream, 31);
    // All output must fit in this one buffer of 1 MiB, because inflate is called once with
    // Z_FINISH. A larger document would not reach Z_STREAM_END and would fail the check below.
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int status = inflate(&stream, Z_FINISH);
    // Cuts off the unused zero bytes, leaving just the document for searches and failure messages.
    out.resize(stream.total_out);
    inflateEnd(&stream);
    EXPECT_EQ(status, Z_STREAM_END);
    return out;
}

struct Seen {
    std::string input;
    ImageSize size;
    int calls = 0;
};

// Writes the root with the size of the picture it was given; height first
// when asked to (a tracer the repair cannot understand).
vector::Tracer stand_in(Seen& seen, bool height_first = false, bool fail = false) {
    // The record is captured by reference, so it must outlive the returned tracer; the two flags
    // are copied.
    return [&seen, height_first, fail](const std::string& input, const std::string& svg, const vector::TracingConfig&) {
        ++seen.calls;
        seen.input = input;
        // The size has to be measured during the call, since a scaled working copy is deleted
        // before trace_raster_to_svg returns.
        auto size = vector::codecs::read_size(input);
        if (!size) return shell::Status(shell::fail(size.error()));
        seen.size = size.value();
        // Fails after recording the input but before writing any SVG.
        if (fail) return shell::Status(shell::fail("out of ideas"));
        std::string w = std::to_string(seen.size.width), h = std::to_string(seen.size.height);
        std::string root = height_first ? "height=\"" + h + "\" width=\"" + w + "\"" : "width=\"" + w + "\" height=\"" + h + "\"";
        // The unnamed stream closes at the end of this statement, so the SVG is complete on disk
        // before success is reported.
        std::ofstream(svg) << "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" " << root
                           << "><path d=\"M0 0\"/></svg>\n";
        return shell::ok();
    };
}

class TraceWrapper : public ::testing::Test {
protected:
    engine_support::TempDir source_;
    engine_support::PrivateTmpdir tmp_;
    // Initialised from source_, which must therefore stay declared above it. Inputs and outputs
    // live there and not under tmp_, so they do not disturb temp_is_empty.
    fs::path out_ = source_.path / "out.svg";
    bool temp_is_empty() const { return fs::is_empty(tmp_.temp); }
};

}  // namespace

TEST(TraceWorkingSize, FitsInsideTheLimit) {
    struct Row {
        // The longer side is capped at 1600 and the other is rounded to nearest, but never below
        // 1. For 1601x800 the height is 800 * 1600 / 1601 = 799.5, giving 800; 1600x1601 gives a
        // width of 1599.0006, so 1599; 100000x1 would give 0.016 and is raised to 1.
        ImageSize source, working;
    } rows[] = {
        {{1600, 1200}, {1600, 1200}}, {{3200, 2000}, {1600, 1000}}, {{1601, 800}, {1600, 800}},
        {{2000, 100}, {1600, 80}},    {{100000, 1}, {1600, 1}},     {{1600, 1601}, {1599, 1600}},
    };
    for (const auto& row : rows) {
        auto got = vector::working_size(row.source);
        EXPECT_EQ(got, row.working) << row.source.width << "x" << row.source.height << " gave " << got.width << "x"
                                    << got.height;
    }
}

TEST_F(TraceWrapper, WithinTheLimitTheInputItselfIsTraced) {
    fs::path png = picture(source_.path, "in.png", 1600, 1200);
    Seen seen;
    ASSERT_TRUE(vector::trace_raster_to_svg(png, out_, "svg", {}, stand_in(seen)));
    EXPECT_EQ(seen.input, png.string());
    // The closing bracket right after the height shows that nothing was appended to the root.
    EXPECT_NE(slurp(out_).find("width=\"1600\" height=\"1200\">"), std::string::npos) << slurp(out_);
    EXPECT_EQ(slurp(out_).find("viewBox"), std::string::npos);
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(TraceWrapper, LargerPicturesAreTracedFromAScaledCopyAndShownAtTheirSize) {
    struct Row {
        const char* name;
        uint32_t w, h, ww, wh;
    } rows[] = {{"big.jpg", 3200, 2000, 1600, 1000}, {"wide.png", 1601, 800, 1600, 800}, {"strip.PNG", 2000, 100, 1600, 80}};
    for (const auto& row : rows) {
        fs::path input = picture(source_.path, row.name, row.w, row.h);
        Seen seen;
        ASSERT_TRUE(vector::trace_raster_to_svg(input, out_, "svg", {}, stand_in(seen))) << row.name;
        EXPECT_EQ(fs::path(seen.input).parent_path(), tmp_.temp) << row.name;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(fs::path(seen.input).filename().string().rfind("tracekit-working-", 0), 0u) << row.name;
        EXPECT_EQ(seen.size, (ImageSize{row.ww, row.wh})) << row.name;
        // The root shows the source size while the viewBox keeps the coordinates the tracer drew
        // in. Rounding can change the aspect ratio, as from 1601x800 to 1600x800, so "none" lets
        // each axis stretch by its own factor and fill the whole viewport.
        std::string expected = "width=\"" + std::to_string(row.w) + "\" height=\"" + std::to_string(row.h) +
                               "\" viewBox=\"0 0 " + std::to_string(row.ww) + " " + std::to_string(row.wh) +
                               "\" preserveAspectRatio=\"none\">";
        EXPECT_NE(slurp(out_).find(expected), std::string::npos) << row.name << ": " << slurp(out_);
        EXPECT_TRUE(temp_is_empty()) << row.name << ": the working copy is gone";
    }
}

TEST_F(TraceWrapper, AWebpIsCopiedAtItsSizeAndNotRewritten) {
    fs::path webp = picture(source_.path, "small.webp", 800, 600);
    Seen seen;
    // A height-first root would make the repair fail, so success here also proves that no repair
    // is attempted when the size is unchanged.
    ASSERT_TRUE(vector::trace_raster_to_svg(webp, out_, "svg", {}, stand_in(seen, /*height_first=*/true)));
    EXPECT_EQ(fs::path(seen.input).extension(), ".png");
    EXPECT_EQ(seen.size, (ImageSize{800, 600}));
    EXPECT_NE(slurp(out_).find("height=\"600\" width=\"800\">"), std::string::npos) << "untouched";
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(TraceWrapper, AForeignRootFailsOnlyWhenItMustBeRepaired) {
    fs::path small = picture(source_.path, "small.png", 64, 32);
    Seen seen;
    EXPECT_TRUE(vector::trace_raster_to_svg(small, out_, "svg", {}, stand_in(seen, true)));
    // 1700 is over the limit, so this picture is traced at 1600x38 and its root has to be
    // repaired.
    fs::path big = picture(source_.path, "big.png", 1700, 40);
    auto result = vector::trace_raster_to_svg(big, out_, "svg", {}, stand_in(seen, true));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Traced SVG dimensions do not match the working raster");
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(TraceWrapper, SvgzHoldsTheRepairedDocumentAndNoTemporaryFileStays) {
    fs::path big = picture(source_.path, "big.png", 3200, 2000);
    fs::path svgz = source_.path / "out.svgz";
    Seen seen;
    ASSERT_TRUE(vector::trace_raster_to_svg(big, svgz, "svgz", {}, stand_in(seen)));
    std::string document = gunzip(slurp(svgz));
    EXPECT_NE(document.find("width=\"3200\" height=\"2000\" viewBox=\"0 0 1600 1000\""), std::string::npos) << document;
    EXPECT_TRUE(temp_is_empty());

    // The tracer's own message comes back behind a fixed prefix, and the working copy must go on
    // this path too.
    auto failed = vector::trace_raster_to_svg(big, svgz, "svgz", {}, stand_in(seen, false, /*fail=*/true));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Tracekit conversion failed: out of ideas");
    EXPECT_TRUE(temp_is_empty()) << "nothing of the failed trace stays";
}

TEST_F(TraceWrapper, ViewportRepairSentences) {
    // In order: a tag name that merely begins with svg, a root that is never closed, sizes
    // carrying a unit, and sizes found on a child instead of the root.
    struct Row {
        const char* svg;
        const char* sentence;
    } rows[] = {
        {"<svgwidth=\"10\" height=\"5\">", "Traced output is missing its SVG root"},
        {"<svg width=\"10\" height=\"5\"", "Traced SVG root is incomplete"},
        {"<svg width=\"10px\" height=\"5px\">", "Traced SVG dimensions do not match the working raster"},
        {"<svg x=\"1\"><g width=\"10\" height=\"5\"/></svg>", "Traced SVG dimensions do not match the working raster"},
    };
    for (const auto& row : rows) {
        auto result = vector::restore_vector_viewport(row.svg, {20, 10}, {10, 5});
        ASSERT_FALSE(result) << row.svg;
        EXPECT_EQ(result.error(), row.sentence) << row.svg;
    }
    // The child has the same width and height as the root and must come through unchanged: only
    // the root tag is rewritten. The shown size is passed first, the working size second.
    auto once = vector::restore_vector_viewport("<svg width=\"10\" height=\"5\"><g width=\"10\" height=\"5\"/></svg>",
                                                {20, 10}, {10, 5});
    ASSERT_TRUE(once);
    EXPECT_EQ(once.value(),
              "<svg width=\"20\" height=\"10\" viewBox=\"0 0 10 5\" preserveAspectRatio=\"none\"><g width=\"10\" "
              "height=\"5\"/></svg>");
}

TEST_F(TraceWrapper, InputsThatCannotBeRead) {
    fs::path png = picture(source_.path, "real.png", 10, 10);
    fs::path named_jpg = source_.path / "photo.jpg";
    // PNG bytes under a .jpg name: the picture is small enough to trace directly, so the mismatch
    // alone causes the failure, and it comes before the tracer is called.
    fs::copy_file(png, named_jpg);
    Seen seen;
    auto result = vector::trace_raster_to_svg(named_jpg, out_, "svg", {}, stand_in(seen));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("Could not inspect vector input " + named_jpg.string() + ": ", 0), 0u) << result.error();
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(TraceWrapper, ConversionPairsAndOptionOrder) {
    fs::path png = picture(source_.path, "Logo.PNG", 8, 8);
    fs::path gif = source_.path / "anim.gif";
    // Also PNG bytes, yet the expected sentence says gif: the pair is decided by the file name,
    // not the content.
    fs::copy_file(png, gif);
    std::ofstream(source_.path / "d.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
    // The missing.png row has two faults, a file that does not exist and an unknown curve mode,
    // and the option must be the one reported. The last row passes the same bad mode from SVG to
    // PNG, where it is ignored.
    struct Row {
        const char* name;
        std::string input;
        const char* format;
        std::vector<std::string> args;
        std::optional<std::string> sentence;  // nullopt: succeeds
    } rows[] = {
        {"gif_is_no_vector_pair", gif.string(), "svg", {}, "Unsupported vector conversion: gif to svg"},
        {"raster_to_raster", png.string(), "JPG", {}, "Unsupported vector conversion: png to jpg"},
        {"no_extension", (source_.path / "noext").string(), "svg", {},
         "Could not determine file extension for " + (source_.path / "noext").string()},
        {"option_error_before_the_picture", (source_.path / "missing.png").string(), "svg",
         {"-tracekit_mode", "curly"}, "Unknown Tracekit curve mode: curly"},
        {"upper_case_names_trace", png.string(), "SVGZ", {}, std::nullopt},
        {"tracing_options_do_not_matter_when_rendering", (source_.path / "d.svg").string(), "png",
         {"-tracekit_mode", "curly"}, std::nullopt},
    };
    for (const auto& row : rows) {
        auto result = vector::convert_vector_graphic_blocking(row.input, (source_.path / "o").string(), row.format,
                                                              row.args);
        if (row.sentence) {
            ASSERT_FALSE(result) << row.name;
            EXPECT_EQ(result.error(), *row.sentence) << row.name;
        } else {
            // The streamed part is evaluated only when the expectation fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(result) << row.name << ": " << result.error();
        }
    }
}
