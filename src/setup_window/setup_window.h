// The tool-setup window: opened or raised for the main window or a
// right-click prompt, kept open while an install runs, and, when it goes,
// bringing the main window back. Also the record of the versions whose
// first-run setup was completed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/app.h"
#include "shell/monitors.h"
#include "shell/result.h"

namespace setup_window {

inline constexpr const char* kLabel = "tool-setup";
inline constexpr const char* kClosedEvent = "tools://setup-closed";
inline constexpr const char* kCompletedKey = "tool_setup_completed_versions";

// "index.html?firstRun=…&autoInstall=…&complete=…"
std::string page_url(bool first_run, bool auto_install, bool complete);

// [main] Raises the window when it exists (the flags are then ignored);
// else builds it on the caller's monitor and, for a first run that is not
// the size choice, hides the caller until it goes.
shell::Status open_setup(const std::string& caller, bool first_run, bool auto_install, bool complete);

// [main] The window-event router's hook; only "tool-setup" is looked at.
void on_window_event(const std::string& label, shell::WindowEvent& event);

// True unless the running version is recorded; fails with the store's text.
shell::Result<bool> tool_setup_required();
shell::Status remember_setup_completed();

// Who may open setup with which flags: the main window with any, a
// right-click worker only with both false.
bool may_open_setup(std::string_view caller, bool first_run, bool auto_install);

// Where the windows of a size preview go, in logical pixels: the setup
// window's inner size and outer top-left, and the main window's outer
// top-left when both fit side by side.
struct PreviewLayout {
    int setup_width = 0, setup_height = 0;
    int setup_x = 0, setup_y = 0;
    std::optional<std::pair<int, int>> main_position;
};
PreviewLayout preview_layout(const shell::monitors::Screen& screen, double main_outer_width, double main_outer_height,
                             double setup_frame_width, double setup_frame_height);

void register_commands();

}  // namespace setup_window
