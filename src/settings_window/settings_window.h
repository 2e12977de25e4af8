// The settings bridge and the settings window. The main window publishes its
// settings payload, the bridge keeps it with a revision and forwards each new
// revision to the window "settings"; that window sends the user's edits back
// as actions, which go to the main window unread. The payload is looked into
// only for its window title.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/json.h"
#include "shell/result.h"

namespace settings_window {

inline constexpr const char* kLabel = "settings";
inline constexpr const char* kSnapshotEvent = "settings://snapshot";
inline constexpr const char* kActionEvent = "settings://action";

// The title the settings window bears for this payload: its `windowTitle`
// when that is a string with a non-blank character (used as it stands, its
// surrounding spaces included), else "Settings". No payload gives "Settings".
std::string settings_title(const std::optional<shell::Json>& data);

// Reads an edit of the settings window: `context` (a string), `kind` (one of
// "setting", "arguments", "clear", "install") and the members of that kind.
// Fails with the JSON reader's detail ("missing field `value`", "unknown
// variant `x`, expected one of …"). Answers the members named above only, in
// the order context, kind, key, value.
shell::Result<shell::OrderedJson> read_action(const shell::Json& action);

// {revision, data} in this key order; no payload is written as null.
shell::OrderedJson snapshot_json(std::uint64_t revision, const std::optional<shell::Json>& data);

// [main] The window-event router's hook. When "main" is destroyed: asks the
// settings window to close and drops the payload (the revision stays). A
// close request of the settings window while no main window exists may not
// be kept by its page.
void on_window_event(const std::string& label, shell::WindowEvent& event);

void register_commands();

}  // namespace settings_window
