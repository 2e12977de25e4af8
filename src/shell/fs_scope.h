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

// Admits one file (or a folder itself, without its contents).
void allow_path(const std::string& path);
// Admits a folder with everything below it (recursive) or its direct entries.
void allow_directory(const std::string& path, bool recursive);

// True when the normalised path was admitted. Symbolic links are resolved
// first, so a link inside the scope that points outside it is refused.
bool is_allowed(const std::string& path);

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

// Forgets everything; for tests only.
void reset_for_tests();

}  // namespace shell::fs_scope
