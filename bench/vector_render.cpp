// The SVG render branch and SVGZ writing, driven one call per process so
// hyperfine and /usr/bin/time can set them beside rsvg-convert and gzip -6
// (bench/run does that), plus the render's own phases timed in process.
//   vector_render --make-paths FILE      a 4000x4000 SVG of 5,000 paths on
//                                        a transparent ground
//   vector_render --make-opaque FILE     the same on an opaque ground
//   vector_render --make-big FILE MB     an SVG of about MB megabytes
//   vector_render --render IN OUT        render_svg_to_raster to PNG
//   vector_render --svgz IN OUT          read_svg_bytes + write_svgz
//   vector_render --phases IN RUNS       parse and draw against PNG encoding
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "timing.h"
#include "vector/codecs.h"
#include "vector/svg.h"

namespace {

// A fixed pseudo-random sequence, so every run draws the same document.
struct Lcg {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
    double uniform(double lo, double hi) { return lo + (hi - lo) * (next() / 2147483648.0); }
};

// One closed shape of cubic curves around a centre, filled and sometimes
// stroked or translucent, the mix a drawing program writes.
std::string random_path(Lcg& rng, double extent, double radius) {
    char buffer[160];
    const double cx = rng.uniform(0, extent), cy = rng.uniform(0, extent);
    std::string d;
    const int points = 3 + int(rng.next() % 6);
    for (int i = 0; i < points; ++i) {
        const double x = cx + rng.uniform(-radius, radius), y = cy + rng.uniform(-radius, radius);
        if (i == 0) {
            std::snprintf(buffer, sizeof buffer, "M%.2f %.2f", x, y);
        } else {
            std::snprintf(buffer, sizeof buffer, "C%.2f %.2f %.2f %.2f %.2f %.2f", x + rng.uniform(-40, 40),
                          y + rng.uniform(-40, 40), x + rng.uniform(-40, 40), y + rng.uniform(-40, 40), x, y);
        }
        d += buffer;
    }
    std::snprintf(buffer, sizeof buffer, "<path fill=\"#%06x\"%s%s d=\"", rng.next() & 0xFFFFFF,
                  rng.next() % 3 == 0 ? " fill-opacity=\"0.6\"" : "",
                  rng.next() % 4 == 0 ? " stroke=\"#202020\" stroke-width=\"3\"" : "");
    return buffer + d + "Z\"/>\n";
}

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    return out.good();
}

enum class Ground { Transparent, Opaque };

std::string svg_head(int size, Ground ground) {
    const std::string s = std::to_string(size);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + s + "\" height=\"" + s + "\" viewBox=\"0 0 " + s +
           " " + s + "\">\n" +
           (ground == Ground::Opaque ? "<rect width=\"100%\" height=\"100%\" fill=\"#f4f1ea\"/>\n" : "");
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

int fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "--make-paths" || mode == "--make-opaque") && argc == 3) {
        Lcg rng;
        std::string svg = svg_head(4000, mode == "--make-opaque" ? Ground::Opaque : Ground::Transparent);
        for (int i = 0; i < 5000; ++i) svg += random_path(rng, 4000, 160);
        return write_text(argv[2], svg + "</svg>\n") ? 0 : fail("could not write the document");
    }
    if (mode == "--make-big" && argc == 4) {
        const size_t target = size_t(std::atof(argv[3]) * 1'000'000);
        Lcg rng;
        std::string svg = svg_head(4000, Ground::Transparent);
        while (svg.size() < target) svg += random_path(rng, 4000, 60);
        return write_text(argv[2], svg + "</svg>\n") ? 0 : fail("could not write the document");
    }
    if (mode == "--render" && argc == 4) {
        auto rendered = vector::render_svg_to_raster(argv[2], argv[3], "png");
        return rendered ? 0 : fail(rendered.error());
    }
    if (mode == "--svgz" && argc == 4) {
        auto bytes = vector::read_svg_bytes(argv[2], "svg");
        if (!bytes) return fail(bytes.error());
        auto written = vector::write_svgz(bytes.value(), argv[3]);
        return written ? 0 : fail(written.error());
    }
    if (mode == "--phases" && argc == 4) {
        const std::string document = read_all(argv[2]);
        const int runs = std::atoi(argv[3]);
        std::vector<double> draw, encode;
        for (int i = 0; i < runs; ++i) {
            vector::RgbaImage image;
            draw.push_back(bench::time_ms([&] {
                auto rendered = vector::render_svg_document(document, "", argv[2]);
                if (!rendered) std::exit(fail(rendered.error()));
                image = std::move(rendered.value());
            }));
            encode.push_back(bench::time_ms([&] {
                FILE* out = std::fopen("/dev/null", "wb");
                auto encoded = vector::codecs::encode_png(image, out);
                std::fclose(out);
                if (!encoded) std::exit(fail(encoded.error()));
            }));
        }
        std::printf("parse + draw + unpremultiply  median %8.1f ms\n", bench::median(draw));
        std::printf("PNG encoding (libpng defaults) median %8.1f ms over %d runs\n", bench::median(encode), runs);
        return 0;
    }
    return fail("usage: vector_render --make-paths FILE | --make-opaque FILE | --make-big FILE MB | --render IN OUT | --svgz IN OUT | "
                "--phases IN RUNS");
}
