// The tool manager's commands: the overview, the found tools, checking and
// revealing a tool, forgetting detection, and the install record.
#pragma once

namespace tool_install {

void register_commands();

}  // namespace tool_install
