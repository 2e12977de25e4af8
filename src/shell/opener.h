// Showing files in the user's file manager. Only revealing items is here;
// opening addresses and files comes with the shell service that needs it.
#pragma once

#include <string>
#include <vector>

#include "shell/result.h"

namespace shell::opener {

// Asks the file manager (org.freedesktop.FileManager1) to show the folder
// of these absolute paths with the items selected; waits for its answer.
// Blocking: call it on the worker pool.
Status reveal_items_in_dir(const std::vector<std::string>& paths);

}  // namespace shell::opener
