// Installing one tool from the verified catalogue into ~/.morvane: its
// asset for this platform, the system and free-space rules, the download,
// unpacking and the swap, a first run of the new program and its receipt.
// Each phase is published with emit_progress.
#pragma once

#include <string>

#include "shell/result.h"
#include "tool_install/install_state.h"
#include "tool_install/manifest.h"

namespace tool_install {

// Success, or the sentence of the first failing step. The ".partial" file
// and the staging folder never outlive the call. When the new program does
// not start or its receipt cannot be written, a tree it replaced comes back
// with that tree's receipt; a first install keeps its new tree, unrecorded.
// `progress` is the queue's "downloading" report for the tool; the reports
// sent are copies of it. Blocking, with child processes: a thread of the
// install run, never the event loop.
shell::Status install_one(const Manifest& catalogue, const std::string& tool, InstallProgress progress);

}  // namespace tool_install
