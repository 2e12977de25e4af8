/*
 * Keeps the main window's size preset in step between the window, the shared state and the stored
 * key. Creation reads the key, fits the preset to the primary screen and sets the ready flag once
 * the window exists; until then resize events are ignored. Later resizes store the nearest preset,
 * which is saved after a delay, while a close request or an explicitly applied preset saves at
 * once.
 */
#include "window_preferences/window_preferences.h"

#include <glib.h>

#include <cmath>
#include <string>

#include "window_preferences/window_state_store.h"

namespace window_preferences {
namespace {

constexpr const char* kMainLabel = "main";
constexpr const char* kPresetKey = "preset";

// Diagnostics are off unless G_MESSAGES_DEBUG asks for them.
void diagnostic(const std::string& text) {
    g_log("app_lib::window_preferences", G_LOG_LEVEL_INFO, "%s", text.c_str());
}

// A failed read, a missing key and an unusable value all lead to the default; of these only the
// failed read is logged.
Preset stored_preset() {
    auto value = window_state::get(kPresetKey);
    if (!value) {
        diagnostic("Could not read window preference: " + value.error());
        return kDefaultPreset;
    }
    if (!value.value()) return kDefaultPreset;
    auto preset = preset_from_json(*value.value());
    return preset ? preset.value() : kDefaultPreset;
}

// A failed screen query counts as no known area, so the preset is then used at its full size.
std::optional<Area> area_of(shell::Result<std::optional<shell::monitors::Screen>> screen) {
    return screen ? available_area(screen.value()) : std::nullopt;
}

void remember_resize(const shell::WindowEvent& event) {
    WindowPreferences& prefs = state();
    {
        // The lock ends with this block, before the window is queried, and is taken again for the
        // write.
        std::lock_guard lock(prefs.mutex);
        if (!prefs.ready) return;  // still being built
    }
    auto geometry = shell::window_geometry(kMainLabel);
    if (!geometry) return;
    const shell::WindowGeometry& g = geometry.value();
    // Sizes in these states say nothing about the size the user chose, and a scale of zero would
    // break the division below.
    if (!g.visible || g.minimized || g.maximized || g.fullscreen || g.scale <= 0) return;
    // Dividing by the scale gives logical pixels, the unit of the presets: 1000 × 1000 at scale 2
    // is looked up as 500 × 500, which is SmallSquare.
    auto preset = nearest(double(event.width) / g.scale, double(event.height) / g.scale);
    if (!preset) return;

    // Held while the key is written, so two resizes cannot both write.
    std::lock_guard lock(prefs.mutex);
    // Most steps of a drag stay at the same preset and stop here, without writing the key or
    // restarting the save delay.
    if (prefs.preset == *preset) return;
    shell::Status set = window_state::set(kPresetKey, info(*preset).json_name);
    if (!set) {
        diagnostic("Could not remember window preset: " + set.error());
        return;
    }
    // Set only after the write succeeded, so that after a failure the next resize to this preset
    // tries again.
    prefs.preset = *preset;
}

void save_on_close() {
    if (!window_state::get(kPresetKey)) return;  // a store that cannot be opened is no failure here
    shell::Status saved = window_state::save();
    if (!saved) diagnostic("Could not save window preference: " + saved.error());
}

}  // namespace

WindowPreferences& state() {
    static WindowPreferences prefs;
    return prefs;
}

std::optional<Area> available_area(const std::optional<shell::monitors::Screen>& screen) {
    if (!screen) return std::nullopt;
    // A 1920 × 1080 screen leaves 1888 × 1016. A screen too small for the margins gives a side of
    // zero or less, which restored_size treats as an unknown area.
    return Area{screen->width - 32, screen->height - 64};
}

shell::Status create_main_window(const shell::WindowConfig& declared) {
    Sized size = restored_size(stored_preset(), area_of(shell::monitors::primary_screen()));
    WindowPreferences& prefs = state();
    {
        std::lock_guard lock(prefs.mutex);
        // Cleared before the window is created, so that resize events during the build cannot
        // replace the stored preset. If the build fails it stays false.
        prefs.ready = false;
        prefs.preset = size.preset;
    }
    shell::WindowConfig config = declared;
    config.width = size.width;
    config.height = size.height;
    shell::Status built = shell::create_window(config);
    if (!built) return built;
    {
        std::lock_guard lock(prefs.mutex);
        prefs.ready = true;
    }
    diagnostic(std::string("Restored main window preset ") + info(size.preset).diagnostics + ": " +
               std::to_string(size.width) + " × " + std::to_string(size.height));
    return built;
}

void on_window_event(const std::string& label, shell::WindowEvent& event) {
    if (label != kMainLabel) return;
    if (event.kind == shell::WindowEventKind::Resized) remember_resize(event);
    else if (event.kind == shell::WindowEventKind::CloseRequested) save_on_close();
}

// The steps run in order and stop at the first failure, without undoing the earlier ones.
// Fullscreen and maximized are left before the size is set. The preset stored is the one that
// fitted the screen, which may differ from the one asked for.
shell::Result<std::pair<int, int>> apply_preset(const std::string& label, Preset preset) {
    Sized size = restored_size(preset, area_of(shell::monitors::screen_of(label)));
    auto geometry = shell::window_geometry(label);
    if (!geometry) return geometry.take_error();
    if (geometry.value().fullscreen) {
        if (auto left = shell::leave_fullscreen(label); !left) return left.take_error();
    }
    if (auto left = shell::leave_maximized(label); !left) return left.take_error();
    if (auto set = shell::set_inner_size(label, size.width, size.height); !set) return set.take_error();

    if (auto set = window_state::set(kPresetKey, info(size.preset).json_name); !set) return set.take_error();
    if (auto saved = window_state::save(); !saved) return saved.take_error();

    // Taken only at the end: remember_resize locks the same mutex, which is not recursive, so
    // holding it across the window calls could deadlock if they delivered a resize event.
    std::lock_guard lock(state().mutex);
    state().preset = size.preset;
    return std::make_pair(size.width, size.height);
}

}  // namespace window_preferences
