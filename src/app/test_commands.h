// Commands that exist only in test builds (MORVANE_TEST_COMMANDS), so the
// channel's argument rules can be driven from a page end to end.
#pragma once

namespace app::test_commands {

// Does nothing unless the build defines MORVANE_TEST_COMMANDS.
void register_commands();

}  // namespace app::test_commands
