// The main window as the user left it: it opens at the remembered size
// preset (scaled to a small screen), a user resize remembers the nearest
// preset in "window-state.json", and closing saves that file at once.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "shell/app.h"
#include "shell/monitors.h"
#include "shell/result.h"
#include "window_preferences/presets.h"

namespace window_preferences {

// The registered state object: guarded by `mutex`, held only to read or
// set the fields (and, in a resize, while the new preset is written).
struct WindowPreferences {
    std::mutex mutex;
    bool ready = false;            // the main window has been built
    std::optional<Preset> preset;  // the one last applied or remembered
};

WindowPreferences& state();

// The work area less the room for decorations and panels' edges.
std::optional<Area> available_area(const std::optional<shell::monitors::Screen>& screen);

// [main] Builds the main window at the restored size of the stored preset.
shell::Status create_main_window(const shell::WindowConfig& declared);

// [main] Window-event hook: snaps user resizes of "main" to a preset and
// saves the store when it is asked to close. Other windows are ignored.
void on_window_event(const std::string& label, shell::WindowEvent& event);

// [main] Applies a preset to a window now (scaled to its screen) and saves
// it; answers the logical inner size set, or the failing step's sentence.
shell::Result<std::pair<int, int>> apply_preset(const std::string& label, Preset preset);

}  // namespace window_preferences
