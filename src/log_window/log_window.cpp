#include "log_window/log_window.h"

#include "shell/commands.h"
#include "shell/main_thread.h"
#include "snapshot_relay/relay.h"

namespace log_window {
namespace {

using shell::Json;

// LogState: "" from the start until the first publication and after the main window went.
snapshot_relay::Relay<std::string>& log_state() {
    static auto* relay = new snapshot_relay::Relay<std::string>();
    return *relay;
}

}  // namespace

Json snapshot_event(std::uint64_t revision, const std::string& text, bool appended) {
    if (!appended) return Json{{"revision", revision}, {"text", text}};
    return Json{{"revision", revision}, {"after", revision - 1}, {"append", text}};
}

void on_window_event(const std::string& label, shell::WindowEvent& event) {
    // The log page keeps no close of its own; one that tried could not keep
    // its window once the main window is gone.
    if (event.kind == shell::WindowEventKind::CloseRequested && label == kLabel && !shell::window_exists("main")) {
        event.close_unpreventable = true;
        return;
    }
    if (event.kind != shell::WindowEventKind::Destroyed || label != "main") return;
    if (shell::window_exists(kLabel)) (void)shell::request_close(kLabel);
    (void)log_state().with_lock([](auto& state) {
        state.payload.clear();
        state.payload.shrink_to_fit();
        return true;
    });
}

void register_commands() {
    using namespace shell::commands;
    register_command({"publish_log_snapshot", Mode::Sync, {{"text", ArgType::String}, {"append", ArgType::Bool, Need::Optional}},
                      [](const Call& call) -> shell::Result<Json> {
                          if (call.label != "main") return shell::fail("Only the converter can publish its log");
                          const std::string& text = call.args.at("text").get_ref<const std::string&>();
                          const bool appended = call.boolean("append");
                          // Emitted under the lock, so the events leave in revision order.
                          auto done = log_state().with_lock([&](auto& state) {
                              ++state.revision;
                              if (appended) state.payload += text;
                              else state.payload = text;
                              shell::emit_to(kLabel, kSnapshotEvent, snapshot_event(state.revision, text, appended));
                              return true;
                          });
                          if (!done) return done.take_error();
                          return Json(nullptr);
                      }});
    register_command({"log_snapshot", Mode::Sync, {}, [](const Call& call) -> shell::Result<Json> {
                          if (call.label != kLabel) return shell::fail("Read the log from the log window");
                          auto copy = log_state().read();
                          if (!copy) return copy.take_error();
                          return Json{{"revision", copy.value().revision}, {"text", std::move(copy.value().payload)}};
                      }});
    register_command({"open_log_window", Mode::Async, {{"title", ArgType::String}}, [](const Call& call) -> shell::Result<Json> {
                          if (call.label != "main") return shell::fail("Open the log from the converter");
                          const std::string title = call.string("title");
                          shell::Status opened = shell::ok();
                          shell::run_on_main_and_wait([&] {
                              if (shell::window_exists(kLabel)) {
                                  opened = shell::set_title(kLabel, title);
                                  if (opened) opened = shell::show_and_focus(kLabel);
                                  return;
                              }
                              shell::WindowConfig config;
                              config.label = kLabel;
                              config.title = title;
                              config.width = 640;
                              config.height = 420;
                              config.min_width = 320;
                              config.min_height = 220;
                              config.center = true;
                              opened = shell::create_window(config);
                          });
                          if (!opened) return opened.take_error();
                          return Json(nullptr);
                      }});
}

}  // namespace log_window
