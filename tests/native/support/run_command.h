// Runs one command of the program's table the way the channel does once the
// page's message was read: arguments checked in declared order, then the
// body, on the calling thread, for the window `label`.
#pragma once

#include <string>

#include "app/command_table.h"
#include "shell/commands.h"

namespace test_support {

inline shell::Result<shell::Json> run_command(const char* name, const shell::Json& args,
                                              const std::string& label = "main") {
    app::register_all_commands();
    const shell::commands::Command* command = shell::commands::find_command(name);
    if (!command) return shell::fail(std::string("Command ") + name + " not found");
    if (auto error = shell::commands::check_args(*command, args)) return shell::fail(*error);
    std::string command_name = name;
    return command->body(shell::commands::Call{args, label, command_name});
}

}  // namespace test_support
