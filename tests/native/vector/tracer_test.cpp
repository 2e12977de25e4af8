// The tracer against pictures built in memory, its SVG rendered back with
// librsvg: pixel mode gives the picture back exactly, polygons and splines
// stay close to it, cutout shapes never overlap, and every option shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "render.h"
#include "vector/trace_outline.h"
#include "vector/tracer.h"

using vector::ColorMode;
using vector::CurveMode;
using vector::Hierarchy;
using vector::RgbaImage;
using vector::TracingConfig;
using vector::trace_pixels;
using vector_test::render_svg;

namespace {

struct Rgba {
    uint8_t r, g, b, a = 255;
};

RgbaImage canvas(uint32_t width, uint32_t height, Rgba fill) {
    RgbaImage image;
    image.width = width, image.height = height;
    image.pixels.resize(size_t(width) * height * 4);
    for (size_t i = 0; i < image.pixels.size(); i += 4)
        image.pixels[i] = fill.r, image.pixels[i + 1] = fill.g, image.pixels[i + 2] = fill.b, image.pixels[i + 3] = fill.a;
    return image;
}

void paint(RgbaImage& image, Rgba colour, const std::function<bool(double, double)>& inside) {
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            if (inside(x + 0.5, y + 0.5)) {
                uint8_t* p = image.pixel(x, y);
                p[0] = colour.r, p[1] = colour.g, p[2] = colour.b, p[3] = colour.a;
            }
}

std::function<bool(double, double)> disc(double cx, double cy, double r) {
    return [=](double x, double y) { return std::hypot(x - cx, y - cy) < r; };
}
std::function<bool(double, double)> box(double x0, double y0, double x1, double y1) {
    return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

// Colours are multiples of four, so precision 6 keeps them as they are.
constexpr Rgba kPaper{248, 244, 236}, kRed{200, 40, 40}, kBlue{32, 64, 160}, kGreen{40, 152, 72}, kInk{20, 20, 28};
constexpr Rgba kClear{0, 0, 0, 0};

RgbaImage disc_picture() {
    RgbaImage image = canvas(64, 48, kPaper);
    paint(image, kRed, disc(30, 24, 17.5));
    return image;
}

RgbaImage ring_picture(Rgba background) {
    RgbaImage image = canvas(60, 60, background);
    paint(image, kBlue, [](double x, double y) {
        const double d = std::hypot(x - 30, y - 30);
        return d < 24 && d >= 11;
    });
    return image;
}

RgbaImage flag_picture() {
    RgbaImage image = canvas(60, 40, kPaper);
    paint(image, kBlue, box(0, 0, 20, 40));
    paint(image, kRed, box(40, 0, 60, 40));
    paint(image, kGreen, box(20, 16, 40, 24));
    return image;
}

// Strokes like letters: an E, an O, a slanted bar, a T, on paper.
RgbaImage glyph_picture() {
    RgbaImage image = canvas(96, 48, kPaper);
    paint(image, kInk, box(6, 8, 11, 40));
    paint(image, kInk, box(6, 8, 24, 13));
    paint(image, kInk, box(6, 22, 20, 27));
    paint(image, kInk, box(6, 35, 24, 40));
    paint(image, kInk, [](double x, double y) {
        const double d = std::hypot((x - 40) / 9, (y - 24) / 15);
        return d < 1 && std::hypot((x - 40) / 4.5, (y - 24) / 10) >= 1;
    });
    paint(image, kRed, [](double x, double y) { return y >= 8 && y < 40 && std::fabs((x - 56) - (40 - y) * 0.45) < 3; });
    paint(image, kInk, box(70, 8, 92, 13));
    paint(image, kInk, box(78.5, 8, 83.5, 40));
    return image;
}

// Long straight sides running into quarter circles.
RgbaImage rounded_box_picture() {
    RgbaImage image = canvas(120, 80, kPaper);
    paint(image, kGreen, [](double x, double y) {
        const double cx = std::clamp(x, 22.0, 98.0), cy = std::clamp(y, 22.0, 58.0);
        return std::hypot(x - cx, y - cy) < 12;
    });
    return image;
}

// Per-pixel noise from four colours: diagonal touches, pinches and holes everywhere.
RgbaImage noise_picture(uint32_t width = 40, uint32_t height = 30, uint32_t seed = 7) {
    const Rgba palette[4] = {kPaper, kRed, kBlue, kInk};
    RgbaImage image = canvas(width, height, kPaper);
    uint32_t state = seed;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const Rgba c = palette[(state >> 28) & 3];
            uint8_t* p = image.pixel(x, y);
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    return image;
}

struct Picture {
    const char* name;
    RgbaImage image;
};

std::vector<Picture> pictures() {
    return {{"disc", disc_picture()},         {"ring", ring_picture(kPaper)}, {"ring_on_clear", ring_picture(kClear)},
            {"flag", flag_picture()},         {"glyphs", glyph_picture()},    {"noise", noise_picture()},
            {"rounded_box", rounded_box_picture()}};
}

// Keeps every region as it is: pixel mode must then give the picture back.
TracingConfig exact(CurveMode mode = CurveMode::None, Hierarchy hierarchy = Hierarchy::Stacked) {
    TracingConfig config;
    config.curve_mode = mode;
    config.hierarchy = hierarchy;
    config.filter_speckle = 0;
    config.layer_difference = 1;
    return config;
}

const char* mode_name(CurveMode mode) {
    return mode == CurveMode::None ? "pixel" : mode == CurveMode::Polygon ? "polygon" : "spline";
}

int channel_gap(const uint8_t* a, const uint8_t* b) {
    int gap = 0;
    for (int c = 0; c < 4; ++c) gap = std::max(gap, std::abs(int(a[c]) - int(b[c])));
    return gap;
}

// Fully transparent pixels compare equal whatever their colour bytes.
size_t differing_pixels(const RgbaImage& a, const RgbaImage& b, int tolerance) {
    size_t count = 0;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x) {
            const uint8_t* p = a.pixel(x, y);
            const uint8_t* q = b.pixel(x, y);
            if (p[3] == 0 && q[3] == 0) continue;
            if (channel_gap(p, q) > tolerance) ++count;
        }
    return count;
}

double differing_share(const RgbaImage& a, const RgbaImage& b, int tolerance = 160) {
    return double(differing_pixels(a, b, tolerance)) / (double(a.width) * a.height);
}

std::vector<std::string> path_elements(const std::string& svg) {
    std::vector<std::string> out;
    for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1))
        out.push_back(svg.substr(at, svg.find("/>", at) + 2 - at));
    return out;
}

