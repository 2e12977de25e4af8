// The shell-menu commands: update_shell_menu, ensure_shell_menu,
// set_shell_menu, shell_menu_status and open_shell_menu_repair. They answer only the windows that
// manage the menus; the file work is the writer's.
#pragma once

#include <string>

#include "shell/json.h"
#include "shell/result.h"

namespace shell_menu {

// The windows that may open the right-click set-up window: "main",
// "settings" and "tool-setup".
bool may_open_repair(const std::string& label);

// [main] Builds the "right-click-setup" window (420 x 390, at least
// 360 x 330, centred on the caller's screen), or unminimises, shows and
// focuses the one that exists. Fails with the shell's sentence.
shell::Status open_repair_window(const std::string& caller);

// "main", "settings", "tool-setup" and "right-click-setup".
bool may_manage_menus(const std::string& label);

// The menu with "enabled" and "compressEnabled" set to true; anything but a
// JSON object fails with "Invalid right-click menu".
shell::Result<shell::Json> built_in_menu(shell::Json menu);

void register_commands();

}  // namespace shell_menu
