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

#include "shell/json.h"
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

// The same for one existing file (an open chooser); the file does not join
// the run-time scope either.
void choose_file(const std::string& label, const std::string& title, const std::string& default_path,
                 std::function<void(FolderAnswer)> done);

// From a pool thread: shows that chooser on the event-loop thread and waits
// here for the user's answer. Never from the event-loop thread itself.
FolderAnswer wait_for_folder(const std::string& label, const std::string& title, const std::string& default_path);
FolderAnswer wait_for_file(const std::string& label, const std::string& title, const std::string& default_path);

#ifdef MORVANE_TEST_COMMANDS
// Acts as the user on the file or folder chooser that is showing: selects
// `path` (or types its name in a save dialog) and accepts once the chooser
// shows it. Event-loop thread only; call it again until it answers true.
// Fails when no chooser is showing.
Result<bool> answer_chooser_for_tests(const std::string& path);

// With `on`, save and folder choosers are not shown: they answer with the
// proposed path at once when it exists (a save dialog's folder must), as a
// user who accepts the proposal would; otherwise they show. Starts as the
// environment variable MORVANE_TEST_FILE_DIALOGS=proposal says.
void set_proposal_answers_for_tests(bool on);

// The chooser that is showing: {title, action "save" | "folder" | "open",
// folder, name (save dialogs, else null)}; nullopt when none is.
std::optional<Json> shown_chooser_for_tests();

// Cancels the chooser that is showing, as its Cancel button; false when none is.
bool cancel_chooser_for_tests();
#endif

}  // namespace shell::file_dialog
