// Application mode: environment, command table, configuration, shell.
#pragma once

#include <string>
#include <vector>

namespace app {

// Never returns: the process ends with the quit status (1 without any cache
// directory, 101 when the configuration cannot be built).
[[noreturn]] void run(const std::vector<std::string>& launch_args);

}  // namespace app
