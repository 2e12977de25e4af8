// Request kinds that only test builds serve, so the parent side can be
// proved against the real executable: diagnostics around the result line,
// "\r\n" endings, no result line, a failed exit, a long run with a grandchild.
#pragma once

namespace conversion_helper {

// Registers the "test-…" kinds; does nothing unless MORVANE_TEST_COMMANDS.
void register_test_kinds();

}  // namespace conversion_helper
