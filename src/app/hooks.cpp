/*
 * Forwards the shell's life-cycle events to the feature modules. Both kinds of launch go through
 * quick::handle_launch() and differ only in the Launch value. Window events visit the features in
 * a fixed order, and a destroyed window then has its jobs, server entries and temporary files
 * dropped.
 */
#include "app/hooks.h"

#include <cstdio>

#include "conversion_jobs/jobs.h"
#include "log_window/log_window.h"
#include "media_server/media_server.h"
#include "quick/launch.h"
#include "settings_window/settings_window.h"
#include "setup_window/setup_window.h"
#include "temp_files/registry.h"
#include "updater/state.h"
#include "window_preferences/window_preferences.h"

namespace app::hooks {

shell::Status setup(const std::vector<std::string>& launch_args) {
    return quick::handle_launch(launch_args, quick::Launch::Initial);
}

void on_second_launch(std::vector<std::string> launch_args, std::string) {
    shell::Status handled = quick::handle_launch(launch_args, quick::Launch::HandedOver);
    if (!handled) std::fprintf(stderr, "[app_lib] Couldn't handle the app launch: %s\n", handled.error().c_str());
}

void route_window_event(const std::string& label, shell::WindowEvent& event) {
    // These five handlers share one mutable event, so a change made by one is seen by those after
    // it.
    window_preferences::on_window_event(label, event);
    setup_window::on_window_event(label, event);
    settings_window::on_window_event(label, event);
    log_window::on_window_event(label, event);
    updater::on_window_event(label, event);
    if (event.kind == shell::WindowEventKind::Destroyed) {
        conversion_jobs::cancel_window(label);
        quick::on_window_destroyed(label);
        media_server::drop_window(label);  // its previews' addresses go with it
        temp_files::registry::remove_window(label);  // after the cancel: no run of it writes any more
    }
    // A crash alone does not trigger the cleanup above, which waits for Destroyed.
    if (event.kind == shell::WindowEventKind::PageCrashed) quick::on_page_crashed(label);
}

}  // namespace app::hooks
