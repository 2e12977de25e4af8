// The dialog service of the pages: file and folder choosers and message
// boxes, shown on the event-loop thread without blocking it, transient for
// the calling window. What the user picks joins the run-time file-system
// scope (a folder with everything below it), marked with the dialog it came
// from: only a save dialog's answer may later be replaced.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace shell::file_dialog {

enum class Picked {
    OpenedFile,  // an open dialog's answer
    SavedFile,   // a save dialog's answer, confirmed when it existed
    Folder,      // a folder dialog's answer
};

// Admits what a dialog returned to the run-time scope.
void admit(const std::vector<std::string>& paths, Picked kind);

// The answer of a native folder chooser: the folder, nullopt when cancelled,
// or a failure sentence (a name that is not UTF-8).
using FolderAnswer = Result<std::optional<std::string>>;

// Shows a folder chooser transient for the window `label` (event-loop thread
// only) and calls `done` there once with the answer. The folder does not join
// the run-time scope: the caller keeps it for its own purpose.
void choose_folder(const std::string& label, const std::string& title, const std::string& default_path,
                   std::function<void(FolderAnswer)> done);

#ifdef MORVANE_TEST_COMMANDS
// Acts as the user on the file or folder chooser that is showing: selects
// `path` (or types its name in a save dialog) and accepts once the chooser
// shows it. Event-loop thread only; call it again until it answers true.
// Fails when no chooser is showing.
Result<bool> answer_chooser_for_tests(const std::string& path);
#endif

}  // namespace shell::file_dialog
