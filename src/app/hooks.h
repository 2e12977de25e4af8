// The three hooks that tie the shell's life cycle to the program: the setup
// hook (first launch), the single-instance callback (every later launch)
// and the window-event router.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/result.h"

namespace app::hooks {

// Hands this process's own launch arguments to the launch handler.
shell::Status setup(const std::vector<std::string>& launch_args);

// A later launch handed over by the single-instance service; the working
// directory is not used. Failures only produce a diagnostic line.
void on_second_launch(std::vector<std::string> launch_args, std::string cwd);

// Every window event, in the fixed order of the features that care.
void route_window_event(const std::string& label, shell::WindowEvent& event);

}  // namespace app::hooks
