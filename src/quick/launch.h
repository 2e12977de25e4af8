// How a launch of the executable becomes a window: a plain start or an
// "open" request shows (or creates) the main window.
#pragma once

#include <string>
#include <vector>

#include "shell/result.h"

namespace quick {

enum class Launch { Initial, HandedOver };

// Parses the launch arguments (program path first) and opens the window
// they ask for. Safe to call from any thread: window work is posted to the
// event-loop thread and waited for.
shell::Status handle_launch(const std::vector<std::string>& launch_args, Launch launch);

// [main] Shows and focuses the main window, creating it from the declared
// configuration when it does not exist.
shell::Status create_main_window();

// [main] A window is gone.
void on_window_destroyed(const std::string& label);

}  // namespace quick
