#include "app/test_commands.h"

#include "shell/commands.h"
#include "shell/app.h"

#ifdef MORVANE_TEST_COMMANDS
#include <chrono>
#include <thread>

#include "shell/asset_scheme.h"
#include "shell/file_dialog.h"
#include "shell/main_thread.h"
#endif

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
    // Sends the calling window one "tool-log://lines" event per text (logId
    // "test-texts"), in one batch, as a run's relay does: texts a tool could
    // not print through ffmpeg (a NUL) reach the page's transport this way.
    register_command({"test_emit_log_texts",
                      Mode::Sync,
                      {{"texts", ArgType::Any}},
                      [](const Call& call) -> shell::Result<shell::Json> {
                          const shell::Json& texts = call.json("texts");
                          if (!texts.is_array()) return shell::fail("texts is a list of strings");
                          std::vector<shell::Emission> events;
                          for (const auto& text : texts) {
                              if (!text.is_string()) return shell::fail("texts is a list of strings");
                              events.push_back({call.label, "tool-log://lines", shell::Json{{"logId", "test-texts"}, {"text", text}}});
                          }
                          shell::emit_batch(std::move(events));
                          return shell::Json(nullptr);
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
    register_command({"test_window_composited", Mode::Sync, {{"label", ArgType::String}},
                      [](const Call& call) -> shell::Result<shell::Json> {
                          return shell::Json(shell::window_composited(call.string("label")));
                      }});
    // Answers the file or folder chooser that is (about to be) showing with
    // this path, as a user would, since GTK's dialogs are not web content
    // WebDriver could reach. Waits up to 10 s for a chooser.
    register_command({"test_answer_file_dialog",
                      Mode::Async,
                      {{"path", ArgType::String}},
                      [](const Call& call) -> shell::Result<shell::Json> {
                          std::string path = call.string("path");
                          shell::Result<bool> answered = false;
                          for (int i = 0; i < 500; ++i) {
                              shell::run_on_main_and_wait(
                                  [&] { answered = shell::file_dialog::answer_chooser_for_tests(path); });
                              if (answered && answered.value()) return shell::Json(nullptr);
                              std::this_thread::sleep_for(std::chrono::milliseconds(20));
                          }
                          return answered ? shell::fail("The chooser never showed " + path) : answered.take_error();
                      }});
    // "proposal": save and folder choosers answer with what they propose, as a
    // user who accepts it; "show": they show and wait for the user.
    register_command({"test_file_dialogs",
                      Mode::Sync,
                      {{"mode", ArgType::String}},
                      [](const Call& call) -> shell::Result<shell::Json> {
                          std::string mode = call.string("mode");
                          if (mode != "proposal" && mode != "show") return shell::fail("Unknown mode: " + mode);
                          shell::file_dialog::set_proposal_answers_for_tests(mode == "proposal");
                          return shell::Json(nullptr);
                      }});
    // What the chooser that is showing proposes, or null while none shows.
    register_command({"test_shown_file_dialog", Mode::Sync, {}, [](const Call&) -> shell::Result<shell::Json> {
                          auto shown = shell::file_dialog::shown_chooser_for_tests();
                          return shown ? *shown : shell::Json(nullptr);
                      }});
    // Presses Cancel on the chooser that is showing.
    register_command({"test_cancel_file_dialog", Mode::Sync, {}, [](const Call&) -> shell::Result<shell::Json> {
                          if (!shell::file_dialog::cancel_chooser_for_tests()) return shell::fail("No file chooser is showing");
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
    // Leaves the way a last closed window does (conversions cancelled, owned
    // files removed), so a test's end never depends on how the driver stops us.
    register_command({"test_quit", Mode::Sync, {}, [](const Call&) -> shell::Result<shell::Json> {
                          shell::quit(0);
                          return shell::Json(nullptr);
                      }});
    // What the asset scheme served so far, for benchmarks.
    register_command({"test_asset_counters", Mode::Sync, {}, [](const Call&) -> shell::Result<shell::Json> {
                          auto c = shell::asset_scheme::counters();
                          return shell::Json{{"requests", c.requests}, {"bytesAsked", c.bytes_asked},
                                             {"bytesRead", c.bytes_read}};
                      }});
#endif
}

}  // namespace app::test_commands
