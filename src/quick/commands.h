// The right-click worker's commands: the job queue, the main-window
// hand-over, output reservations, busy state, progress, the file-access
// check, prompts, notifications and reveal.
#pragma once

namespace quick {

void register_commands();

}  // namespace quick