std::string root_tag(const std::string& svg) {
    const size_t at = svg.find("<svg ");
    return at == std::string::npos ? "" : svg.substr(at, svg.find('>', at) + 1 - at);
}

std::string document_with(const std::string& svg, const std::string& paths) {
    return root_tag(svg) + "\n" + paths + "</svg>\n";
}

std::vector<std::string> d_attributes(const std::string& svg) {
    std::vector<std::string> out;
    static const std::regex d(" d=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), d); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

std::vector<std::string> numbers_in(const std::string& text) {
    std::vector<std::string> out;
    static const std::regex number("-?[0-9]+(\\.[0-9]+)?(e-?[0-9]+)?");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

size_t count_of(const std::string& text, char c) { return size_t(std::count(text.begin(), text.end(), c)); }

}  // namespace

// ---------------------------------------------------------------------------
// The document's shape

TEST(TracerDocument, root_start_tag_holds_exactly_width_then_height) {
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {64, 48}, {48, 64}, {640, 480}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        RgbaImage image = canvas(w, h, kPaper);
        paint(image, kRed, box(0, 0, w / 2.0, h));
        const std::string svg = trace_pixels(image, TracingConfig{});
        EXPECT_EQ(root_tag(svg), "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + std::to_string(w) +
                                     "\" height=\"" + std::to_string(h) + "\">");
        EXPECT_EQ(svg.find("<svg "), svg.find("<svg"));  // one root, opened once
        EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");

        GError* error = nullptr;
        RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
        ASSERT_NE(handle, nullptr) << (error ? error->message : "");
        double rw = 0, rh = 0;
        EXPECT_TRUE(rsvg_handle_get_intrinsic_size_in_pixels(handle, &rw, &rh));
        EXPECT_EQ(rw, double(w));
        EXPECT_EQ(rh, double(h));
        g_object_unref(handle);
    }
}

TEST(TracerDocument, empty_and_clear_pictures_give_a_document_without_paths) {
    RgbaImage empty;
    const std::string none = trace_pixels(empty, TracingConfig{});
    EXPECT_NE(none.find("width=\"0\" height=\"0\""), std::string::npos);
    EXPECT_TRUE(path_elements(none).empty());

    const std::string clear = trace_pixels(canvas(30, 20, kClear), TracingConfig{});
    EXPECT_NE(clear.find("width=\"30\" height=\"20\""), std::string::npos);
    EXPECT_TRUE(path_elements(clear).empty());
}

TEST(TracerDocument, one_path_per_shape_with_its_fill) {
    // Flag: blue, paper, red stripes, a green bar: paper above and below the
    // bar are two shapes.
    const std::string svg = trace_pixels(flag_picture(), exact());
    const auto paths = path_elements(svg);
    ASSERT_EQ(paths.size(), 5u) << svg;
    size_t paper = 0, blue = 0, red = 0, green = 0;
    for (const std::string& p : paths) {
        paper += p.find("fill=\"#f8f4ec\"") != std::string::npos;
        blue += p.find("fill=\"#2040a0\"") != std::string::npos;
        red += p.find("fill=\"#c82828\"") != std::string::npos;
        green += p.find("fill=\"#289848\"") != std::string::npos;
        EXPECT_EQ(p.find("fill-opacity"), std::string::npos) << p;
    }
    EXPECT_EQ(paper, 2u);
    EXPECT_EQ(blue, 1u);
    EXPECT_EQ(red, 1u);
    EXPECT_EQ(green, 1u);
}

TEST(TracerDocument, same_input_same_output_also_on_threads_at_once) {
    const RgbaImage image = noise_picture(64, 48, 11);
    TracingConfig config;  // balanced defaults, spline
    const std::string first = trace_pixels(image, config);
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = trace_pixels(image, config); });
    for (auto& t : threads) t.join();
    for (const std::string& r : results) EXPECT_EQ(r, first);
}

// ---------------------------------------------------------------------------
// Fidelity per curve mode

TEST(TracerFidelity, pixel_mode_is_exact_on_noise_of_every_shape_and_palette) {
    // Two colours make the most diagonal touches; a clear entry makes holes
    // and pinches against the background; thin pictures have only edges.
    const std::vector<Rgba> palettes[] = {{kPaper, kInk}, {kPaper, kRed, kClear}, {kRed, kBlue, kGreen, kClear}};
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {13, 9}, {64, 64}};
    uint32_t seed = 1;
    for (const auto& palette : palettes)
        for (const auto& [w, h] : sizes)
            for (Hierarchy hierarchy : {Hierarchy::Stacked, Hierarchy::Cutout}) {
                SCOPED_TRACE(std::to_string(palette.size()) + " colours, " + std::to_string(w) + "x" + std::to_string(h));
                RgbaImage image = canvas(w, h, kPaper);
                uint32_t state = seed++;
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        state = state * 1664525u + 1013904223u;
                        const Rgba c = palette[(state >> 24) % palette.size()];
                        uint8_t* p = image.pixel(x, y);
                        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
                    }
                const std::string svg = trace_pixels(image, exact(CurveMode::None, hierarchy));
                EXPECT_EQ(differing_pixels(image, render_svg(svg, w, h), 0), 0u) << svg;
            }
}

