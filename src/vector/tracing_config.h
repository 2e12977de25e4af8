// What steers the tracer; filled from the step's argument list.
#pragma once

#include <cstdint>
#include <optional>

namespace vector {

enum class ColorMode { Color, Binary };
enum class Hierarchy { Stacked, Cutout };
enum class CurveMode { None, Polygon, Spline };

struct TracingConfig {
    ColorMode color_mode = ColorMode::Color;
    Hierarchy hierarchy = Hierarchy::Stacked;
    CurveMode curve_mode = CurveMode::Spline;
    uint64_t filter_speckle = 4;         // 0..16: regions below this size squared vanish
    int32_t color_precision = 6;         // 1..8 significant bits kept per channel
    int32_t layer_difference = 16;       // 1..255: colour distance that still merges layers
    int32_t corner_threshold = 60;       // 0..180 degrees
    double length_threshold = 4.0;       // 3.5..10
    uint64_t max_iterations = 10;        // 1..20
    int32_t splice_threshold = 45;       // 0..180 degrees
    std::optional<uint32_t> path_precision = 2;  // 0..6 decimals, nullopt: as computed

    bool operator==(const TracingConfig&) const = default;
};

}  // namespace vector
