// Placeholder until detection lands: nothing is found.
#include "tool_install/detection.h"
#include "tool_install/locations.h"

namespace tool_install {

// The comparison is exact, letter case included; check_reveal_caller relies on it to refuse
// unknown ids.
bool is_tool_id(std::string_view tool) {
    for (auto id : kToolIds)
        if (id == tool) return true;
    return false;
}
// This object is nested under "detected" in a tool's row.
shell::Json to_json(const DetectedTool& t) { return {{"path", t.path}, {"version", t.version}, {"source", t.source}}; }
std::string display_name(std::string_view) { return "TeX (LaTeX)"; }
std::optional<DetectedTool> detect_tool(std::string_view) { return std::nullopt; }
// With an empty map, build_overview marks each tool as not installed, installed_tools returns an
// empty list, and reveal_installed_tool stops at "Tool is unavailable" before it looks for a
// program.
DetectionMap detected_tools(bool) { return {}; }
std::optional<DetectedTool> redetect_tool(std::string_view) { return std::nullopt; }
void forget_detected_tools() {}
void invalidate_detected_tools() {}
std::optional<std::string> bundled_libreoffice() { return std::nullopt; }
std::optional<std::string> bundled_tex_bin_dir() { return std::nullopt; }
std::vector<std::string> libreoffice_flatpak_prefix() { return {}; }
shell::Result<std::string> check_libreoffice_flatpak_version() { return shell::fail("not built"); }
void reset_detection_for_tests() {}
std::optional<std::string> custom_tool_path(std::string_view) { return std::nullopt; }
// validate_tool_path asks this first, so it returns "not built" without starting the picked
// program.
shell::Result<std::string> selected_tool_path(std::string_view, const std::string&) { return shell::fail("not built"); }
std::optional<std::string> executable_location(const std::string&, const std::string&) { return std::nullopt; }
std::optional<std::string> moved_location(const std::string&) { return std::nullopt; }
// The version query is not called; the caller gets a default SavedLocation, as from the shorter
// overload below.
SavedLocation saved_location(std::string_view, const std::string&, const VersionQuery&) { return {}; }
SavedLocation saved_location(std::string_view, const std::string&) { return {}; }
// Gives the default LocationCheck whatever path is passed, without touching the disk.
LocationCheck check_saved_location(std::string_view, const std::string&) { return {}; }
std::optional<DetectedTool> detected_earlier_tool(std::string_view) { return std::nullopt; }
std::optional<std::string> adopt_earlier_location(std::string_view) { return std::nullopt; }
void reset_locations_for_tests() {}

}  // namespace tool_install