TEST(TracerFidelity, pixel_mode_gives_the_picture_back_exactly) {
    for (const Picture& picture : pictures())
        for (Hierarchy hierarchy : {Hierarchy::Stacked, Hierarchy::Cutout})
            for (int precision : {6, 8}) {
                SCOPED_TRACE(std::string(picture.name) + (hierarchy == Hierarchy::Stacked ? " stacked" : " cutout") +
                             " precision " + std::to_string(precision));
                TracingConfig config = exact(CurveMode::None, hierarchy);
                config.color_precision = precision;
                const std::string svg = trace_pixels(picture.image, config);
                const RgbaImage back = render_svg(svg, picture.image.width, picture.image.height);
                ASSERT_EQ(back.width, picture.image.width);
                EXPECT_EQ(differing_pixels(picture.image, back, 0), 0u) << svg;
            }
}

TEST(TracerFidelity, polygon_and_spline_stay_close_to_the_picture) {
    // Share of pixels off by more than 160 in a channel, or on a clear
    // background covered less than about a third: edge pixels of a smoothed
    // staircase are partly covered, whole wrong runs are not. Straight
    // stripes come out exact in every mode.
    struct Limit {
        const char* name;
        double polygon, spline;
    };
    const Limit limits[] = {{"disc", 0.003, 0.003}, {"ring", 0.003, 0.003},  {"ring_on_clear", 0.025, 0.025},
                            {"flag", 0.0, 0.0},     {"glyphs", 0.008, 0.008}, {"noise", 0.01, 0.01},
                            {"rounded_box", 0.001, 0.006}};
    const auto all = pictures();
    for (const Limit& limit : limits) {
        const Picture& picture = *std::find_if(all.begin(), all.end(), [&](const Picture& p) { return p.name == std::string(limit.name); });
        for (CurveMode mode : {CurveMode::Polygon, CurveMode::Spline})
            for (Hierarchy hierarchy : {Hierarchy::Stacked, Hierarchy::Cutout}) {
                SCOPED_TRACE(std::string(picture.name) + " " + mode_name(mode) +
                             (hierarchy == Hierarchy::Stacked ? " stacked" : " cutout"));
                const std::string svg = trace_pixels(picture.image, exact(mode, hierarchy));
                const RgbaImage back = render_svg(svg, picture.image.width, picture.image.height);
                ASSERT_EQ(back.width, picture.image.width);
                const double share = differing_share(picture.image, back);
                EXPECT_LE(share, mode == CurveMode::Polygon ? limit.polygon : limit.spline) << svg;
            }
    }
}

// ---------------------------------------------------------------------------
// Hierarchy

namespace {

// Each path rendered alone; the sum of their alphas per pixel.
std::vector<uint32_t> coverage_sum(const std::string& svg, uint32_t width, uint32_t height) {
    std::vector<uint32_t> sum(size_t(width) * height, 0);
    for (const std::string& path : path_elements(svg)) {
        const RgbaImage one = render_svg(document_with(svg, path + "\n"), width, height);
        for (size_t i = 0; i < sum.size(); ++i) sum[i] += one.pixels[i * 4 + 3];
    }
    return sum;
}

RgbaImage render_path(const std::string& svg, size_t index, uint32_t width, uint32_t height) {
    return render_svg(document_with(svg, path_elements(svg).at(index) + "\n"), width, height);
}

}  // namespace

TEST(TracerHierarchy, cutout_shapes_never_overlap) {
    for (const Picture& picture : pictures())
        for (CurveMode mode : {CurveMode::None, CurveMode::Polygon, CurveMode::Spline}) {
            SCOPED_TRACE(std::string(picture.name) + " " + mode_name(mode));
            const std::string svg = trace_pixels(picture.image, exact(mode, Hierarchy::Cutout));
            const std::vector<uint32_t> sum = coverage_sum(svg, picture.image.width, picture.image.height);
            uint32_t most = 0;
            size_t wrong = 0;
            for (size_t i = 0; i < sum.size(); ++i) {
                most = std::max(most, sum[i]);
                // Pixel edges cover each pixel by exactly one shape, and none where it is clear.
                if (mode == CurveMode::None) wrong += sum[i] != (picture.image.pixels[i * 4 + 3] ? 255u : 0u);
            }
            // Neighbours share each smoothed edge, so edge pixels split their
            // coverage; cairo's estimate of a slanted edge's coverage is a few
            // levels off per shape, a pixel covered twice would sum to 510.
            EXPECT_LE(most, mode == CurveMode::None ? 255u : 255u + 24u);
            EXPECT_EQ(wrong, 0u);
        }
}

TEST(TracerHierarchy, stacked_shapes_lie_under_later_ones_and_keep_clear_holes) {
    for (CurveMode mode : {CurveMode::None, CurveMode::Polygon, CurveMode::Spline}) {
        SCOPED_TRACE(mode_name(mode));
        // On paper: paper outside, the ring, the paper in its hole. Larger
        // first; each fills the hole that later shapes paint over.
        const RgbaImage on_paper = ring_picture(kPaper);
        const std::string stacked = trace_pixels(on_paper, exact(mode, Hierarchy::Stacked));
        ASSERT_EQ(path_elements(stacked).size(), 3u) << stacked;
        const RgbaImage outside = render_path(stacked, 0, 60, 60);
        const RgbaImage ring = render_path(stacked, 1, 60, 60);
        EXPECT_EQ(outside.pixel(30, 30)[3], 255);  // the paper outside covers everything
        EXPECT_EQ(outside.pixel(30, 10)[3], 255);
        EXPECT_EQ(ring.pixel(30, 30)[3], 255);  // the ring covers its hole
        EXPECT_EQ(ring.pixel(2, 2)[3], 0);
        EXPECT_NE(path_elements(stacked)[0].find("f8f4ec"), std::string::npos);
        EXPECT_NE(path_elements(stacked)[1].find("2040a0"), std::string::npos);
        // Fewer subpaths than cutout, which draws each hole.
        const std::string cutout = trace_pixels(on_paper, exact(mode, Hierarchy::Cutout));
        EXPECT_LT(count_of(stacked, 'M'), count_of(cutout, 'M'));
        const RgbaImage cut_outside = render_path(cutout, 0, 60, 60);
        EXPECT_EQ(cut_outside.pixel(30, 10)[3], 0);
        EXPECT_EQ(cut_outside.pixel(30, 30)[3], 0);

        // On a clear background the hole shows what is behind: it stays open.
        const std::string clear = trace_pixels(ring_picture(kClear), exact(mode, Hierarchy::Stacked));
        ASSERT_EQ(path_elements(clear).size(), 1u);
        const RgbaImage back = render_svg(clear, 60, 60);
        EXPECT_EQ(back.pixel(30, 30)[3], 0);
        EXPECT_EQ(back.pixel(30, 10)[3], 255);
        EXPECT_EQ(back.pixel(1, 1)[3], 0);
    }
}

