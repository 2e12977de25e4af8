// The shell-menu commands: update_shell_menu, ensure_shell_menu,
// set_shell_menu and shell_menu_status. They answer only the windows that
// manage the menus; the file work is the writer's.
#pragma once

#include <string>

#include "shell/json.h"
#include "shell/result.h"

namespace shell_menu {

// "main", "settings", "tool-setup" and "right-click-setup".
bool may_manage_menus(const std::string& label);

// The menu with "enabled" and "compressEnabled" set to true; anything but a
// JSON object fails with "Invalid right-click menu".
shell::Result<shell::Json> built_in_menu(shell::Json menu);

void register_commands();

}  // namespace shell_menu
