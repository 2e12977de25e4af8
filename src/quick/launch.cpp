#include "quick/launch.h"

#include "app/context.h"
#include "shell/app.h"
#include "shell/main_thread.h"
#include "window_preferences/window_preferences.h"

namespace quick {

shell::Status create_main_window() {
    if (shell::window_exists("main")) return shell::show_and_focus("main");
    auto declared = app::declared_window("main");
    if (!declared) return shell::fail("the configuration declares no window labelled main");
    return window_preferences::create_main_window(*declared);
}

shell::Status handle_launch(const std::vector<std::string>&, Launch) {
    shell::Status status = shell::ok();
    shell::run_on_main_and_wait([&] { status = create_main_window(); });
    return status;
}

void on_window_destroyed(const std::string&) {}

}  // namespace quick
