// The file-system service of the pages: every path is checked against the
// fixed scopes of its admission and the run-time scope (fs_scope::check),
// then opened at the place it really leads to without following a link
// swapped in after the check. Writes that replace a file go through a hidden
// file beside it and a rename, so a failed write leaves the old file whole.
// Also the one way the core opens a file a page named (open_regular_file).
#pragma once

#include <sys/types.h>

#include <string>

#include "shell/result.h"

namespace shell::fs {

enum class Links {
    Refuse,  // the last component must not be a link (O_NOFOLLOW): for paths already resolved
    Follow,  // the path was judged by where it leads
};

// Opens a file without ever waiting: a named pipe, device or socket planted
// under a checked name is refused, not waited on. `flags` are open(2)'s
// (O_RDONLY, O_WRONLY|O_APPEND|O_CREAT, …); O_CLOEXEC and O_NOCTTY are
// added, and O_NONBLOCK only while opening. Answers the descriptor of a
// regular file, which the caller owns and closes; anything else fails with
// "<path>: not a regular file (a named pipe)" and the like, a failed open
// with "<path>: " and the system's sentence. Any thread.
Result<int> open_regular_file(const std::string& path, int flags, Links links = Links::Refuse, mode_t mode = 0644);

// Replaces (or creates) the file with these bytes, atomically, keeping an
// existing file's permissions. `path` is where the file really lives.
Status replace_file(const std::string& path, const std::string& bytes);

// Writes a record only this user may read (0600, its folder made 0700),
// atomically through a temporary file beside it. Fails with the system's
// sentence alone, for the caller to say what could not be kept.
Status write_private_file(const std::string& path, const std::string& bytes);

}  // namespace shell::fs
