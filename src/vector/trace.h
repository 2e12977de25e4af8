// Raster to SVG/SVGZ: what the tracer is given (the file itself, or a PNG
// working copy at most 1600 pixels a side), the viewport repair after a
// downscale, and the clean-up of its temporary files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "shell/result.h"
#include "vector/image.h"
#include "vector/tracing_config.h"

namespace vector {

inline constexpr uint32_t kMaxTracingSide = 1600;

// (raster file, SVG file to write, settings) -> nothing or the tracer's text.
using Tracer = std::function<shell::Status(const std::string& input, const std::string& svg_path,
                                           const TracingConfig& config)>;

// The program's own tracer over a file: decode by extension, trace, write.
shell::Status trace_file(const std::string& input, const std::string& svg_path, const TracingConfig& config);

// The size a side-limited working copy gets.
ImageSize working_size(ImageSize source);

// Rewrites the root's `width="W1" height="H1"` into the source size with a
// viewBox of the working size; the sentences of a missing or foreign root.
shell::Result<std::string> restore_vector_viewport(std::string svg, ImageSize source, ImageSize working);

// format is "svg" or "svgz" (lower case).
shell::Status trace_raster_to_svg(const std::string& input_path, const std::string& output_path,
                                  const std::string& format, const TracingConfig& config,
                                  const Tracer& tracer = trace_file);

}  // namespace vector
