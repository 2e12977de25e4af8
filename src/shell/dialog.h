// Native message dialogs: a text, a title and one of three button sets with
// the caller's own labels. Implements only what the program shows; no file
// choosers here.
#pragma once

#include <string>
#include <vector>

namespace shell::dialog {

enum class Buttons { Ok, OkCancel, YesNoCancel };
enum class Answer { Yes, No, Ok, Cancel };  // Cancel also when the dialog was closed

struct MessageDialog {
    std::string title;
    std::string message;
    Buttons buttons = Buttons::Ok;
    std::vector<std::string> labels;  // one per button of the set, in order
};

// Shows the dialog (no parent, information kind) on the event-loop thread
// and blocks the calling thread until the user answers. Several may be open
// at once. Must not be called on the event-loop thread: there it answers
// Cancel at once instead of blocking the loop.
Answer ask(const MessageDialog& dialog);

}  // namespace shell::dialog
