// The raster tracer on one PNG with one preset: decode time (libpng, read
// straight into RGBA), trace time (median of the runs), the process's peak
// resident size, and the SVG's size against the PNG's. One process per
// case, so the peak belongs to that case alone.
//   tracer IMAGE.png PRESET [runs [OUT.svg]]   PRESET: balanced, photo, logo, poster or binary
// With OUT.svg the last run's document is written there, so a whole run of
// the process (decode, trace, write) compares with a tool that does the same.
#include <png.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "timing.h"
#include "vector/tracer.h"

namespace {

bool decode_png(const std::string& path, vector::RgbaImage& image) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.pixels.resize(size_t(image.width) * image.height * 4);
    std::vector<png_bytep> rows(image.height);
    for (uint32_t y = 0; y < image.height; ++y) rows[y] = image.pixel(0, y);
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

bool preset(const std::string& name, vector::TracingConfig& config) {
    // The presets' five values, as the option reader fills them.
    struct Row {
        const char* name;
        uint64_t speckle;
        int32_t precision, layer_difference, corner;
        vector::ColorMode mode;
    };
    constexpr Row kRows[] = {
        {"balanced", 4, 6, 16, 60, vector::ColorMode::Color}, {"binary", 4, 6, 16, 60, vector::ColorMode::Binary},
        {"poster", 4, 8, 16, 60, vector::ColorMode::Color},   {"logo", 8, 8, 16, 75, vector::ColorMode::Color},
        {"photo", 10, 8, 48, 180, vector::ColorMode::Color},
    };
    for (const Row& row : kRows)
        if (name == row.name) {
            config.filter_speckle = row.speckle;
            config.color_precision = row.precision;
            config.layer_difference = row.layer_difference;
            config.corner_threshold = row.corner;
            config.color_mode = row.mode;
            return true;
        }
    return false;
}

long file_size(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IMAGE.png PRESET [runs]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1], name = argv[2];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    vector::TracingConfig config;
    if (!preset(name, config)) {
        std::fprintf(stderr, "unknown preset %s\n", name.c_str());
        return 2;
    }
    vector::RgbaImage image;
    bool decoded = false;
    const double decode_ms = bench::time_ms([&] { decoded = decode_png(path, image); });
    if (!decoded) {
        std::fprintf(stderr, "could not decode %s\n", path.c_str());
        return 1;
    }
    std::vector<double> times;
    std::string svg;
    for (int i = 0; i < runs; ++i) times.push_back(bench::time_ms([&] { svg = vector::trace_pixels(image, config); }));
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const long png_bytes = file_size(path);
    size_t paths = 0;
    for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) ++paths;
    const char* base = std::strrchr(path.c_str(), '/');
    if (argc > 4) {
        FILE* out = std::fopen(argv[4], "wb");
        if (!out || std::fwrite(svg.data(), 1, svg.size(), out) != svg.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "could not write %s\n", argv[4]);
            return 1;
        }
    }
    std::printf("%-22s %-8s %ux%u  decode %7.1f ms  trace %8.1f ms  peak %6.1f MiB  png %8ld B  svg %9zu B (%.2fx)  %zu paths\n",
                base ? base + 1 : path.c_str(), name.c_str(), image.width, image.height, decode_ms, bench::median(times),
                usage.ru_maxrss / 1024.0, png_bytes, svg.size(), png_bytes > 0 ? double(svg.size()) / png_bytes : 0.0,
                paths);
    return 0;
}
