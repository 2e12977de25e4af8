// Where the runner learns what the tool manager knows. Each function is the
// one place a later module fills in; until then they answer "nothing known",
// so the runner falls back to the managed copies and PATH.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool_runner {

// The tool's saved location from the native store ("{tool}_install_location"),
// never from page text. Absent until the store service is wired in.
std::optional<std::string> saved_tool_location(std::string_view tool);

// After a failed start: a location of an earlier version, or a fresh
// detection of the tool. Absent until tool detection exists.
std::optional<std::string> find_program_after_failed_start(std::string_view tool);

// The managed LibreOffice copy, and Flatpak's "run" prefix when its
// LibreOffice answers a version query. Absent until tool detection exists.
std::optional<std::string> bundled_libreoffice();
std::optional<std::vector<std::string>> libreoffice_flatpak_prefix();

// The managed TeX copy's program folder, put first on Pandoc's PATH.
std::optional<std::string> bundled_tex_bin_dir();

}  // namespace tool_runner
