// The application shell: windows with web views addressed by label, the
// command channel between pages and the core, events, the page scheme and
// the life cycle. Everything GTK and WebKit stays behind this header.
//
// Threads: functions marked [main] must run on the event-loop thread; the
// others may be called from any thread and post their work there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace shell {

struct WindowConfig {
    std::string label;           // unique; routes the page's interface
    std::string url = "index.html";  // page path inside the embedded table, may carry a query
    std::string title;
    int width = 800, height = 600;   // logical pixels, inner size
    int min_width = 0, min_height = 0;  // 0: no minimum
    bool resizable = true;
    bool center = false;
    bool visible = true;
    bool focus = true;
    bool skip_taskbar = false;  // hidden helper windows stay out of the taskbar
    bool plays_no_video = false;  // may be drawn without compositing (AppOptions)
};

enum class WindowEventKind { Resized, CloseRequested, Destroyed, PageCrashed };  // PageCrashed: the web process ended

struct WindowEvent {
    WindowEventKind kind;
    int width = 0, height = 0;   // Resized: new physical inner size
    bool close_prevented = false;  // CloseRequested: a hook sets it to keep the window
    bool close_unpreventable = false;  // CloseRequested: a page that intercepts closes may finish, not keep it
};

// A page's request. The label is the window that delivered the message,
// never a value the page sent.
struct CommandRequest {
    std::string name;
    Json args;          // whatever the page sent; usually an object
    std::string label;  // calling window
};

// Answers a request; callable from any thread, once.
using Reply = std::function<void(Result<Json>)>;
// Returns false when the name is not its own ("Command … not found").
using CommandHandler = std::function<bool(const CommandRequest&, const Reply&)>;
using WindowEventRouter = std::function<void(const std::string& label, WindowEvent&)>;

struct AppHooks {
    CommandHandler commands;          // the program's own command table
    CommandHandler plugin_commands;   // "plugin:…" services; may be empty
    WindowEventRouter window_events;  // every event of every window
    std::function<Status()> setup;    // once, when the loop is ready, before any window
    std::function<void()> on_exit;    // once, when the application quits
    std::function<void()> open_main_window;  // automation sessions ask for a view
};

struct AppOptions {
    bool automation = false;  // WebDriver may drive every web view
    // Windows that play no video are drawn without accelerated compositing:
    // without a GPU it runs on a software GL driver that composites the
    // whole window again for every change. The others keep it, since the
    // engine's video frames are not drawn safely without it, and turning it
    // on in a live window can crash its page.
    bool uncomposited_text_windows = false;
};

// [main] Runs the event loop until quit(); returns the quit status. The
// setup hook failing ends the loop with "Failed to setup app: {error}".
int run_app(const AppOptions& options, AppHooks hooks);

// Ends the event loop with this status after the current iteration.
void quit(int status = 0);

// [main] Creates a window and loads its page. Fails when the label exists.
Status create_window(const WindowConfig& config);

// The windows the configuration declares, so features can open one by label
// without knowing where the configuration lives. Set once before the loop.
void declare_windows(std::vector<WindowConfig> configs);
// A copy of the declared window with this label, if any.
std::optional<WindowConfig> declared_window(const std::string& label);
bool window_exists(const std::string& label);
std::vector<std::string> window_labels();

// The event a page receives for a close request it intercepts, with
// {preventable}. While a page listens (see add_close_listener) a close
// request that no hook prevented leaves the window to the page: it destroys
// the window itself unless it keeps it. A request it may not keep is carried
// out by the shell a few seconds later if the page has not done it.
inline constexpr const char* kCloseRequestedEvent = "vessa://close-requested";
// [main] The page of this window intercepts its close requests from now on;
// answers the id that ends it. A new document or a crashed page ends them all.
Result<int> add_close_listener(const std::string& label);
void remove_close_listener(const std::string& label, int id);

// [main] The page of this window listens to `event` from now on (a new
// document or a crashed page starts with none). Log lines ("…-log",
// "tool-log://…") go only to windows that listen to them, so a burst of
// them costs no page that ignores it. Fails for a missing window, a name of
// 0 or over 256 bytes, or past 512 names a document.
Status listen_to_event(const std::string& label, const std::string& event);

// [main] Window actions; a missing label is reported as an error.
Status show_and_focus(const std::string& label);  // unminimise, show, focus
Status hide_window(const std::string& label);
Status request_close(const std::string& label);   // a close its hooks may prevent
Status destroy_window(const std::string& label);
Status set_title(const std::string& label, const std::string& title);
Result<std::string> title(const std::string& label);
bool window_composited(const std::string& label);  // false for a missing window
Status set_inner_size(const std::string& label, int width, int height);  // logical pixels
Result<std::pair<int, int>> inner_size(const std::string& label);          // logical pixels

// [main] What the window's size rules need to know about it.
struct WindowGeometry {
    int scale = 1;                          // physical pixels per logical pixel
    int inner_width = 0, inner_height = 0;  // physical pixels
    int outer_width = 0, outer_height = 0;  // physical, with decorations; the inner size before mapping
    bool visible = false, minimized = false, maximized = false, fullscreen = false;
};
Result<WindowGeometry> window_geometry(const std::string& label);
Status leave_fullscreen(const std::string& label);
Status leave_maximized(const std::string& label);
Status move_window(const std::string& label, int x, int y);  // outer top-left, logical pixels

// Sends an event to every window, or to the windows of one label (none is no
// error); log lines only to those that listen to them (see listen_to_event). The payload is serialised
// by the JSON library; an ordered_answer payload goes out with its key order.
void emit(const std::string& event, const Json& payload);
void emit_to(const std::string& label, const std::string& event, const Json& payload);
// emit_to for a payload with a large string member `text_key` (see Emission).
void emit_text_to(const std::string& label, const std::string& event, Json payload, std::string text_key);

// One event of a batch: to every window (no label) or to the windows of one label.
struct Emission {
    std::optional<std::string> label;
    std::string event;
    Json payload;
    // A string member of the payload that travels beside its JSON when it
    // can (valid UTF-8 without NUL): megabytes of text are then neither
    // escaped nor parsed again. The page sees the same payload. Empty: none,
    // but log lines' "text" always travels so.
    std::string text_key = {};
};
// Sends the events in their order with one script per window, so a burst of
// log lines costs one page call instead of one per line. Any thread.
void emit_batch(std::vector<Emission> events);

// Native tests: sees every event on the emitting thread, before it is sent.
// An empty function stops watching.
void set_emission_observer(std::function<void(const Emission&)> observer);

// Whether a page listens to `event` now, or an emission observer watches:
// a sender of log lines asks once per burst and builds no event nobody
// takes. Any thread.
bool listened_to(const std::string& event);

// The script that every page gets at document start, for this label.
std::string internals_script(const std::string& label);

}  // namespace shell