TEST(TracerHierarchy, stacked_hole_stays_open_when_something_inside_is_drawn_earlier_or_clear) {
    // A thin frame (small area, drawn late) around a large square (drawn
    // early): filling the frame's hole would hide the square.
    RgbaImage image = canvas(40, 40, kPaper);
    paint(image, kBlue, box(4, 4, 36, 36));
    paint(image, kRed, box(6, 6, 34, 34));
    // Inside the red square, a clear pixel block and a small green one.
    paint(image, kClear, box(10, 10, 14, 14));
    paint(image, kGreen, box(20, 20, 24, 24));
    for (CurveMode mode : {CurveMode::None, CurveMode::Spline}) {
        SCOPED_TRACE(mode_name(mode));
        const std::string svg = trace_pixels(image, exact(mode, Hierarchy::Stacked));
        const RgbaImage back = render_svg(svg, 40, 40);
        EXPECT_EQ(back.pixel(20, 8)[0], kRed.r);  // not hidden under the blue frame
        EXPECT_EQ(back.pixel(5, 5)[2], kBlue.b);
        EXPECT_EQ(back.pixel(11, 11)[3], 0);  // clear stays clear
        EXPECT_EQ(back.pixel(21, 21)[1], kGreen.g);
        if (mode == CurveMode::None) {
            EXPECT_EQ(differing_pixels(image, back, 0), 0u);
        }
    }
}

// ---------------------------------------------------------------------------
// Clustering: speckles, layers, colour precision

TEST(TracerClusters, speckles_below_the_filter_area_vanish_and_the_rest_stay) {
    struct Row {
        uint64_t filter;
        double small_w, small_h;  // area filter² - 1: vanishes
        double big_w, big_h;      // area filter²: stays
    };
    const Row rows[] = {{2, 1, 3, 2, 2}, {4, 3, 5, 4, 4}, {8, 7, 9, 8, 8}, {10, 9, 11, 10, 10}};
    for (const Row& row : rows)
        for (Rgba background : {kPaper, kClear}) {
            SCOPED_TRACE("filter " + std::to_string(row.filter) + (background.a ? " on paper" : " on clear"));
            RgbaImage image = canvas(48, 24, background);
            paint(image, kRed, box(4, 4, 4 + row.small_w, 4 + row.small_h));
            paint(image, kBlue, box(24, 4, 24 + row.big_w, 4 + row.big_h));
            TracingConfig config = exact();
            config.filter_speckle = row.filter;
            const std::string svg = trace_pixels(image, config);
            EXPECT_EQ(svg.find("c82828"), std::string::npos) << svg;
            EXPECT_NE(svg.find("2040a0"), std::string::npos) << svg;
            const RgbaImage back = render_svg(svg, 48, 24);
            RgbaImage expected = image;
            paint(expected, background, box(4, 4, 4 + row.small_w, 4 + row.small_h));
            EXPECT_EQ(differing_pixels(expected, back, 0), 0u);
        }
    // 0 (and 1) keep even a single pixel.
    for (uint64_t filter : {0u, 1u}) {
        RgbaImage image = canvas(16, 16, kPaper);
        paint(image, kRed, box(7, 7, 8, 8));
        TracingConfig config = exact();
        config.filter_speckle = filter;
        EXPECT_EQ(differing_pixels(image, render_svg(trace_pixels(image, config), 16, 16), 0), 0u);
    }
}

TEST(TracerClusters, a_speckle_joins_the_neighbour_nearest_in_colour) {
    // A 2x2 dark red speck on the border between red and blue halves.
    RgbaImage image = canvas(32, 16, kRed);
    paint(image, kBlue, box(16, 0, 32, 16));
    const Rgba near_red{168, 32, 48};
    paint(image, near_red, box(15, 7, 17, 9));
    TracingConfig config = exact();
    config.filter_speckle = 2;
    {
        RgbaImage speck = image;
        paint(speck, near_red, box(14, 7, 17, 9));  // 6 pixels: stays
        const std::string svg = trace_pixels(speck, config);
        EXPECT_EQ(path_elements(svg).size(), 3u) << svg;
    }
    config.filter_speckle = 3;  // 4 < 9: joins red, not blue
    const std::string svg = trace_pixels(image, config);
    ASSERT_EQ(path_elements(svg).size(), 2u) << svg;
    const RgbaImage back = render_svg(svg, 32, 16);
    EXPECT_EQ(channel_gap(back.pixel(16, 8), image.pixel(0, 0)), 0);  // red keeps its colour
    EXPECT_LE(channel_gap(back.pixel(31, 8), image.pixel(31, 0)), 0);
}

