// The dialog service of the pages: file and folder choosers and message
// boxes, shown on the event-loop thread without blocking it, transient for
// the calling window. What the user picks joins the run-time file-system
// scope (a folder with everything below it).
#pragma once

#include <string>
#include <vector>

namespace shell::file_dialog {

enum class Picked { File, Folder };

// Admits what a dialog returned to the run-time scope.
void admit(const std::vector<std::string>& paths, Picked kind);

}  // namespace shell::file_dialog
