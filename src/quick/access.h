// The worker's check that it can do a whole job before it starts: every
// source readable, every source folder writable. Touches the disk only with
// one-byte reads and a probe file created and deleted at once per folder.
#pragma once

#include <string>
#include <vector>

#include "shell/result.h"

namespace quick {

// True, or the sentence naming the first problem (a missing permission
// names the folder; other errors name the file). Blocking: run it on the
// worker pool. Paths must be absolute (the command checks that).
shell::Result<bool> prepare_file_access(const std::vector<std::string>& files);

}  // namespace quick