TEST(TracerClusters, touching_layers_closer_than_the_layer_difference_merge) {
    // Left and right halves; the distance is the sum over R, G, B and alpha.
    struct Row {
        Rgba left, right;
        int32_t distance;
    };
    const Row rows[] = {
        {{100, 100, 100}, {104, 104, 100}, 8},
        {{100, 100, 100}, {100, 100, 116}, 16},
        {{40, 200, 120}, {60, 180, 120}, 40},
        {{100, 100, 100, 255}, {100, 100, 100, 239}, 16},
    };
    for (const Row& row : rows) {
        RgbaImage image = canvas(20, 10, row.left);
        paint(image, row.right, box(10, 0, 20, 10));
        for (int32_t limit : {row.distance, row.distance + 1}) {
            SCOPED_TRACE("distance " + std::to_string(row.distance) + " limit " + std::to_string(limit));
            TracingConfig config = exact();
            config.color_precision = 8;
            config.layer_difference = limit;
            const std::string svg = trace_pixels(image, config);
            EXPECT_EQ(path_elements(svg).size(), limit > row.distance ? 1u : 2u) << svg;
        }
    }
    // The merged layer is painted in the mean colour of its pixels.
    RgbaImage image = canvas(20, 10, {100, 100, 100});
    paint(image, {112, 100, 100}, box(15, 0, 20, 10));
    TracingConfig config = exact();
    config.color_precision = 8;
    config.layer_difference = 13;
    const std::string svg = trace_pixels(image, config);
    ASSERT_EQ(path_elements(svg).size(), 1u);
    EXPECT_NE(svg.find("fill=\"#676464\""), std::string::npos) << svg;  // (3 * 100 + 112) / 4 = 103
}

TEST(TracerClusters, colour_precision_keeps_that_many_top_bits) {
    // Two halves that differ below the kept bits are one layer, whatever the
    // layer difference; above them, two.
    struct Row {
        int32_t precision;
        uint8_t left, right;
        size_t shapes;
    };
    const Row rows[] = {
        {8, 100, 101, 2}, {7, 100, 101, 1}, {7, 100, 102, 2}, {6, 100, 103, 1}, {6, 100, 104, 2},
        {1, 0, 127, 1},   {1, 127, 128, 2}, {3, 96, 127, 1},  {3, 127, 128, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("precision " + std::to_string(row.precision) + ": " + std::to_string(row.left) + " against " +
                     std::to_string(row.right));
        RgbaImage image = canvas(20, 10, {row.left, 40, 40});
        paint(image, {row.right, 40, 40}, box(10, 0, 20, 10));
        TracingConfig config = exact();
        config.color_precision = row.precision;
        EXPECT_EQ(path_elements(trace_pixels(image, config)).size(), row.shapes);
    }
}

// ---------------------------------------------------------------------------
// Colour modes and transparency

TEST(TracerColour, binary_mode_paints_dark_pixels_black_and_nothing_else) {
    // Blocks of 8x8: luminance over white decides, so a faint dark block is light.
    struct Block {
        Rgba colour;
        bool black;
    };
    const Block blocks[] = {
        {{60, 60, 60}, true},    {{200, 200, 200}, false}, {{127, 127, 127}, true}, {{128, 128, 128}, false},
        {{0, 0, 0, 40}, false},  {{0, 0, 0, 220}, true},   {{255, 0, 0}, true},     {{0, 255, 0}, false},
        {{0, 0, 255}, true},     {{0, 0, 0, 0}, false},
    };
    RgbaImage image = canvas(8 * std::size(blocks), 16, {255, 255, 255});
    for (size_t i = 0; i < std::size(blocks); ++i) paint(image, blocks[i].colour, box(8.0 * i, 4, 8.0 * i + 8, 12));
    for (CurveMode mode : {CurveMode::None, CurveMode::Polygon, CurveMode::Spline}) {
        SCOPED_TRACE(mode_name(mode));
        TracingConfig config;
        config.color_mode = ColorMode::Binary;
        config.curve_mode = mode;
        const std::string svg = trace_pixels(image, config);
        const auto paths = path_elements(svg);
        ASSERT_FALSE(paths.empty());
        for (const std::string& p : paths) {
            EXPECT_NE(p.find("fill=\"#000000\""), std::string::npos) << p;
            EXPECT_EQ(p.find("fill-opacity"), std::string::npos) << p;
        }
        const RgbaImage back = render_svg(svg, image.width, image.height);
        for (size_t i = 0; i < std::size(blocks); ++i) {
            SCOPED_TRACE("block " + std::to_string(i));
            const uint8_t* centre = back.pixel(uint32_t(8 * i + 4), 8);
            EXPECT_EQ(centre[3], blocks[i].black ? 255 : 0);
            if (blocks[i].black) {
                EXPECT_EQ(centre[0] + centre[1] + centre[2], 0);
            }
        }
        EXPECT_EQ(back.pixel(4, 1)[3], 0);  // white paper: background, no paint
    }
    // Pixel mode is exact: black exactly where the blocks are dark.
    TracingConfig config = exact();
    config.color_mode = ColorMode::Binary;
    const RgbaImage back = render_svg(trace_pixels(image, config), image.width, image.height);
    RgbaImage expected = canvas(image.width, image.height, kClear);
    for (size_t i = 0; i < std::size(blocks); ++i)
        if (blocks[i].black) paint(expected, {0, 0, 0}, box(8.0 * i, 4, 8.0 * i + 8, 12));
    EXPECT_EQ(differing_pixels(expected, back, 0), 0u);
}

TEST(TracerColour, binary_black_joins_across_corners_so_thin_strokes_outlast_the_speckle_filter) {
    // Thresholded small print leaves strokes whose pixels meet only at
    // corners: a staircase, a zigzag and a ring of diagonal steps, each of
    // single pixels, far above the filter's area together.
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> pixels;
    };
    std::vector<Case> cases(3);
    cases[0].name = "staircase";
    for (int i = 0; i < 24; ++i) cases[0].pixels.push_back({4 + i, 4 + i});
    cases[1].name = "zigzag";
    for (int i = 0; i < 24; ++i) cases[1].pixels.push_back({4 + i, 4 + (i & 1)});
    cases[2].name = "diamond";
    for (int i = 0; i < 10; ++i)
        for (auto [x, y] : {std::pair{16 + i, 4 + i}, {26 - i, 14 + i}, {16 - i, 24 - i}, {6 + i, 14 - i}})
            cases[2].pixels.push_back({x, y});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RgbaImage image = canvas(32, 32, {255, 255, 255});
        RgbaImage expected = canvas(32, 32, kClear);
        for (auto [x, y] : c.pixels) {
            paint(image, kInk, box(x, y, x + 1, y + 1));
            paint(expected, {0, 0, 0}, box(x, y, x + 1, y + 1));
        }
        TracingConfig config = exact();
        config.color_mode = ColorMode::Binary;
        config.filter_speckle = 4;  // the black-and-white preset's
        const std::string svg = trace_pixels(image, config);
        EXPECT_EQ(path_elements(svg).size(), 1u);  // one shape, not a path per step
        EXPECT_EQ(differing_pixels(expected, render_svg(svg, 32, 32), 0), 0u);
    }
}

