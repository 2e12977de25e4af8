// Owned temporary files: "vessa-temp-" + UUID + "." + extension directly in
// the system temporary directory, the one kind of file the page may have the
// core delete. Also the path checks the file commands share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/fs_scope.h"
#include "shell/result.h"

namespace temp_files {

inline constexpr std::string_view kOwnedPrefix = shell::fs_scope::kOwnedTempPrefix;

// The refusal of every conversion-file command to a window that does not
// convert (settings, log, …): they hold no file-system grant.
inline constexpr const char* kConverterWindowsOnly = "Only the converter and its worker windows can use conversion files";

// ok for the converter and its workers; the refusal above for any other label.
shell::Status may_use_conversion_files(const std::string& label);

// The system temporary directory with every link resolved; nullopt when it
// cannot be resolved (for example it does not exist).
std::optional<std::string> canonical_temp_dir();

// A fresh name "vessa-temp-{uuid}.{extension}" in the (uncanonical) temporary
// directory, noted as made by this process (registry::note_made); nothing is
// created.
std::string new_owned_path(const std::string& extension);

// True when the path, or for a path that does not exist its parent joined
// with its name, resolves inside the canonical temporary directory (the
// directory itself counts). Any resolution failure answers false.
bool is_in_temp_directory(const std::string& path);

// True when the path resolves inside the temporary directory and its first
// component below it carries the owned prefix: an owned file, or anything
// inside an owned folder. Links are followed, so one pointing out is refused.
bool is_owned_temp_path(const std::string& path);

// What a page may name as a file to read or write: an owned temporary path,
// or one the run-time file-system scope admits.
bool is_permitted_path(const std::string& path);

// Writes the bytes to a new owned file and answers its path. A partly
// written file is removed on failure. Extension nullopt gives "tmp".
shell::Result<std::string> write_temp_file(std::string_view bytes, const std::optional<std::string>& extension);

// true when removed, false when it was already gone; refuses anything that
// is not an owned file directly in the temporary directory.
shell::Result<bool> remove_owned_temp_file(const std::string& path);

// The whole file, base64 with "+", "/" and "=" padding. Only a regular file
// is read, and opening never waits (a planted named pipe is refused at once).
// Blocking while it reads: call it off the event-loop thread.
shell::Result<std::string> read_file_as_base64(const std::string& path);

// Removes the run folders ("vessa-temp-….run-{pid}") and helper scratch
// folders ("mrv-helper-{pid}-…") in the temporary directory whose program is
// no longer running: what a killed or crashed run left. Only folders of this
// user, never a link; answers how many went. Blocking.
size_t remove_ended_runs_leftovers();

void register_commands();

}  // namespace temp_files
