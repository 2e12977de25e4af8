/*
 * Puts up the tool-setup window for a page that asks, lays it out beside the main window for a
 * size preview, and closes it again. Requests come in through the registered commands, which check
 * the calling window's label before any window is touched and then do the window work on the main
 * thread while the command waits for its status. The window's own events come back through
 * on_window_event, which can hold a close and otherwise brings the main window forward. One list
 * in the settings store links finishing setup with the later question of whether it is required.
 */
#include "setup_window/setup_window.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/context.h"
#include "quick/launch.h"
#include "shell/commands.h"
#include "shell/main_thread.h"
#include "shell/store.h"
#include "tool_install/install_state.h"
#include "utility_window/utility_window.h"
#include "window_preferences/presets.h"
#include "window_preferences/window_preferences.h"

namespace setup_window {
namespace {

constexpr const char* kSettings = "settings.json";

const char* flag(bool value) { return value ? "true" : "false"; }

// "quick-job-" is 10 characters long, so "quick-job-7" passes, and so does the bare prefix;
// "quick-jobs" does not.
bool is_worker_label(std::string_view label) {
    return label == "quick" || (label.size() >= 10 && label.substr(0, 10) == "quick-job-");
}

// The string elements of the stored list, in order.
shell::Result<std::vector<std::string>> completed_versions() {
    // A store failure is passed on, while a missing key or another shape gives an empty list,
    // which makes setup required.
    auto stored = shell::store::get(kSettings, kCompletedKey);
    if (!stored) return stored.take_error();
    std::vector<std::string> versions;
    const auto& value = stored.value();
    // The array sits inside an object under "value", the shape remember_setup_completed writes.
    // Elements that are not strings are skipped, so the next save drops them.
    if (value && value->is_object() && value->contains("value") && (*value)["value"].is_array())
        for (const auto& item : (*value)["value"])
            if (item.is_string()) versions.push_back(item.get<std::string>());
    return versions;
}

bool install_running() { return tool_install::install_state().running; }

// A window's decoration in logical pixels at the given scale.
std::pair<double, double> frame_of(const shell::WindowGeometry& g, double scale) {
    // Geometry is in device pixels, hence the division: outer 1284 and inner 1280 at scale 2 give
    // a frame of 2. A window not yet realized reports outer equal to inner, so its frame is 0.
    return {std::max(0.0, (g.outer_width - g.inner_width) / scale), std::max(0.0, (g.outer_height - g.inner_height) / scale)};
}

// Must run on the main thread. A failure returns at once and undoes nothing: the main window may
// already exist or have its new size.
shell::Status preview(window_preferences::Preset preset) {
    if (auto shown = quick::create_main_window(); !shown) return shown;
    auto main_geometry = shell::window_geometry("main");
    if (!main_geometry) return main_geometry.take_error();
    const double main_scale = std::max(1, main_geometry.value().scale);
    // The frame is measured before the preset is applied; the new outer size is then the size
    // apply_preset answers plus this frame, without measuring the window again.
    auto [main_frame_w, main_frame_h] = frame_of(main_geometry.value(), main_scale);
    auto applied = window_preferences::apply_preset("main", preset);
    if (!applied) return applied.take_error();
    const double main_w = applied.value().first + main_frame_w, main_h = applied.value().second + main_frame_h;

    auto screen = shell::monitors::screen_of(kLabel);
    if (!screen) return screen.take_error();
    // With no screen to lay out on, the setup window only gets its full size and neither window is
    // moved.
    if (!screen.value()) {
        if (auto set = shell::set_inner_size(kLabel, 620, 760); !set) return set;
    } else {
        auto setup_geometry = shell::window_geometry(kLabel);
        if (!setup_geometry) return setup_geometry.take_error();
        auto [frame_w, frame_h] = frame_of(setup_geometry.value(), screen.value()->scale);
        PreviewLayout layout = preview_layout(*screen.value(), main_w, main_h, frame_w, frame_h);
        if (auto set = shell::set_inner_size(kLabel, layout.setup_width, layout.setup_height); !set) return set;
        if (auto moved = shell::move_window(kLabel, layout.setup_x, layout.setup_y); !moved) return moved;
        // Empty when the two do not fit side by side; the main window then stays where it is.
        if (layout.main_position) {
            if (auto moved = shell::move_window("main", layout.main_position->first, layout.main_position->second); !moved)
                return moved;
        }
    }
    // The main window is raised first so that the setup window ends up in front with the focus.
    if (auto shown = shell::show_and_focus("main"); !shown) return shown;
    return shell::show_and_focus(kLabel);
}

}  // namespace

std::string page_url(bool first_run, bool auto_install, bool complete) {
    return std::string("index.html?firstRun=") + flag(first_run) + "&autoInstall=" + flag(auto_install) +
           "&complete=" + flag(complete);
}

shell::Status open_setup(const std::string& caller, bool first_run, bool auto_install, bool complete) {
    // Needed before building, because create_window refuses a label that is already in use.
    if (shell::window_exists(kLabel)) return shell::show_and_focus(kLabel);
    shell::WindowConfig config;
    config.label = kLabel;
    config.url = page_url(first_run, auto_install, complete);
    config.title = "Set up Morvane";
    if (auto built = utility_window::build_fitted_window(config, caller, complete ? 620 : 520, complete ? 760 : 550, 340, 300);
        !built)
        return built;
    // Hidden only after the build succeeded, so a failed build leaves the caller on screen. A
    // failed hide is ignored, as setup can go on with both visible.
    if (first_run && !complete) (void)shell::hide_window(caller);
    return shell::show_and_focus(kLabel);
}

void on_window_event(const std::string& label, shell::WindowEvent& event) {
    if (label != kLabel) return;
    if (event.kind == shell::WindowEventKind::CloseRequested) {
        // The prevented close keeps the window, and the cancel is only a request. Nothing here
        // closes the window once the install has stopped, so the close has to be asked for again.
        if (install_running()) {
            event.close_prevented = true;
            tool_install::request_install_cancel();
        }
    } else if (event.kind == shell::WindowEventKind::Destroyed) {
        // Without a main window the event is dropped by emit_to. The check below matters for the
        // same reason: a right-click worker can open setup when no main window exists.
        shell::emit_to("main", kClosedEvent, nullptr);
        if (shell::window_exists("main")) (void)shell::show_and_focus("main");
    }
}

shell::Result<bool> tool_setup_required() {
    auto versions = completed_versions();
    if (!versions) return versions.take_error();
    const auto& list = versions.value();
    // Versions are compared as whole strings, with no ordering: a list holding only other
    // versions, newer or older, still requires setup.
    return std::find(list.begin(), list.end(), app::context().version) == list.end();
}

shell::Status remember_setup_completed() {
    auto versions = completed_versions();
    if (!versions) return versions.take_error();
    auto list = std::move(versions.value());
    // Finishing twice under one version adds no duplicate; earlier versions stay in the list.
    if (std::find(list.begin(), list.end(), app::context().version) == list.end()) list.push_back(app::context().version);
    if (auto set = shell::store::set(kSettings, kCompletedKey, shell::Json{{"value", list}}); !set) return set;
    return shell::store::save(kSettings);
}

// The settings window is refused here; it reaches this window only through open_window_sizes.
bool may_open_setup(std::string_view caller, bool first_run, bool auto_install) {
    if (caller == "main") return true;
    return is_worker_label(caller) && !first_run && !auto_install;
}

// Example: a 1920x1080 screen at 0,0, a main window of 800x600 and no frame. Setup is 620x760, and
// 800 + 620 + 24 = 1444 fits, so setup goes to 238,160 and main to 882,240, leaving 238 free on
// both sides.
PreviewLayout preview_layout(const shell::monitors::Screen& screen, double main_w, double main_h, double frame_w,
                             double frame_h) {
    PreviewLayout out;
    const double W = screen.width, H = screen.height;
    // Keeps 24 pixels of the screen free, with at least 1 and at most 620: a 500 wide screen and a
    // frame of 10 give 466. The cast cuts fractions off, so the result does not exceed the room.
    out.setup_width = static_cast<int>(std::min(std::max(W - frame_w - 24, 1.0), 620.0));
    out.setup_height = static_cast<int>(std::min(std::max(H - frame_h - 24, 1.0), 760.0));
    const double setup_w = out.setup_width + frame_w, setup_h = out.setup_height + frame_h;
    // Rounds to the nearest pixel, halves away from zero, which also holds for screens at negative
    // coordinates.
    auto at = [](double v) { return static_cast<int>(std::lround(v)); };
    // A NaN on either side compares false: not fitting.
    if (W >= main_w + setup_w + 24 && H >= main_h) {
        // The pair and its 24 pixel gap are centred as one block; screen.x and screen.y keep it on
        // a monitor that does not start at 0,0.
        const double sx = screen.x + (W - setup_w - main_w - 24) / 2;
        out.setup_x = at(sx);
        out.setup_y = at(screen.y + (H - setup_h) / 2);
        out.main_position = std::make_pair(at(sx + setup_w + 24), at(screen.y + (H - main_h) / 2));
    } else {
        // On a 1366x768 screen the same main window would need 1444, so setup is centred alone at
        // 373,12 with a height of 744.
        out.setup_x = at(screen.x + (W - setup_w) / 2);
        out.setup_y = at(screen.y + (H - setup_h) / 2);
    }
    return out;
}

void register_commands() {
    using namespace shell::commands;
    using shell::Json;
    register_command({"open_tool_setup", Mode::Async, {{"firstRun", ArgType::Bool}, {"autoInstall", ArgType::Bool}},
                      [](const Call& call) -> shell::Result<Json> {
                          const bool first_run = call.boolean("firstRun"), auto_install = call.boolean("autoInstall");
                          if (!may_open_setup(call.label, first_run, auto_install))
                              return shell::fail("Open setup from the main window or a conversion prompt");
                          shell::Status opened = shell::ok();
                          // The wait is what lets the lambda write to a local by reference.
                          // `complete` is false, so this command does not ask for the size choice.
                          shell::run_on_main_and_wait([&] { opened = open_setup(call.label, first_run, auto_install, false); });
                          if (!opened) return opened.take_error();
                          return Json(nullptr);
                      }});
    register_command({"open_window_sizes", Mode::Async, {}, [](const Call& call) -> shell::Result<Json> {
                          if (call.label != "main" && call.label != "settings") return shell::fail("Open window sizes from Settings");
                          shell::Status opened = shell::ok();
                          // first_run and complete are both true, a pair for which open_setup
                          // leaves the caller visible.
                          shell::run_on_main_and_wait([&] { opened = open_setup(call.label, true, false, true); });
                          if (!opened) return opened.take_error();
                          return Json(nullptr);
                      }});
    // Reads the store and the running version but touches no window, so it needs no step onto the
    // main thread.
    register_command({"tool_setup_required", Mode::Sync, {}, [](const Call&) -> shell::Result<Json> {
                          auto required = tool_setup_required();
                          if (!required) return required.take_error();
                          return Json(required.value());
                      }});
    register_command({"preview_setup_window", Mode::Async, {{"preset", ArgType::Any}},
                      [](const Call& call) -> shell::Result<Json> {
                          // The channel's own message for a value that is no preset at all.
                          auto preset = window_preferences::preset_from_json(call.json("preset"));
                          if (!preset) return shell::fail("invalid args `preset` for command `preview_setup_window`: " + preset.error());
                          if (call.label != kLabel) return shell::fail("Choose a window size from setup");
                          using window_preferences::Preset;
                          // A value can be a valid preset and still not be offered in setup; only
                          // these three are.
                          if (preset.value() != Preset::Original && preset.value() != Preset::Square &&
                              preset.value() != Preset::SmallSquare)
                              return shell::fail("Unknown setup window size");
                          if (install_running()) return shell::fail("Wait for the installation to finish first");
                          shell::Status shown = shell::ok();
                          shell::run_on_main_and_wait([&] { shown = preview(preset.value()); });
                          if (!shown) return shown.take_error();
                          return Json(nullptr);
                      }});
    register_command({"finish_tool_setup", Mode::Async,
                      {{"closeApp", ArgType::Bool, Need::Optional}, {"completed", ArgType::Bool, Need::Optional}},
                      [](const Call& call) -> shell::Result<Json> {
                          if (call.label != kLabel) return shell::fail("Finish setup from the setup window");
                          if (install_running()) return shell::fail("Wait for the installation to finish or cancel it first");
                          const bool close_app = call.boolean("closeApp"), completed = call.boolean("completed");
                          if (completed) {
                              // Saved before anything closes: if this fails, the window is still
                              // there to show the error and try again.
                              if (auto saved = remember_setup_completed(); !saved) return saved.take_error();
                          }
                          if (close_app) {
                              // quit only posts to the main loop, so the command still returns.
                              // run_app destroys the remaining windows after the loop ends.
                              shell::quit(0);
                              return Json(nullptr);
                          }
                          shell::Status done = shell::ok();
                          shell::run_on_main_and_wait([&] {
                              if (completed) {
                                  // The main window must exist before setup goes, since the
                                  // program quits when its last window is destroyed. If it cannot
                                  // be created, setup stays open.
                                  done = quick::create_main_window();
                                  if (!done) return;
                              }
                              // This takes the same path as the user's close button, so
                              // on_window_event can still hold it. Success means the close was
                              // requested, not that the window is gone.
                              done = shell::request_close(kLabel);
                          });
                          if (!done) return done.take_error();
                          return Json(nullptr);
                      }});
}

}  // namespace setup_window
