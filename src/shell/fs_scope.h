// The run-time file-system scope: the paths pages may use beyond the fixed
// scopes, grown by dialog picks, drops and the program itself, never shrunk
// while the program runs. Shared by all windows; safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace shell::fs_scope {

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

// Forgets everything; for tests only.
void reset_for_tests();

}  // namespace shell::fs_scope