TEST(TracerColour, transparent_pixels_get_no_paint_and_partial_alpha_keeps_its_opacity) {
    RgbaImage image = canvas(48, 32, kClear);
    paint(image, kRed, disc(14, 16, 10));
    paint(image, {0, 128, 255, 128}, box(28, 6, 44, 26));
    for (CurveMode mode : {CurveMode::None, CurveMode::Polygon, CurveMode::Spline})
        for (Hierarchy hierarchy : {Hierarchy::Stacked, Hierarchy::Cutout}) {
            SCOPED_TRACE(mode_name(mode));
            TracingConfig config;
            config.curve_mode = mode;
            config.hierarchy = hierarchy;
            const std::string svg = trace_pixels(image, config);
            ASSERT_EQ(path_elements(svg).size(), 2u) << svg;
            EXPECT_NE(svg.find("fill=\"#0080ff\" fill-opacity=\"0.502\""), std::string::npos) << svg;
            const RgbaImage back = render_svg(svg, 48, 32);
            // Clear pixels two and more pixels away from any shape stay clear.
            size_t painted = 0;
            for (uint32_t y = 0; y < 32; ++y)
                for (uint32_t x = 0; x < 48; ++x) {
                    bool near = false;
                    for (int dy = -2; dy <= 2; ++dy)
                        for (int dx = -2; dx <= 2; ++dx) {
                            const int nx = int(x) + dx, ny = int(y) + dy;
                            near = near || (nx >= 0 && ny >= 0 && nx < 48 && ny < 32 && image.pixel(nx, ny)[3] != 0);
                        }
                    if (!near) painted += back.pixel(x, y)[3] != 0;
                }
            EXPECT_EQ(painted, 0u);
            EXPECT_NEAR(back.pixel(36, 16)[3], 128, 1);
            EXPECT_EQ(back.pixel(14, 16)[3], 255);
        }
}

// ---------------------------------------------------------------------------
// Path data

namespace {

size_t decimals(const std::string& number) {
    const size_t dot = number.find('.');
    if (dot == std::string::npos) return 0;
    const size_t e = number.find('e');
    return (e == std::string::npos ? number.size() : e) - dot - 1;
}

}  // namespace

TEST(TracerPathData, coordinates_carry_the_path_precision) {
    const RgbaImage image = disc_picture();
    const RgbaImage reference = render_svg(trace_pixels(image, exact(CurveMode::Spline)), 64, 48);
    for (std::optional<uint32_t> precision : {std::optional<uint32_t>(0), std::optional<uint32_t>(1), std::optional<uint32_t>(2),
                                              std::optional<uint32_t>(3), std::optional<uint32_t>(6), std::optional<uint32_t>()}) {
        SCOPED_TRACE(precision ? "precision " + std::to_string(*precision) : std::string("no precision"));
        TracingConfig config = exact(CurveMode::Spline);
        config.path_precision = precision;
        const std::string svg = trace_pixels(image, config);
        size_t most = 0, count = 0;
        for (const std::string& d : d_attributes(svg))
            for (const std::string& number : numbers_in(d)) {
                most = std::max(most, decimals(number));
                ++count;
                EXPECT_TRUE(number.find('.') == std::string::npos || number.back() != '0') << number;  // no trailing zeros
            }
        ASSERT_GT(count, 20u);
        if (precision) {
            EXPECT_EQ(most, *precision);  // reached, never passed
        } else {
            EXPECT_GT(most, 6u);  // the shortest form of the computed value
        }
        // Rounding moves no edge by more than the last decimal.
        const double share = differing_share(reference, render_svg(svg, 64, 48), 64);
        EXPECT_LE(share, precision == 0u ? 0.03 : 0.002);
    }
}

TEST(TracerPathData, pixel_mode_writes_whole_numbers_with_h_and_v_steps) {
    TracingConfig config = exact();
    config.path_precision = std::nullopt;
    const std::string svg = trace_pixels(glyph_picture(), config);
    for (const std::string& d : d_attributes(svg)) {
        EXPECT_EQ(d.find_first_of(".CLc"), std::string::npos) << d;
        for (const std::string& number : numbers_in(d)) EXPECT_EQ(decimals(number), 0u);
        EXPECT_EQ(d.back(), 'Z');
    }
}

// ---------------------------------------------------------------------------
// Curve options

