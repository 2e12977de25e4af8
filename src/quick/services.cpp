/*
 * Gives worker windows a native question, a notification and a reveal in the file manager. prompt
 * passes the same label count to button_set and answer_index, so an answer is read against the set
 * that was shown. reveal narrows its paths with reveal_selection and calls the opener only when
 * something is left.
 */
#include "quick/services.h"

#include <sys/stat.h>

#include "shell/fs_scope.h"
#include "shell/notification.h"
#include "shell/opener.h"

namespace quick {
namespace {

constexpr size_t kMostRevealed = 200;

// Normalises first so that two spellings of one folder compare equal. "/" has no parent and gives
// "".
std::string folder_of(const std::string& path) {
    auto clean = shell::fs_scope::normalize(path).value_or(path);
    if (clean == "/") return "";
    auto slash = clean.rfind('/');
    return slash == 0 ? "/" : clean.substr(0, slash);
}

}  // namespace

shell::dialog::Buttons button_set(size_t labels) {
    using shell::dialog::Buttons;
    // Any count but 1 or 2 gets three buttons; prompt has checked the range before.
    return labels == 1 ? Buttons::Ok : labels == 2 ? Buttons::OkCancel : Buttons::YesNoCancel;
}

std::optional<int> answer_index(shell::dialog::Answer answer, size_t labels) {
    using shell::dialog::Answer;
    switch (answer) {
        case Answer::Yes:
        case Answer::Ok: return 0;
        // With three labels "no" is the middle button, index 1. The third is Cancel and comes back
        // as nullopt, not 2.
        case Answer::No: return labels == 3 ? std::optional<int>(1) : std::nullopt;
        case Answer::Cancel: return std::nullopt;
    }
    return std::nullopt;
}

shell::Result<std::optional<int>> prompt(const std::string& title, const std::string& message,
                                         const std::vector<std::string>& buttons) {
    if (buttons.empty() || buttons.size() > 3) return shell::fail("A prompt needs one to three buttons");
    auto answer = shell::dialog::ask({title, message, button_set(buttons.size()), buttons});
    return answer_index(answer, buttons.size());
}

void notify(const std::string& title, const std::string& body) { shell::notification::show(title, body); }

RevealSelection reveal_selection(const std::vector<std::string>& paths) {
    RevealSelection selection;
    for (const auto& path : paths) {
        struct stat info {};
        if (path.empty() || path.front() != '/' || stat(path.c_str(), &info) != 0) continue;
        std::string folder = folder_of(path);
        if (selection.folder.empty()) {
            // The first usable path decides alone: if it is "/" itself, the whole selection is
            // empty, whatever follows.
            if (folder.empty()) return {};
            selection.folder = folder;
        }
        if (folder != selection.folder) continue;
        selection.paths.push_back(path);
        // Counts accepted paths, so skipped ones don't use up the limit.
        if (selection.paths.size() == kMostRevealed) break;
    }
    return selection;
}

void reveal(const std::vector<std::string>& paths) {
    RevealSelection selection = reveal_selection(paths);
    if (selection.paths.empty()) return;
    (void)shell::opener::reveal_items_in_dir(selection.paths);
}

}  // namespace quick
