// The program's command table: which modules register their commands, and
// in what order. Only the application composes it.
#pragma once

namespace app {

// Registers every command of every module once; later calls do nothing.
void register_all_commands();

}  // namespace app
