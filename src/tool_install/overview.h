// What the pages show about the five tools: the catalogue's offer for this
// platform, what detection found, the receipts, and the install run, as one
// record; and the blocking work of the per-tool commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"
#include "tool_install/detection.h"
#include "tool_install/install_state.h"
#include "tool_install/manifest.h"
#include "tool_install/receipts.h"

namespace tool_install {

struct ToolInfo {
    std::string id, name;
    bool installed = false;
    std::optional<DetectedTool> detected;
    std::optional<std::string> bundle_version;
    std::optional<uint64_t> download_size;
    std::optional<std::string> license, homepage, origin;
    bool installable = false, update_available = false;
    std::string notes, severity;
};

struct ToolsOverview {
    std::optional<std::string> bundle, bundle_error, release_url, sources_url;
    std::vector<ToolInfo> tools;  // canonical order
    InstallState install;
};

shell::Json to_json(const ToolInfo& info);
shell::Json to_json(const ToolsOverview& overview);  // with "platform"

// One row: manifest is null when the catalogue did not load.
ToolInfo tool_info(std::string_view tool, const Manifest* manifest, const std::optional<DetectedTool>& detected,
                   const std::optional<Receipt>& receipt);
// Reads each tool's receipt.
ToolsOverview build_overview(const shell::Result<Manifest>& catalogue, const DetectionMap& detection,
                             InstallState install);

// Blocking: detection on a thread of its own beside the catalogue load.
shell::Result<ToolsOverview> tools_overview(bool refresh);

// The found tools in the detection map's order.
std::vector<std::string> installed_tools(bool refresh);

// A program the user picked, checked to be the tool; stores nothing.
shell::Result<DetectedTool> validate_tool_path(std::string_view tool, const std::string& path);

// Whether this window may reveal a tool, and which: "Choose a tool in setup".
shell::Status check_reveal_caller(std::string_view label, std::string_view tool);
// Shows the detected tool in the file manager.
shell::Status reveal_installed_tool(std::string_view tool);

}  // namespace tool_install
