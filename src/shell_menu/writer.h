// Installs, replaces and removes the right-click menus in the home folder,
// and keeps the record of every file it generated so that removal leaves
// nothing behind. Runs on the worker pool; runs are serialised.
#pragma once

#include <string>

#include "shell/json.h"
#include "shell/result.h"

namespace shell_menu {

struct ShellMenuStatus {
    bool enabled = false;  // the record of generated files exists
};

// {platform "linux", supported true, enabled, reason null}
shell::Json to_json(const ShellMenuStatus& status);

enum class Menus { Wanted, Removed };

// Takes away what the record lists (only files still holding the marker),
// the record and the emptied Nautilus folders; with Menus::Wanted then reads
// `menu` as a ShellMenu and writes the plan and a new record. A file at a
// planned path that lacks the marker is the user's: it is left alone and not
// recorded. A failure while writing removes what this run wrote, so the
// record stays absent and nothing unrecorded remains. Blocks; never call on
// the event-loop thread.
shell::Result<ShellMenuStatus> write(Menus menus, const shell::Json& menu);

// Whether the record exists (following links); false without a home folder.
ShellMenuStatus status();

// APPIMAGE when it is UTF-8 and names an existing regular file, else the
// running executable; what the launcher runs.
shell::Result<std::string> program_path();

}  // namespace shell_menu
