// Tool locations the user chose: reading the saved one, checking one being
// chosen, checking the saved one cheaply before each run (a cache keyed by
// the program file's size and time), repairing a location a package manager
// moved, and taking over an earlier version's choice.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"
#include "tool_install/detection.h"

namespace tool_install {

// The tool locations the user picked in the native file dialog (or the
// program settled for them), kept in a record in the application data
// directory that no page can write (its name begins with a dot, which the
// store service refuses). The store's "{tool}_install_location" only shows
// it: a value a page wrote there names no program that runs.
inline constexpr const char* kLocationRecord = ".tool-locations.json";

// The recorded location; nothing when none is recorded, or it was cleared.
std::optional<std::string> custom_tool_path(std::string_view tool);
// Whether the record holds a decision for the tool (a location, or cleared).
bool location_decided(std::string_view tool);
// Records the location (nullopt: cleared) and shows it in the store's key as
// {"value": "<path>"} or {"value": false}. The record is written beside
// itself and renamed, so a failed write keeps the old one.
shell::Status keep_tool_location(std::string_view tool, const std::optional<std::string>& location);

// "Unknown tool", "Choose an absolute executable path", "Choose the tool's
// executable or LibreOffice application", else the path itself.
shell::Result<std::string> selected_tool_path(std::string_view tool, const std::string& path);

// An absolute location that is an executable regular file, or a bare name
// found so in an absolute directory of search_path.
std::optional<std::string> executable_location(const std::string& location, const std::string& search_path);

// ".../Cellar/<formula>/<version>/<rest>" as ".../opt/<formula>/<rest>".
std::optional<std::string> moved_location(const std::string& location);

struct SavedLocation {
    std::optional<std::string> program;  // the location, a repaired one, or nothing
    std::optional<std::string> error;    // the saved location's failure text
};
// Whether a saved location still runs: free when the program file's size and
// time match its last good query; otherwise the query runs (the saved text
// as it is, its answer line not tested). A failing location in a package
// manager's versioned folder is retried at its stable form, which must also
// say it is the tool. Blocking.
SavedLocation saved_location(std::string_view tool, const std::string& location, const VersionQuery& query);
SavedLocation saved_location(std::string_view tool, const std::string& location);  // with query_tool_version

struct LocationCheck {
    std::string program;                // empty: nothing usable, the caller keeps its choice
    std::optional<std::string> notice;  // "The saved {} location can no longer be used: {}: {}"
};
// saved_location, and when it fails: the store's key, if it holds exactly
// `saved`, becomes {"value": repaired} or {"value": false} (a failure that
// only timed out keeps it), the detection cache is forgotten, and the notice
// names the tool, the location and the failure. Blocking.
LocationCheck check_saved_location(std::string_view tool, const std::string& saved);

// The location an earlier version saved ("co.morvane.app/settings.json"
// beside the data folder), or its stable form, when its version line is the
// tool's; nothing once this version's record decided. Reads only.
std::optional<DetectedTool> detected_earlier_tool(std::string_view tool);
// Saves that location as this version's choice and forgets the detection cache.
std::optional<std::string> adopt_earlier_location(std::string_view tool);

// Native tests: an empty stamp cache.
void reset_locations_for_tests();

}  // namespace tool_install
