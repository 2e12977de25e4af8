/*
 * Keeps the main window's log text with a revision number in one relay and passes each change to
 * the log window. A publication replaces or extends the text, raises the revision and sends an
 * event, all under the relay's lock; the log window gets the full text through log_snapshot.
 * Labels decide who may do what: main publishes and opens, the log window reads. When main is
 * destroyed, the log window is asked to close and the text is dropped.
 */
#include "log_window/log_window.h"

#include <glib.h>

#include "shell/commands.h"
#include "shell/main_thread.h"
#include "snapshot_relay/relay.h"

namespace log_window {
namespace {

using shell::Json;

// LogState: "" from the start until the first publication and after the main window went.
snapshot_relay::Relay<std::string>& log_state() {
    // Never deleted, so no destructor runs at exit while another thread might still use it.
    static auto* relay = new snapshot_relay::Relay<std::string>();
    return *relay;
}

// True for UTF-8 text; NUL bytes count as characters, as in the channel's JSON.
bool is_utf8_text(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // g_utf8_validate rejects NUL when given a length, so the stretches between NULs are
        // tested one by one. For the five bytes "ab\0cd" these are 0..2 and 3..5. A character cut
        // short by a NUL still fails, since its stretch ends incomplete.
        std::size_t nul = bytes.find('\0', at);
        std::size_t end = nul == std::string::npos ? bytes.size() : nul;
        if (!g_utf8_validate(bytes.data() + at, static_cast<gssize>(end - at), nullptr)) return false;
        at = end + 1;
    }
    return true;
}

// The text of a publication: the channel's string, or the request body's bytes
// (the page's large publications come that way, so no JSON reader walks them).
shell::Result<std::string> published_text(const shell::commands::Call& call) {
    const Json& data = call.json("data");
    if (data.is_binary() && !data.get_binary().has_subtype()) {
        const auto& raw = data.get_binary();
        std::string text(raw.begin(), raw.end());
        // Raw bytes need not be text, so they are tested before they are stored and put into a
        // JSON event.
        if (!is_utf8_text(text)) return shell::fail("The log text is not valid UTF-8");
        return text;
    }
    // The registration marks text as optional because the data form does without it, so a call
    // with neither is caught here.
    if (!call.has("text"))
        return shell::fail("invalid args `text` for command `publish_log_snapshot`: command publish_log_snapshot missing required key text");
    return call.string("text");
}

}  // namespace

Json snapshot_event(std::uint64_t revision, const std::string& text, bool appended) {
    if (!appended) return Json{{"revision", revision}, {"text", text}};
    // Revision 7 carries after 6: the piece fits only a copy that stands at 6. The publisher
    // raises the revision first, so it is at least 1 and the subtraction cannot wrap.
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
        // Only the text goes. The revision is kept, so later publications continue the count and
        // no number is used twice.
        state.payload.clear();
        // clear alone would normally keep the buffer of a long log allocated.
        state.payload.shrink_to_fit();
        return true;
    });
}

void register_commands() {
    using namespace shell::commands;
    register_command({"publish_log_snapshot", Mode::Sync,
                      {{"text", ArgType::String, Need::Optional}, {"append", ArgType::Bool, Need::Optional}, {"data", ArgType::Any, Need::Optional}},
                      [](const Call& call) -> shell::Result<Json> {
                          if (call.label != "main") return shell::fail("Only the converter can publish its log");
                          auto published = published_text(call);
                          if (!published) return published.take_error();
                          const std::string& text = published.value();
                          const bool appended = call.boolean("append");
                          // Emitted under the lock, so the events leave in revision order.
                          auto done = log_state().with_lock([&](auto& state) {
                              // With "ab" stored, appending "c" stores "abc" but sends only "c"; a
                              // publication without append sends and stores the whole new text.
                              ++state.revision;
                              if (appended) state.payload += text;
                              else state.payload = text;
                              shell::emit_text_to(kLabel, kSnapshotEvent, snapshot_event(state.revision, text, appended), appended ? "append" : "text");
                              return true;
                          });
                          if (!done) return done.take_error();
                          return Json(nullptr);
                      }});
    register_command({"log_snapshot", Mode::Sync, {}, [](const Call& call) -> shell::Result<Json> {
                          if (call.label != kLabel) return shell::fail("Read the log from the log window");
                          // Text and revision come from one read, so the log window can compare
                          // this revision with the after of an event.
                          auto copy = log_state().read();
                          if (!copy) return copy.take_error();
                          return Json{{"revision", copy.value().revision}, {"text", std::move(copy.value().payload)}};
                      }});
    register_command({"open_log_window", Mode::Async, {{"title", ArgType::String}}, [](const Call& call) -> shell::Result<Json> {
                          if (call.label != "main") return shell::fail("Open the log from the converter");
                          const std::string title = call.string("title");
                          shell::Status opened = shell::ok();
                          // The lookup and the creation share one task on the main thread, so a
                          // second call finds the window the first one made. The captures by
                          // reference hold because this call waits for the task.
                          shell::run_on_main_and_wait([&] {
                              if (shell::window_exists(kLabel)) {
                                  opened = shell::set_title(kLabel, title);
                                  // Reached only when the title was set; otherwise that error is
                                  // the answer and the window is not brought forward.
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
                              config.plays_no_video = true;
                              opened = shell::create_window(config);
                          });
                          if (!opened) return opened.take_error();
                          return Json(nullptr);
                      }});
}

}  // namespace log_window
