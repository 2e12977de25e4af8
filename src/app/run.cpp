#include "app/run.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app/command_table.h"
#include "shell/commands.h"
#include "app/context.h"
#include "app/hooks.h"
#include "media_server/media_server.h"
#include "app/linux_startup.h"
#include "conversion_helper/idle.h"
#include "conversion_jobs/jobs.h"
#include "temp_files/temp_files.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/paths.h"
#include "shell/router.h"
#include "shell/store.h"
#include "quick/launch.h"
#include "shell/single_instance.h"
#include "temp_files/registry.h"
#include "tool_install/catalogue.h"
#include "updater/service.h"
#include "updater/state.h"

namespace app {
namespace {

struct ContextJob {
    std::optional<shell::Result<AppContext>> result;
};

void* build_context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    pthread_setname_np(pthread_self(), "generated vess");  // the kernel keeps 15 bytes
    try {
        job->result = build_context(shell::assets::config_file("app.json"));
    } catch (...) {
        job->result = shell::Result<AppContext>(shell::fail("unexpected failure"));
    }
    return nullptr;
}

// The configuration is built on a thread of its own with an 8 MiB stack.
AppContext build_context_on_thread() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::abort();
    }
    pthread_join(thread, nullptr);
    if (!job.result || !job.result->ok()) {
        if (job.result) std::fprintf(stderr, "%s\n", job.result->error().c_str());
        std::fprintf(stderr, "the generated Vessa `Context` panicked during creation\n");
        std::exit(101);
    }
    return std::move(*job.result).value();
}

}  // namespace

void run(const std::vector<std::string>& launch_args) {
    // What a restarted program is given back: the cache folder it was started
    // with, never the temporary one this process deletes as it ends.
    const char* started_cache = std::getenv("XDG_CACHE_HOME");
    std::optional<std::string> inherited_cache;
    if (started_cache) inherited_cache = started_cache;

    // 1. The web engine's cache directory, exported before any thread exists.
    auto cache = linux_startup::initialize();
    if (!cache) {
        std::fprintf(stderr, "Morvane could not create its Linux cache: %s\n", cache.error().c_str());
        std::exit(1);
    }
    auto owned_cache = std::make_shared<linux_startup::Cache>(std::move(cache).value());

    // 2. Tools are found in the usual places first, whatever PATH we inherited.
    // Test builds may keep the inherited PATH, so that an end-to-end test
    // can have a tool that no detection finds.
    bool keep_path = false;
#ifdef MORVANE_TEST_COMMANDS
    keep_path = std::getenv("MORVANE_TEST_KEEP_PATH") != nullptr;
#endif
    const char* inherited = std::getenv("PATH");
    std::optional<std::string> inherited_path;
    if (inherited) inherited_path = inherited;
    std::string old_path = inherited && g_utf8_validate(inherited, -1, nullptr) ? inherited : "";
    if (!keep_path) setenv("PATH", linux_startup::prefixed_path(old_path).c_str(), 1);

    const bool cpu_rendering = linux_startup::prefer_cpu_rendering_without_gpu();

    // 3. The command table.
    register_all_commands();

    // 4. The configuration.
    install_context(build_context_on_thread());
    updater::Config updater_config = updater::config_from_section(context().updater, context().version);
    updater_config.restart_environment = {{"XDG_CACHE_HOME", inherited_cache}};
    updater_config.restart_environment.emplace_back("PATH", inherited_path);
#ifdef MORVANE_TEST_COMMANDS
    // A test build asks no vendor: without a test's own endpoint every check fails at once.
    if (!std::getenv("MORVANE_TEST_UPDATER")) updater_config.endpoint.clear();
#endif
    updater::configure(std::move(updater_config));

    // 5. The single-instance service acts before anything else is built: a
    //    second launch ends here.
    shell::single_instance::claim_or_hand_over(context().identifier, launch_args, hooks::on_second_launch);

    // 6. The shell.
    g_set_prgname("morvane");
    g_set_application_name(context().product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "error while running vessa application: cannot open display\n");
        std::exit(101);
    }

    shell::AppOptions options;
    options.automation = std::find(launch_args.begin(), launch_args.end(), "--automation") != launch_args.end();
    options.uncomposited_text_windows = cpu_rendering;

    shell::AppHooks hooks;
    hooks.commands = shell::commands::handle_command;
    auto data_dir = shell::paths::app_data_dir(context().identifier);
    shell::store::set_directory(data_dir.value_or(""));
    tool_install::set_data_directory(data_dir.value_or(""));  // the catalogue's cache files
    hooks.plugin_commands = shell::router::make_handler(
        context().permissions,
        {context().product_name, context().version, context().identifier, data_dir.value_or("")});
    hooks.window_events = hooks::route_window_event;
    hooks.setup = [launch_args] {
        auto status = hooks::setup(launch_args);
        // The conversion helper waits loaded once the first window is up, so
        // small native jobs do not pay its start-up; started from this
        // thread, which lives as long as the program.
        if (status)
            g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer) -> gboolean {
                    if (auto started = conversion_helper::start_idle_helper(); !started)
                        std::fprintf(stderr, "Conversion helper: %s\n", started.error().c_str());
                    return G_SOURCE_REMOVE;
                },
                nullptr, nullptr);
        return status;
    };
    // A right-click first launch has only its hidden worker: the session
    // drives that one rather than opening the main window behind its back.
    hooks.open_main_window = [] {
        if (shell::window_labels().empty()) (void)quick::create_main_window();
    };
    // The temporary cache and the owned temporary files go with the application.
    hooks.on_exit = [cache = std::move(owned_cache)]() mutable {
        // No tool outlives the program, whether a job owned it or not.
        conversion_helper::stop_idle_helper();
        conversion_jobs::kill_every_child();
        temp_files::registry::remove_all();
        updater::discard_kept_package();
        cache.reset();
    };

    // The media server's port is fixed before the first page loads, so each
    // page's policy can allow media from exactly that origin.
    shell::assets::set_media_origin(media_server::reserve());
    media_server::set_page_origin("morvane://localhost");

    // What a killed or crashed earlier run left in its own folders goes now.
    temp_files::remove_ended_runs_leftovers();
    int status = shell::run_app(options, std::move(hooks));
    std::fflush(stdout);
    std::exit(status);
}

}  // namespace app
