/*
 * Passes the runner's questions about program locations to tool_install and narrows the answers to
 * plain strings, keeping no state, so each call asks again.
 */
#include "tool_runner/locations.h"

#include "tool_install/detection.h"
#include "tool_install/locations.h"

namespace tool_runner {

std::optional<SavedProgram> check_saved_tool_location(std::string_view tool) {
    auto saved = tool_install::custom_tool_path(tool);
    if (!saved) return std::nullopt;
    auto checked = tool_install::check_saved_location(tool, *saved);
    // An empty program is still returned, so call_local_tool can show the notice while keeping the
    // program it already resolved.
    return SavedProgram{std::move(checked.program), std::move(checked.notice)};
}

std::optional<std::string> saved_tool_program(std::string_view tool) {
    auto saved = tool_install::custom_tool_path(tool);
    if (!saved) return std::nullopt;
    return tool_install::saved_location(tool, *saved).program;
}

std::optional<std::string> find_program_after_failed_start(std::string_view tool) {
    if (auto adopted = tool_install::adopt_earlier_location(tool)) return adopted;
    // Reached only when nothing was adopted; if this finds nothing too, after_failed_start reports
    // the first start error.
    if (auto found = tool_install::redetect_tool(tool)) return found->path;
    return std::nullopt;
}

std::optional<std::string> bundled_libreoffice() { return tool_install::bundled_libreoffice(); }

std::optional<std::vector<std::string>> libreoffice_flatpak_prefix() {
    // Without this answer resolve_program falls back to plain "soffice".
    if (!tool_install::check_libreoffice_flatpak_version()) return std::nullopt;
    return tool_install::libreoffice_flatpak_prefix();
}

std::optional<std::string> bundled_tex_bin_dir() { return tool_install::bundled_tex_bin_dir(); }

}  // namespace tool_runner
