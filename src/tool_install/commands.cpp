#include "tool_install/commands.h"

#include "shell/commands.h"
#include "tool_install/detection.h"
#include "tool_install/install_queue.h"
#include "tool_install/install_state.h"
#include "tool_install/overview.h"

namespace tool_install {

void register_commands() {
    using namespace shell::commands;
    using shell::Json;
    register_command({"tools_overview", Mode::Async, {{"refresh", ArgType::Bool}},
                      [](const Call& call) -> shell::Result<Json> {
                          auto overview = tools_overview(call.boolean("refresh"));
                          if (!overview) return overview.take_error();
                          return to_json(overview.value());
                      }});
    register_command({"installed_tools", Mode::Async, {{"refresh", ArgType::Bool}},
                      [](const Call& call) -> shell::Result<Json> { return Json(installed_tools(call.boolean("refresh"))); }});
    register_command({"validate_tool_path", Mode::Async, {{"tool", ArgType::String}, {"path", ArgType::String}},
                      [](const Call& call) -> shell::Result<Json> {
                          auto found = validate_tool_path(call.string("tool"), call.string("path"));
                          if (!found) return found.take_error();
                          return to_json(found.value());
                      }});
    register_command({"reveal_installed_tool", Mode::Async, {{"tool", ArgType::String}},
                      [](const Call& call) -> shell::Result<Json> {
                          const std::string tool = call.string("tool");
                          if (auto allowed = check_reveal_caller(call.label, tool); !allowed) return allowed.take_error();
                          if (auto shown = reveal_installed_tool(tool); !shown) return shown.take_error();
                          return Json(nullptr);
                      }});
    register_command({"forget_detected_tools", Mode::Sync, {}, [](const Call&) -> shell::Result<Json> {
                          forget_detected_tools();
                          return Json(nullptr);
                      }});
    register_command({"tool_install_state", Mode::Sync, {},
                      [](const Call&) -> shell::Result<Json> { return to_json(install_state()); }});
    // Any window: it only installs what the verified catalogue lists.
    register_command({"install_tools", Mode::Async, {{"tools", ArgType::StringList}},
                      [](const Call& call) -> shell::Result<Json> {
                          if (auto started = install_tools(call.strings("tools")); !started) return started.take_error();
                          return Json(nullptr);
                      }});
    // Harmless from any window: it only asks a running install to stop.
    register_command({"cancel_tool_install", Mode::Sync, {}, [](const Call&) -> shell::Result<Json> {
                          request_install_cancel();
                          return Json(nullptr);
                      }});
}

}  // namespace tool_install
