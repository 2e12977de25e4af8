// The editor back end's commands in the program's table. Each body checks
// its calling window and arguments itself (the page is not trusted) and
// runs on the worker pool.
#pragma once

namespace compression_editor {

void register_commands();

}  // namespace compression_editor
