#include "quick/launch.h"

#include <glib.h>

#include <cstdio>
#include <functional>

#include "quick/job_progress.h"
#include "quick/reservations.h"
#include "quick/state.h"
#include "quick/watchdog.h"
#include "shell/app.h"
#include "shell/fs_scope.h"
#include "shell/main_thread.h"
#include "shell/single_instance.h"
#include "window_preferences/window_preferences.h"

namespace quick {
namespace {

constexpr const char* kQuick = "quick";

// Runs fn on the event loop after the current callback returns, also when
// called from the loop itself: windows must not be destroyed from inside
// their own signal handlers or command replies.
void later_on_main(std::function<void()> fn) {
    auto* owned = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

shell::WindowConfig worker_window(const std::string& label) {
    shell::WindowConfig config;
    config.label = label;
    config.url = "index.html";
    config.title = "Morvane";
    config.visible = false;
    config.focus = false;
    config.skip_taskbar = true;
    return config;
}

void report_worker_failure(const std::string& error) {
    std::fprintf(stderr, "Couldn't start the quick convert worker: %s\n", error.c_str());
}

}  // namespace

shell::Status create_main_window() {
    set_background_launch(false);
    if (shell::window_exists("main")) return shell::show_and_focus("main");
    auto declared = shell::declared_window("main");
    if (!declared) return shell::fail("the configuration declares no window labelled main");
    return window_preferences::create_main_window(*declared);
}

void open_in_main_window(const std::vector<std::string>& files) {
    for (const auto& file : files) shell::fs_scope::allow_path(file, shell::fs_scope::Entry::Opened);
    queue_open_files(files);
    shell::Status opened = shell::ok();
    shell::run_on_main_and_wait([&] { opened = create_main_window(); });
    if (!opened) {
        std::fprintf(stderr, "Couldn't open the main window: %s\n", opened.error().c_str());
        return;
    }
    shell::emit_to("main", "main://open-files", nullptr);
}

void submit(const QuickRequest& request) {
    touch();
    if (request.action.kind == ActionKind::Open) {
        open_in_main_window(request.files);
        return;
    }
    for (const auto& file : request.files) shell::fs_scope::allow_path(file, shell::fs_scope::Entry::Opened);
    QueuedJob queued = queue_job(request);
    shell::Status built = shell::ok();
    shell::run_on_main_and_wait([&] {
        if (!shell::window_exists(queued.label)) built = shell::create_window(worker_window(queued.label));
    });
    if (!built) {
        forget_worker(queued.label);
        report_worker_failure(built.error());
        return;
    }
    shell::emit_to(queued.label, "quick://jobs", nullptr);
}

shell::Status handle_launch(const std::vector<std::string>& launch_args, Launch launch) {
    // A hand-over has refused these already, on the launching side's stderr.
    for (const auto& name : non_utf8_arguments(launch_args))
        std::fprintf(stderr, "%s\n", shell::single_instance::non_utf8_refusal(name).c_str());
    bool already_started = launch == Launch::Initial && (is_background_launch() || is_busy());
    auto requests = from_sources(launch_args, already_started);
    if (!requests) {
        shell::Status status = shell::ok();
        shell::run_on_main_and_wait([&] { status = create_main_window(); });
        return status;
    }
    if (!shell::window_exists("main") && !is_background_launch()) set_background_launch(true);
    for (const auto& request : *requests) submit(request);
    return shell::ok();
}

void on_window_destroyed(const std::string& label) {
    if (is_worker(label)) {
        forget_worker(label);
        discard_outputs_of(label);
        end_progress(label);
        return;
    }
    if (label != "main") return;
    if (is_busy()) {
        set_background_launch(true);
        return;
    }
    // No hidden idle worker may keep the program alive once its last
    // visible window is gone; a job queued meanwhile keeps it.
    later_on_main([] {
        if (!is_busy() && shell::window_exists(kQuick)) (void)shell::destroy_window(kQuick);
    });
}

void close_worker_later(const std::string& label) {
    later_on_main([label] { (void)shell::destroy_window(label); });
}

void on_page_crashed(const std::string& label) {
    if (!is_worker(label)) return;
    // Busy until the window is gone, so no new job is handed to a dead page.
    mark_busy(label);
    later_on_main([label] {
        if (shell::destroy_window(label)) return;
        // Already gone: the destroyed hook ran before the mark above.
        forget_worker(label);
        discard_outputs_of(label);
    });
}

}  // namespace quick