TEST(TracerCurves, polygon_mode_replaces_the_staircase_by_straight_runs) {
    // A right triangle with a slanted side of slope 2/5: its staircase of
    // about twenty steps becomes one segment; the right angle stays exact.
    RgbaImage image = canvas(48, 32, kPaper);
    paint(image, kBlue, [](double x, double y) { return x >= 4 && y < 28 && y >= 28 - (x - 4) * 0.4 && x < 44; });
    const std::string pixel = trace_pixels(image, exact(CurveMode::None));
    const std::string polygon = trace_pixels(image, exact(CurveMode::Polygon));
    const std::string blue_pixel = path_elements(pixel).at(1), blue_polygon = path_elements(polygon).at(1);
    ASSERT_NE(blue_polygon.find("2040a0"), std::string::npos);
    EXPECT_GT(numbers_in(blue_pixel).size(), 30u);
    EXPECT_LE(numbers_in(blue_polygon).size(), 12u) << blue_polygon;  // three corners, a point or two at the tips
    EXPECT_EQ(blue_polygon.find('C'), std::string::npos);
    const RgbaImage back = render_svg(polygon, 48, 32);
    // The right angle's corner pixel. Next to the acute tips a one-pixel
    // step reads as staircase, so the sides there may lean by half a pixel.
    EXPECT_LE(channel_gap(back.pixel(43, 27), image.pixel(43, 27)), 4);
    EXPECT_LE(differing_share(image, back), 0.005);
    EXPECT_LE(differing_share(image, back, 96), 0.01);
}

TEST(TracerCurves, a_short_segment_beside_a_long_one_does_not_kink) {
    // Long sides into wide quarter circles whose first steps are short
    // segments next to the whole straight side.
    RgbaImage image = canvas(240, 160, kPaper);
    paint(image, kGreen, [](double x, double y) {
        const double cx = std::clamp(x, 60.0, 180.0), cy = std::clamp(y, 60.0, 100.0);
        return std::hypot(x - cx, y - cy) < 44;
    });
    const std::string svg = trace_pixels(image, exact(CurveMode::Spline));
    const RgbaImage back = render_svg(svg, 240, 160);
    // Measured 27 and 0.0068 here; letting the far neighbour of a short
    // segment pull at full distance gives 37 and 0.0087. Where the straight
    // side meets the arc, the spline's guide (run midpoints) still drifts
    // off by up to a pixel: those are the pixels left.
    EXPECT_LE(differing_pixels(image, back, 160), 30u) << svg;
    EXPECT_LE(differing_share(image, back, 64), 0.0075);
}

TEST(TracerCurves, corners_sharper_than_the_threshold_stay_sharp) {
    RgbaImage image = canvas(40, 40, kPaper);
    paint(image, kRed, box(8, 8, 32, 32));
    for (int32_t threshold : {0, 60, 89, 91, 180}) {
        SCOPED_TRACE("corner threshold " + std::to_string(threshold));
        TracingConfig config = exact(CurveMode::Spline);
        config.corner_threshold = threshold;
        const std::string svg = trace_pixels(image, config);
        const std::string square = path_elements(svg).at(1);
        const RgbaImage back = render_svg(svg, 40, 40);
        if (threshold < 90) {  // the square's corners turn by 90 degrees
            EXPECT_EQ(square.find('C'), std::string::npos) << square;
            EXPECT_EQ(differing_pixels(image, back, 0), 0u);
        } else {
            EXPECT_NE(square.find('C'), std::string::npos) << square;
            EXPECT_NE(back.pixel(8, 8)[0], kRed.r);  // rounded off
            EXPECT_EQ(back.pixel(20, 20)[0], kRed.r);
        }
    }
}

TEST(TracerCurves, splice_threshold_sets_how_much_turning_one_bezier_takes) {
    RgbaImage image = canvas(100, 100, kPaper);
    paint(image, kRed, disc(50, 50, 40));
    size_t last = SIZE_MAX;
    for (int32_t splice : {10, 30, 60, 120}) {
        SCOPED_TRACE("splice threshold " + std::to_string(splice));
        TracingConfig config = exact(CurveMode::Spline);
        config.splice_threshold = splice;
        config.corner_threshold = 180;
        const std::string svg = trace_pixels(image, config);
        const std::string circle = path_elements(svg).at(1);
        const size_t cubics = numbers_in(circle).size() / 6;
        // A piece gathers at most `splice` degrees between its ends, and the
        // turn at a cut (a few degrees here) belongs to neither: a full turn
        // takes at least 360 / (splice + that) pieces; the fit may cut more.
        EXPECT_GE(cubics, size_t(360 / (splice + 8))) << circle;
        EXPECT_LT(cubics, last);
        last = cubics;
        EXPECT_LE(differing_share(image, render_svg(svg, 100, 100)), 0.003);
    }
}

TEST(TracerCurves, subdivision_follows_the_length_threshold_and_iterations) {
    // A large triangle, every corner smoothed: its sides are long polygon
    // segments, so each further round and each length shows in the output.
    RgbaImage image = canvas(120, 110, kPaper);
    paint(image, kBlue, [](double x, double y) {
        return y < 100 && y > 10 + std::fabs(x - 60) * 1.6;
    });
    std::vector<std::string> outputs;
    std::vector<double> shares;  // paint in a corner
    struct Row {
        double length;
        uint64_t iterations;
    };
    for (const Row& row : {Row{3.5, 1}, Row{3.5, 2}, Row{3.5, 3}, Row{3.5, 10}, Row{6, 20}, Row{10, 10}}) {
        SCOPED_TRACE("length " + std::to_string(row.length) + ", iterations " + std::to_string(row.iterations));
        TracingConfig config = exact(CurveMode::Spline);
        config.corner_threshold = 180;
        config.length_threshold = row.length;
        config.max_iterations = row.iterations;
        config.path_precision = std::nullopt;
        const std::string svg = trace_pixels(image, config);
        for (const std::string& seen : outputs) EXPECT_NE(svg, seen);
        outputs.push_back(svg);
        // Rounded corners cost a few pixels, more for longer cuts; the sides
        // stay where they were.
        const RgbaImage back = render_svg(svg, 120, 110);
        // Paint near the lower left corner (4, 100), blue 160 against paper 236.
        double mass = 0;
        for (uint32_t y = 90; y < 100; ++y)
            for (uint32_t x = 0; x < 16; ++x) mass += (236.0 - back.pixel(x, y)[2]) / (236 - 160);
        shares.push_back(mass);
        EXPECT_LE(differing_share(image, back), 0.015);
        EXPECT_EQ(channel_gap(back.pixel(60, 98), image.pixel(60, 98)), 0);
        EXPECT_EQ(channel_gap(back.pixel(60, 101), image.pixel(60, 101)), 0);
        EXPECT_EQ(channel_gap(back.pixel(30, 70), image.pixel(30, 70)), 0);
    }
    // Longer segments round the corners off more: smoother, farther from the pixels.
    EXPECT_GT(shares[3], shares[4]);
    EXPECT_GT(shares[4], shares[5]);

    // On a disc the cuts are bounded by its short polygon segments, so there
    // the length acts through the subdivision alone.
    RgbaImage round = canvas(100, 100, kPaper);
    paint(round, kRed, disc(50, 50, 40));
    TracingConfig config = exact(CurveMode::Spline);
    config.path_precision = std::nullopt;
    config.length_threshold = 3.5;
    const std::string fine = trace_pixels(round, config);
    config.length_threshold = 10;
    const std::string coarse = trace_pixels(round, config);
    EXPECT_NE(fine, coarse);
    EXPECT_LE(differing_share(round, render_svg(coarse, 100, 100)), 0.003);
}

