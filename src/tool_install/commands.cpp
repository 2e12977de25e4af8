/*
 * Connects calls from the app's windows to the tool manager by registering one named handler per
 * command, with its argument types and its mode. A handler reads its arguments from the call,
 * hands the work to detection, location or install functions, and turns the outcome into JSON or
 * an error. Handlers that depend on the calling window check its label before they act. Choosing a
 * location is the one flow with several steps: pick, validate, keep, then drop the cached
 * detection so that later answers use the new place.
 */
#include "tool_install/commands.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "shell/commands.h"
#include "shell/file_dialog.h"
#include "shell/main_thread.h"
#include "tool_install/detection.h"
#include "tool_install/install_queue.h"
#include "tool_install/install_state.h"
#include "tool_install/locations.h"
#include "tool_install/overview.h"

namespace tool_install {
namespace {

// Shared by all windows, so at most one location chooser is open in the whole process.
std::atomic<bool> g_chooser_open{false};

// Compares the whole label: "settings" passes, "settings-2" does not.
bool may_choose_location(const std::string& label) {
    return label == "main" || label == "settings" || label == "tool-setup";
}

}  // namespace

// In these handlers an error goes back to the caller unchanged, and a null answer means success
// with nothing to report.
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
    // A path in page text names no program to run: not even its version
    // query starts, and the answer tells nothing about what lies there.
    register_command({"validate_tool_path", Mode::Sync, {{"tool", ArgType::String}, {"path", ArgType::String}},
                      [](const Call&) -> shell::Result<Json> {
                          return shell::fail("Choose the tool's program with Browse in the tool setup");
                      }});
    // The only way a tool location is set: the user picks the program in the
    // native chooser, its version query runs sandboxed, and the pick is recorded.
    register_command(
        {"choose_tool_location",
         Mode::Async,
         {{"tool", ArgType::String}, {"title", ArgType::String, Need::Optional}, {"defaultPath", ArgType::String, Need::Optional}},
         [](const Call& call) -> shell::Result<Json> {
             if (!may_choose_location(call.label)) return shell::fail("Choose a tool in setup");
             const std::string tool = call.string("tool");
             if (!is_tool_id(tool)) return shell::fail("Unknown tool");
             // The exchange tests and claims in one step: of two simultaneous calls one reads
             // false and goes on, the other reads true and is refused. The refusals above come
             // first, so they never leave the flag set.
             if (g_chooser_open.exchange(true)) return shell::fail("The tool location dialog is already open");
             auto answer = shell::file_dialog::wait_for_file(call.label, call.optional_string("title").value_or("Choose the tool's program"),
                                    call.optional_string("defaultPath").value_or(""));
             // Released before the answer is examined, so none of the returns below can leave the
             // chooser blocked.
             g_chooser_open = false;
             if (!answer) return answer.take_error();
             // No file was picked: the answer is null and the recorded location stays as it was.
             if (!answer.value()) return Json(nullptr);
             auto found = validate_tool_path(tool, *answer.value());
             if (!found) return found.take_error();
             // Keeps the path that validation returned, not the raw pick.
             if (auto kept = keep_tool_location(tool, found.value().path); !kept) return kept.take_error();
             // Must follow the keep: detection tries the recorded location first, so forgetting
             // earlier would let a new pass cache the old result. A pass already running is not
             // cached either, because its generation no longer matches.
             forget_detected_tools();
             return to_json(found.value());
         }});
    register_command({"reveal_installed_tool", Mode::Async, {{"tool", ArgType::String}},
                      [](const Call& call) -> shell::Result<Json> {
                          const std::string tool = call.string("tool");
                          // The caller check gets both the window label and the tool, and must
                          // pass before anything is shown.
                          if (auto allowed = check_reveal_caller(call.label, tool); !allowed) return allowed.take_error();
                          if (auto shown = reveal_installed_tool(tool); !shown) return shown.take_error();
                          return Json(nullptr);
                      }});
    register_command({"forget_detected_tools", Mode::Sync, {}, [](const Call&) -> shell::Result<Json> {
                          // Starts no probe itself; it empties the cache and emits the change
                          // event, and the next detection call probes again.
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
