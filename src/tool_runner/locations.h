// Where the runner learns what the tool manager knows: the saved location
// (from the native store, never from page text), what to try after a failed
// start, and the managed LibreOffice and TeX copies. All blocking.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool_runner {

struct SavedProgram {
    std::string program;                // empty: not usable, the runner keeps its own choice
    std::optional<std::string> notice;  // why the saved location was not used as it stands
};
// The tool's saved location ("{tool}_install_location" in the store), checked;
// nothing when none is saved.
std::optional<SavedProgram> check_saved_tool_location(std::string_view tool);

// The saved location's usable program, the check without its side effects;
// for the compression editor's FFmpeg.
std::optional<std::string> saved_tool_program(std::string_view tool);

// After a failed start: a location of an earlier version (adopted), else a
// fresh detection of the tool.
std::optional<std::string> find_program_after_failed_start(std::string_view tool);

// The managed LibreOffice copy, and Flatpak's "run" prefix when its
// LibreOffice answers a version query.
std::optional<std::string> bundled_libreoffice();
std::optional<std::vector<std::string>> libreoffice_flatpak_prefix();

// The managed TeX copy's program folder, put first on Pandoc's PATH.
std::optional<std::string> bundled_tex_bin_dir();

}  // namespace tool_runner
