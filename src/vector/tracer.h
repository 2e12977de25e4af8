// The program's own raster-to-vector tracer.
#pragma once

#include <string>

#include "shell/result.h"
#include "vector/image.h"
#include "vector/tracing_config.h"

namespace vector {

// A UTF-8 SVG document of the picture. Its root start tag holds exactly
// `width="W" height="H"` with the picture's pixel size; one <path> per shape
// with its fill. Fully transparent pixels stay background.
std::string trace_pixels(const RgbaImage& image, const TracingConfig& config);

}  // namespace vector
