// The tracer's curve fitting: each chain becomes a run of straight and
// cubic segments from its first corner point to its last. The chain's ends
// stay exactly where they are, so chains still meet after fitting.
#pragma once

#include <cstdint>
#include <vector>

#include "vector/trace_outline.h"
#include "vector/tracing_config.h"

namespace vector::trace {

struct Vec2 {
    double x = 0, y = 0;
};

struct Segment {
    Vec2 c1, c2;         // control points; only for cubics
    Vec2 to;             // where it ends; it starts where the one before ended
    bool cubic = false;  // else a straight line
};

struct ChainShape {
    Vec2 start;                   // the chain's first point
    uint32_t first = 0, end = 0;  // ChainShapes::segments[first, end), at least one
};

struct ChainShapes {
    std::vector<Segment> segments;
    std::vector<ChainShape> chains;  // one per Outline::chains entry
};

// CurveMode::None: the pixel staircase as it is. Polygon: the staircase
// replaced by straight runs within one pixel of it. Spline: that polygon
// subdivided while segments are longer than length_threshold (at most
// max_iterations rounds) without moving corners that turn by more than
// corner_threshold degrees, then cut wherever the turning since the last
// cut passes splice_threshold degrees and fitted with cubic Béziers.
ChainShapes fit_chains(const Outline& outline, const TracingConfig& config);

}  // namespace vector::trace
