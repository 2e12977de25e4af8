// The order of the program's command table. Each module registers its own
// commands; this file only lists the modules.
#include "app/commands.h"
#include "app/platform_commands.h"
#include "app/test_commands.h"
#include "shell_menu/commands.h"
#include "quick/commands.h"

namespace app {

void register_all_commands() {
    static bool done = false;
    if (done) return;
    done = true;
    platform_commands::register_commands();
    test_commands::register_commands();
    shell_menu::register_commands();
    quick::register_commands();
}

}  // namespace app
