// "window-state.json" through the shell's store service. A change is saved
// 250 ms after the last one, so a drag that crosses several presets writes
// the file once; save() writes at once.
#pragma once

#include <optional>
#include <string>

#include "shell/json.h"
#include "shell/result.h"

namespace window_preferences::window_state {

inline constexpr const char* kFile = "window-state.json";

shell::Result<std::optional<shell::Json>> get(const std::string& key);
shell::Status set(const std::string& key, const shell::Json& value);  // [main] saved 250 ms later
shell::Status save();

}  // namespace window_preferences::window_state
