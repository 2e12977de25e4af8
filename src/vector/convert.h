// One blocking entry for every vector conversion: SVG/SVGZ rewritten or
// rendered, or a raster image traced.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace vector {

// The text after the last dot of the file name; nullopt for none (also a
// leading-dot name such as ".svg").
std::optional<std::string> file_extension(const std::string& path);

shell::Status convert_vector_graphic_blocking(const std::string& input_path, const std::string& output_path,
                                              const std::string& output_format,
                                              const std::optional<std::vector<std::string>>& extra_args);

}  // namespace vector
