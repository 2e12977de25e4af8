#include "app/test_commands.h"

#include "shell/commands.h"
#include "shell/app.h"

namespace app::test_commands {

void register_commands() {
    using namespace shell::commands;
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
    // Opens a second window of any label (or shows the existing one), for
    // scenarios that span windows before their own opening commands exist.
    register_command({"test_open_window",
                      Mode::Sync,
                      {{"label", ArgType::String}, {"width", ArgType::Integer, Need::Optional},
                       {"height", ArgType::Integer, Need::Optional}},
                      [](const Call& call) -> shell::Result<shell::Json> {
                          std::string label = call.string("label");
                          if (shell::window_exists(label)) {
                              if (auto shown = shell::show_and_focus(label); !shown) return shown.take_error();
                              return shell::Json(nullptr);
                          }
                          shell::WindowConfig config;
                          config.label = label;
                          config.title = label;
                          if (call.has("width")) config.width = int(call.number("width"));
                          if (call.has("height")) config.height = int(call.number("height"));
                          if (auto made = shell::create_window(config); !made) return made.take_error();
                          return shell::Json(nullptr);
                      }});
    // A close request, as the window manager's close button makes it.
    register_command({"test_close_window",
                      Mode::Sync,
                      {{"label", ArgType::String}},
                      [](const Call& call) -> shell::Result<shell::Json> {
                          if (auto closed = shell::request_close(call.string("label")); !closed) return closed.take_error();
                          return shell::Json(nullptr);
                      }});
#endif
}

}  // namespace app::test_commands
