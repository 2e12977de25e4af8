// The commands of the right-click workflow harness. The harness is not
// enabled in this program: each command reads its arguments and then fails
// with its fixed sentence; nothing is started, touched or queued.
#pragma once

#include <optional>
#include <string>

#include "shell/json.h"

namespace quick {

// Why the value is not a QuickAction ("unknown variant `resize`", "missing
// field `format`"); nullopt when it is one.
std::optional<std::string> quick_action_error(const shell::Json& value);

void register_workflow_test_commands();

}  // namespace quick
