// The order of the program's command table. Each module registers its own
// commands; this file only lists the modules.
#include "app/command_table.h"
#include "shell/commands.h"
#include "app/platform_commands.h"
#include "app/test_commands.h"
#include "animated_image/animated_image.h"
#include "comic_archive/commands.h"
#include "compression_editor/commands.h"
#include "compression_editor/inspection_commands.h"
#include "conversion_jobs/commands.h"
#include "format_native/commands.h"
#include "log_window/log_window.h"
#include "media_probe/probe.h"
#include "portable_preview/portable_preview.h"
#include "shell_menu/commands.h"
#include "quick/commands.h"
#include "settings_window/settings_window.h"
#include "setup_window/setup_window.h"
#include "staged_output/staged_output.h"
#include "temp_files/temp_files.h"
#include "tool_install/commands.h"
#include "tool_install/legacy_commands.h"
#include "tool_runner/runner.h"
#include "updater/updater.h"
#include "utility_window/utility_window.h"
#include "vector/commands.h"

namespace app {

// run() calls this before install_context(), so a module's register function must not call
// context(), which would still dereference a null pointer at that point.
void register_all_commands() {
    static bool done = false;
    if (done) return;
    // Set before the modules are called, so a call made from inside one of them returns at once
    // instead of registering everything twice. The flag is a plain bool without a lock, so calls
    // must not overlap on different threads.
    done = true;
    platform_commands::register_commands();
    // Needs no guard here: without MORVANE_TEST_COMMANDS the body of this function registers
    // nothing.
    test_commands::register_commands();
    conversion_jobs::register_commands();
    temp_files::register_commands();
    staged_output::register_commands();
    tool_runner::register_commands();
    media_probe::register_commands();
    animated_image::register_commands();
    tool_install::register_commands();
    // tool_install and compression_editor each have two registration functions, called back to
    // back; dropping one of the pair leaves its commands out of the table.
    tool_install::register_legacy_commands();
    setup_window::register_commands();
    shell_menu::register_commands();
    quick::register_commands();
    utility_window::register_commands();
    format_native::register_commands();
    comic_archive::register_commands();
    vector::register_commands();
    compression_editor::register_commands();
    compression_editor::register_inspection_commands();
    portable_preview::register_commands();
    settings_window::register_commands();
    log_window::register_commands();
    updater::register_commands();
}

}  // namespace app
