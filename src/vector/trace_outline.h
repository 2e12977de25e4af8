// The tracer's outlines: the pixel edges between regions, cut into chains
// that run between junctions, and each region's contours made of those
// chains. Touching regions share a chain, so whatever smooths a chain
// smooths both sides alike and neighbours never gap or overlap.
#pragma once

#include <cstdint>
#include <vector>

#include "vector/trace_regions.h"

namespace vector::trace {

struct Point {
    int32_t x = 0, y = 0;  // a pixel corner: 0..width, 0..height
    bool operator==(const Point&) const = default;
};

// Coordinates are screen-like (y down). Walking a chain, `left` is the
// label on the left hand side and `right` the one on the right.
struct Chain {
    uint32_t first = 0, end = 0;  // its corner points: Outline::points[first, end), turns only, both ends included
    uint32_t left = 0, right = 0;  // region index, kBackground or kOutside; never both non-regions
    bool closed = false;          // a loop through no junction; its last point repeats the first
};

struct ChainUse {
    uint32_t chain = 0;
    bool reversed = false;  // walked backwards, so that the region is on the left
};

// A closed outline of one region, the region on its left: an outer one runs
// counter-clockwise on screen, a hole clockwise.
struct Contour {
    uint32_t first = 0, end = 0;  // Outline::uses[first, end)
    bool hole = false;
};

struct Outline {
    std::vector<Point> points;
    std::vector<Chain> chains;       // in scan order of where each walk began
    std::vector<ChainUse> uses;
    std::vector<Contour> contours;   // grouped by region, its outer contour first
    std::vector<uint32_t> region_contours;  // regions + 1 offsets into contours
};

// Every region gets exactly one outer contour and one contour per hole;
// a region touching itself at a corner is split there as 4-connectivity says,
// unless the map joins its regions across corners.
Outline trace_outline(const RegionMap& map);

}  // namespace vector::trace