// ---------------------------------------------------------------------------
// Outlines: the contour structure the paths are made of


namespace {

// Holes of one region counted independently: components of everything else,
// joined across corners when the regions are not (the dual connectivity),
// that do not reach beyond the picture.
size_t count_holes(const vector::trace::RegionMap& map, uint32_t region) {
    const int w = int(map.width) + 2, h = int(map.height) + 2;
    auto inside_region = [&](int x, int y) {
        return x > 0 && y > 0 && x < w - 1 && y < h - 1 && map.labels[size_t(y - 1) * map.width + (x - 1)] == region;
    };
    std::vector<int> component(size_t(w) * h, -1);
    int next = 0;
    std::vector<std::pair<int, int>> stack;
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            if (inside_region(x0, y0) || component[size_t(y0) * w + x0] >= 0) continue;
            stack.assign(1, {x0, y0});
            component[size_t(y0) * w + x0] = next;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (map.diagonal && dx != 0 && dy != 0) continue;
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h || inside_region(nx, ny)) continue;
                        if (component[size_t(ny) * w + nx] >= 0) continue;
                        component[size_t(ny) * w + nx] = next;
                        stack.push_back({nx, ny});
                    }
            }
            ++next;
        }
    return size_t(next - 1);  // the first one is the outside (the padded frame)
}

}  // namespace

TEST(TracerOutline, every_region_has_one_outer_contour_and_one_per_hole) {
    // Self-touching at a corner: the ring's inside joins the outside
    // diagonally, so it is no hole; the second picture's is.
    const char* drawn[] = {
        "RRR.\nR.R.\nRR..\n....",
        "RRRR\nR..R\nRRRR\n....",
        "RRR..\nR.RR.\nRRR.R\n..RRR",
    };
    std::vector<RgbaImage> images;
    for (const char* text : drawn) {
        std::vector<std::string> rows;
        for (const char* p = text; *p;) {
            const char* end = std::strchr(p, '\n');
            rows.emplace_back(p, end ? end : p + std::strlen(p));
            p = end ? end + 1 : p + std::strlen(p);
        }
        RgbaImage image = canvas(uint32_t(rows[0].size()), uint32_t(rows.size()), kPaper);
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x)
                if (rows[y][x] == 'R') paint(image, kRed, box(x, y, x + 1, y + 1));
        images.push_back(image);
    }
    const std::vector<Rgba> palettes[] = {{kPaper, kInk}, {kPaper, kRed, kClear}};
    uint32_t seed = 3;
    for (const auto& palette : palettes)
        for (int i = 0; i < 4; ++i) {
            RgbaImage image = canvas(48, 36, kPaper);
            uint32_t state = seed++;
            for (size_t p = 0; p < image.pixels.size(); p += 4) {
                state = state * 1664525u + 1013904223u;
                const Rgba c = palette[(state >> 24) % palette.size()];
                image.pixels[p] = c.r, image.pixels[p + 1] = c.g, image.pixels[p + 2] = c.b, image.pixels[p + 3] = c.a;
            }
            images.push_back(image);
        }
    TracingConfig binary = exact();
    binary.color_mode = ColorMode::Binary;
    size_t index = 0, holes_seen = 0, binary_holes_seen = 0;
    for (const RgbaImage& image : images)
        for (const TracingConfig& config : {exact(), binary}) {
            const bool joined = config.color_mode == ColorMode::Binary;
            SCOPED_TRACE("picture " + std::to_string(index++ / 2) + (joined ? " in black and white" : ""));
            const auto map = vector::trace::segment(image, config);
            EXPECT_EQ(map.diagonal, joined);
            const auto outline = vector::trace::trace_outline(map);
            for (uint32_t r = 0; r < map.regions.size(); ++r) {
                SCOPED_TRACE("region " + std::to_string(r));
                const uint32_t first = outline.region_contours[r], end = outline.region_contours[r + 1];
                ASSERT_GT(end, first);
                EXPECT_FALSE(outline.contours[first].hole);
                size_t holes = 0;
                for (uint32_t c = first + 1; c < end; ++c) holes += outline.contours[c].hole;
                EXPECT_EQ(holes, end - first - 1);  // one outer contour only
                EXPECT_EQ(holes, count_holes(map, r));
                (joined ? binary_holes_seen : holes_seen) += holes;
            }
        }
    EXPECT_GT(holes_seen, 40u);  // the pictures do have holes to count
    EXPECT_GT(binary_holes_seen, 10u);
    // The drawn ones: the corner-touching ring has none, the closed one one.
    EXPECT_EQ(count_holes(vector::trace::segment(images[0], exact()), 0), 0u);  // R comes first in scan order
    EXPECT_EQ(count_holes(vector::trace::segment(images[1], exact()), 0), 1u);
    // Joined across corners the first ring closes round its inside.
    EXPECT_EQ(count_holes(vector::trace::segment(images[0], binary), 0), 1u);
}
