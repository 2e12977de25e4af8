// The file-system scope model. The run-time scope: the paths pages may use
// beyond the fixed scopes, grown by dialog picks, drops and the program
// itself, never shrunk while the program runs; shared by all windows and safe
// from any thread. The fixed scopes: allow and deny lists of path patterns
// from the permission table, combined with it by check().
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/permissions.h"
#include "shell/result.h"

namespace shell::fs_scope {

// The name prefix of the program's own entries in the temporary directory.
inline constexpr std::string_view kOwnedTempPrefix = "vessa-temp-";

// Absolute, "."/".." resolved lexically, no trailing "/"; nullopt for a
// relative path or one that is not valid UTF-8.
std::optional<std::string> normalize(const std::string& path);

// How a path entered the run-time scope. Every entry admits reading and
// creating; only the user's answer to a save dialog and the program's own
// reservations also admit replacing what exists there.
enum class Entry {
    Opened,       // handed over at launch, dropped, or picked in an open dialog
    SaveDialog,   // the answer of a save dialog: the user agreed to replace it
    FolderPick,   // picked in a folder dialog
    Reservation,  // a placeholder the program made for its own output
};

// Admits one file (or a folder itself, without its contents). A path that
// entered several ways keeps every way.
void allow_path(const std::string& path, Entry entry = Entry::Opened);
// Admits a folder with everything below it (recursive) or its direct entries.
// Below a reserved folder existing files may be replaced; below any other
// folder only new ones are created.
void allow_directory(const std::string& path, bool recursive, Entry entry = Entry::Opened);

// True when the normalised path was admitted. Symbolic links are resolved
// first, so a link inside the scope that points outside it is refused.
bool is_allowed(const std::string& path);

// True when a file already at the path may be replaced: it entered through a
// save dialog or is (below) a reservation, both as named and where it leads.
// False for anything else, also for paths outside the run-time scope.
bool may_replace(const std::string& path);

// Why a write over an existing file was refused; the path follows.
inline constexpr const char* kNotReplaceable = "Only a file chosen in a save dialog can be replaced: ";


// A fixed-scope path pattern against a normalised path. "$TEMP" at the start
// stands for the system temporary directory; "*" matches a run of characters
// within one component, "**" any number of whole components (also none).
bool pattern_matches(std::string_view pattern, const std::string& path);

struct Checked {
    std::string path;  // normalised, as the page named it
    std::string real;  // where it leads: links resolved as far as the path exists
};

// Decides one normalised path as named, links not resolved. Deny over allow:
// a deny entry refuses it; otherwise the run-time scope or an allow entry (a
// pattern text or {"path": pattern}) must admit it. Inside the temporary
// directory allow entries admit only the program's own entries and what lies
// below them, never the directory itself, whatever the patterns say.
bool admits(const std::string& path, const std::vector<const permissions::ScopeLists*>& lists);

// Decides a target of the file-system service: both the normalised path and
// where it leads must be admitted (see admits). Refusals read
// "forbidden path: " + the path.
Result<Checked> check(const std::string& path, const std::vector<const permissions::ScopeLists*>& lists);

// For the file-system service: whether a write may go over the existing file
// at `checked` (a target check() passed). Files the fixed scopes admit (the
// program's own temporary files) may be; a file that only the run-time scope
// admits only when may_replace() says so. Refusals read kNotReplaceable + the
// path as the page named it.
Status check_replace(const Checked& checked, const std::vector<const permissions::ScopeLists*>& lists);

// Forgets everything; for tests only.
void reset_for_tests();

}  // namespace shell::fs_scope
