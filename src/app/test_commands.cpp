#include "app/test_commands.h"

#include "app/commands.h"

namespace app::test_commands {

void register_commands() {
#ifdef MORVANE_TEST_COMMANDS
    // Echoes its typed arguments back; "text" is required, "count" optional.
    register_command({"test_echo",
                      Mode::Sync,
                      {{"text", ArgType::String}, {"count", ArgType::Unsigned, Need::Optional}},
                      [](const Call& call) -> shell::Result<shell::Json> {
                          return shell::Json{{"text", call.string("text")},
                                             {"count", call.has("count") ? call.json("count") : shell::Json(nullptr)},
                                             {"label", call.label}};
                      }});
    // Answers from the worker pool, to prove async replies come back.
    register_command({"test_echo_async",
                      Mode::Async,
                      {{"text", ArgType::String}},
                      [](const Call& call) -> shell::Result<shell::Json> { return shell::Json(call.string("text")); }});
#endif
}

}  // namespace app::test_commands
