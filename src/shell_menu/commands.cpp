/*
 * Registers the menu commands and connects them to the writer and the set-up window. Bodies that
 * read or write the menus are wrapped by for_menu_windows, which checks the caller's label before
 * the body runs; opening the set-up window has its own, narrower check. Failures travel back as
 * Results, and the window work is handed to the main thread while the command waits for it.
 */
#include "shell_menu/commands.h"

#include "shell/app.h"
#include "shell/commands.h"
#include "shell/main_thread.h"
#include "shell_menu/writer.h"
#include "utility_window/utility_window.h"

namespace shell_menu {
namespace {

using shell::commands::ArgType;
using shell::commands::Call;
using shell::Json;
using shell::Result;

const char* const kRefusal = "Only the main, settings and setup windows can manage the right-click menus";

// Every body runs on the worker pool (the commands are asynchronous) and
// first refuses windows that have no business with the menus.
shell::commands::Body for_menu_windows(std::function<Result<Json>(const Call&)> body) {
    return [body = std::move(body)](const Call& call) -> Result<Json> {
        if (!may_manage_menus(call.label)) return shell::fail(kRefusal);
        return body(call);
    };
}

// A failed write is passed on unchanged and a good one answers with the status as JSON, so the
// page can show the new state without asking again.
Result<Json> answered(Result<ShellMenuStatus> status) {
    if (!status) return status.take_error();
    return to_json(status.value());
}

constexpr const char* kRepairLabel = "right-click-setup";

}  // namespace

// Leaves out "right-click-setup", which may_manage_menus admits: that window may change the menus
// but not ask for itself to be opened.
bool may_open_repair(const std::string& label) {
    return label == "main" || label == "settings" || label == "tool-setup";
}

shell::Status open_repair_window(const std::string& caller) {
    // An existing window is brought up: the nudge and the settings button expect to see it.
    if (shell::window_exists(kRepairLabel)) return shell::show_and_focus(kRepairLabel);
    shell::WindowConfig config;
    config.label = kRepairLabel;
    config.title = "Right-click menu";
    return utility_window::build_fitted_window(config, caller, 420, 390, 360, 330);
}

bool may_manage_menus(const std::string& label) {
    return label == "main" || label == "settings" || label == "tool-setup" || label == "right-click-setup";
}

// Both flags overwrite what the page sent, so a compressEnabled of false comes out true.
// read_shell_menu skips "enabled" as an unknown key. The array form that read_struct accepts is
// refused here, since the flags are set by name.
Result<Json> built_in_menu(Json menu) {
    if (!menu.is_object()) return shell::fail("Invalid right-click menu");
    menu["enabled"] = true;
    menu["compressEnabled"] = true;
    return menu;
}

void register_commands() {
    using shell::commands::Mode;
    shell::commands::register_command({"update_shell_menu", Mode::Async, {{"menu", ArgType::Any}},
                           for_menu_windows([](const Call& call) -> Result<Json> {
                               // The status inside a successful result is dropped: this command
                               // answers null, unlike the two below.
                               auto written = write(Menus::Wanted, call.json("menu"));
                               if (!written) return written.take_error();
                               return Json(nullptr);
                           })});
    shell::commands::register_command({"ensure_shell_menu", Mode::Async, {{"menu", ArgType::Any}, {"interactive", ArgType::Bool}},
                           for_menu_windows([](const Call& call) -> Result<Json> {
                               // "interactive" changes nothing here: no permission prompt exists.
                               auto menu = built_in_menu(call.json("menu"));
                               if (!menu) return menu.take_error();
                               return answered(write(Menus::Wanted, menu.value()));
                           })});
    shell::commands::register_command({"set_shell_menu", Mode::Async, {{"enabled", ArgType::Bool}, {"menu", ArgType::Any}},
                           for_menu_windows([](const Call& call) -> Result<Json> {
                               // The menu goes along even when the menus are being removed. Its
                               // compressEnabled is left as sent, because built_in_menu is not
                               // applied here.
                               return answered(write(call.boolean("enabled") ? Menus::Wanted : Menus::Removed,
                                                     call.json("menu")));
                           })});
    shell::commands::register_command({"open_shell_menu_repair", Mode::Async, {}, [](const Call& call) -> Result<Json> {
                               if (!may_open_repair(call.label)) return shell::fail("Open right-click setup from the app");
                               shell::Status opened = shell::ok();
                               // The lambda writes to opened and reads call by reference, which is
                               // valid only because this waits until the lambda has finished. The
                               // label was checked before, so a refused caller never reaches the
                               // main thread.
                               shell::run_on_main_and_wait([&] { opened = open_repair_window(call.label); });
                               if (!opened) return opened.take_error();
                               return Json(nullptr);
                           }});
    shell::commands::register_command({"shell_menu_status", Mode::Async, {}, for_menu_windows([](const Call&) -> Result<Json> {
                               return to_json(status());
                           })});
}

}  // namespace shell_menu
