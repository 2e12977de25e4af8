// The log bridge and the log window. The main window publishes its log text,
// the bridge keeps the whole text with a revision and forwards each new
// revision to the window "log".
//
// A growing log is published as what was added: with `append` the text is
// added to the stored one, and the event carries only the addition and the
// revision it follows ({revision, after, append}); a whole publication's
// event is {revision, text}. log_snapshot always answers the whole text.
// So a batch's log costs the channel its length once, not once per
// publication. The text comes as `text` through the channel or as the bytes
// of a request body (shell/body_command.h), which must be UTF-8; the page
// sends its publications that way, so no JSON reader walks them.
#pragma once

#include <cstdint>
#include <string>

#include "shell/app.h"
#include "shell/json.h"

namespace log_window {

inline constexpr const char* kLabel = "log";
inline constexpr const char* kSnapshotEvent = "log://snapshot";

// The event for one publication: the whole text, or the addition to the
// text of revision - 1.
shell::Json snapshot_event(std::uint64_t revision, const std::string& text, bool appended);

// [main] The window-event router's hook: when "main" is destroyed, asks the
// log window to close and empties the text (the revision stays). A close
// request of the log window while no main window exists cannot be kept.
void on_window_event(const std::string& label, shell::WindowEvent& event);

void register_commands();

}  // namespace log_window
