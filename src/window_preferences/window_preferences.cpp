#include "window_preferences/window_preferences.h"

namespace window_preferences {

shell::Status create_main_window(const shell::WindowConfig& declared) { return shell::create_window(declared); }

}  // namespace window_preferences
