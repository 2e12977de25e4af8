// The file-system service of the pages: every path is checked against the
// fixed scopes of its admission and the run-time scope (fs_scope::check),
// then opened at the place it really leads to without following a link
// swapped in after the check. Writes that replace a file go through a hidden
// file beside it and a rename, so a failed write leaves the old file whole.
#pragma once

#include <string>

#include "shell/result.h"

namespace shell::fs {

// Replaces (or creates) the file with these bytes, atomically, keeping an
// existing file's permissions. `path` is where the file really lives.
Status replace_file(const std::string& path, const std::string& bytes);

}  // namespace shell::fs
