// How a hidden worker window talks to the user: a native question, a
// desktop notification, and new files shown in the file manager.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/dialog.h"
#include "shell/result.h"

namespace quick {

// The button set for 1, 2 or 3 labels: ok; ok and cancel; yes, no and cancel.
shell::dialog::Buttons button_set(size_t labels);

// The 0-based button index the dialog's answer stands for; nullopt when no
// button can be named (cancel, or "no" without a third button).
std::optional<int> answer_index(shell::dialog::Answer answer, size_t labels);

// Blocking (worker pool): asks and waits. Fails only for a wrong number of
// buttons, before anything is shown.
shell::Result<std::optional<int>> prompt(const std::string& title, const std::string& message,
                                         const std::vector<std::string>& buttons);

// Any thread; failures are swallowed.
void notify(const std::string& title, const std::string& body);

struct RevealSelection {
    std::string folder;               // empty: nothing to show
    std::vector<std::string> paths;   // existing, absolute, in `folder`, at most 200, in the order given
};

// Which of these paths one reveal shows: the folder of the first existing
// absolute path and the paths that share it.
RevealSelection reveal_selection(const std::vector<std::string>& paths);

// Blocking (worker pool): shows the selection; failures are swallowed.
void reveal(const std::vector<std::string>& paths);

}  // namespace quick
