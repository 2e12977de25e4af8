// The main window as the user left it.
#pragma once

#include "shell/app.h"
#include "shell/result.h"

namespace window_preferences {

// [main] Builds the main window from its declared configuration.
shell::Status create_main_window(const shell::WindowConfig& declared);

}  // namespace window_preferences
