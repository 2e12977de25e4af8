#include "tool_runner/locations.h"

namespace tool_runner {

std::optional<std::string> saved_tool_location(std::string_view) { return std::nullopt; }
std::optional<std::string> find_program_after_failed_start(std::string_view) { return std::nullopt; }
std::optional<std::string> bundled_libreoffice() { return std::nullopt; }
std::optional<std::vector<std::string>> libreoffice_flatpak_prefix() { return std::nullopt; }
std::optional<std::string> bundled_tex_bin_dir() { return std::nullopt; }

}  // namespace tool_runner
