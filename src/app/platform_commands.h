// The platform commands every window may call: the OS key and the three
// notification-permission answers of this desktop.
#pragma once

#include <string>

#include "shell/result.h"

namespace app::platform_commands {

// "Linux" -> "linux_x86_64", "Darwin" -> "mac_x86_64", "Windows" ->
// "windows_x86_64"; anything else fails with "Unsupported OS: {type}".
shell::Result<std::string> platform_key(const std::string& os_type);

// Reads the type from the kernel; "Failed to get OS type: {error}" when it
// cannot be read.
shell::Result<std::string> get_user_os();

void register_commands();

}  // namespace app::platform_commands
