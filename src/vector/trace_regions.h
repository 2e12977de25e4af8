// The tracer's clustering: pixels cut to the colour precision (or to black
// and white), grouped into 4-connected regions, and regions merged by
// colour distance (layer difference) and by area (speckle filter).
#pragma once

#include <cstdint>
#include <vector>

#include "vector/image.h"
#include "vector/tracing_config.h"

namespace vector::trace {

inline constexpr uint32_t kBackground = 0xFFFFFFFF;  // never painted: transparent, or white in binary mode
inline constexpr uint32_t kOutside = 0xFFFFFFFE;     // beyond the picture's edge (outlines only)

struct Region {
    uint8_t r = 0, g = 0, b = 0, a = 255;  // mean of its pixels, speckles it absorbed aside; binary: black
    uint32_t area = 0;                     // pixels, at least 1
};

struct RegionMap {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> labels;  // width * height, row by row: a region index or kBackground
    std::vector<Region> regions;   // numbered in scan order of each region's first pixel
    bool diagonal = false;         // regions join across corners (binary mode's black)
};

// Deterministic for a given picture and configuration. Each region is one
// 4-connected set of pixels; no two touching regions share a colour key.
// Binary mode's black joins across corners as well (8-connected, against
// 4-connected white), so a thin stroke whose steps only meet diagonally
// stays one shape instead of falling apart into speckles.
// Touching regions whose mean colours differ by less than layer_difference
// (sum of the absolute differences of R, G, B and alpha) have joined, then
// regions below filter_speckle² pixels have joined the touching region of
// the nearest colour (keeping that one's colour), or become background when
// nothing else touches them.
RegionMap segment(const RgbaImage& image, const TracingConfig& config);

}  // namespace vector::trace
