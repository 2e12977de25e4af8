#include "shell/app.h"

#include <glib-unix.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "shell/appearance.h"
#include "shell/asset_scheme.h"
#include "shell/assets.h"
#include "shell/body_command.h"
#include "shell/drop.h"
#include "shell/http_range.h"
#include "shell/internals.js.h"
#include "shell/native_window.h"
#include "shell/main_thread.h"

namespace shell {
namespace {

constexpr const char* kScheme = "morvane";
constexpr const char* kPageOrigin = "morvane://localhost/";
constexpr const char* kChannelName = "morvane";

struct WindowRecord {
    std::string label;
    GtkWidget* window = nullptr;   // owned by GTK's toplevel list until destroyed
    WebKitWebView* view = nullptr; // child of window
    WebKitUserContentManager* manager = nullptr;  // owned by view
    std::string page;               // the program's address the window was opened on
    int last_width = -1, last_height = -1;
    std::uint64_t serial = 0;       // tells this window from a later one of the same label
    std::set<int> close_listeners;  // the page's interceptions of close requests
    int next_listener = 1;
    std::set<std::string, std::less<>> listened;  // event names the current document listens to
};

std::uint64_t g_next_serial = 1;  // main thread only

struct AppState {
    AppOptions options;
    AppHooks hooks;
    WebKitWebContext* context = nullptr;
    GMainLoop* loop = nullptr;
    int exit_status = 0;
    bool quitting = false;
    bool setup_done = false;
    std::vector<std::unique_ptr<WindowRecord>> windows;  // main thread only
};

AppState* g_app = nullptr;

// Log lines go only to the windows whose page listens to them: a burst of
// them then costs no page that ignores it, and their listeners are always
// in place before the run that prints them starts. Every other event still
// goes to every window, since a page may listen to one just after asking for
// what sends it, and its handler must not miss that answer.
// The page's dispatcher has the same rule (internals.js.h, forListenersOnly).
bool for_listeners_only(std::string_view event) { return event.ends_with("-log") || event.starts_with("tool-log://"); }

// How many windows listen to each event name: lets a sender on any thread
// skip serialising log lines no page listens to. The windows' own sets decide.
// Worker threads may still ask while the exit handlers run: never destroyed.
std::mutex& g_listened_mutex = *new std::mutex();
std::map<std::string, int, std::less<>>& g_listened = *new std::map<std::string, int, std::less<>>();

bool anyone_listens(const std::string& event) {
    std::lock_guard lock(g_listened_mutex);
    return g_listened.find(event) != g_listened.end();
}

void forget_listened(WindowRecord* record) {
    std::lock_guard lock(g_listened_mutex);
    for (const auto& name : record->listened)
        if (auto it = g_listened.find(name); it != g_listened.end() && --it->second == 0) g_listened.erase(it);
    record->listened.clear();
}

// Labels readable from any thread; the records themselves stay on the main thread.
std::mutex& g_labels_mutex = *new std::mutex();
std::set<std::string>& g_labels = *new std::set<std::string>();

WindowRecord* find(const std::string& label) {
    if (!g_app) return nullptr;
    for (auto& w : g_app->windows)
        if (w->label == label) return w.get();
    return nullptr;
}

Error no_window(const std::string& label) { return fail("window not found: " + label); }

// ---- page scheme -----------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request) {
    static const char kBody[] = "Not found";
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(kBody, sizeof kBody - 1, nullptr);
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, sizeof kBody - 1);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "text/plain");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
}

void serve_command_body(WebKitURISchemeRequest* request);

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed || g_strcmp0(g_uri_get_host(parsed), "localhost") != 0) {
        finish_not_found(request);
        return;
    }
    std::string path = g_uri_get_path(parsed);
    if (path == body_command::kPath) {
        serve_command_body(request);
        return;
    }
    if (path.empty() || path == "/") path = "/index.html";
    auto bytes = assets::get(path);
    if (!bytes) {
        finish_not_found(request);
        return;
    }
    const uint64_t size = bytes->size();
    // The engine's downloads resume by ranges; media elements seek by them.
    SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* range_header = request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
    const auto range = http_range::resolve(range_header ? range_header : "", size);
    if (range.kind == http_range::RangeKind::Unsatisfiable) bytes->clear();

    auto* owned = new std::string(std::move(*bytes));
    g_autoptr(GBytes) gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                          [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    g_autoptr(GBytes) body = range.kind == http_range::RangeKind::Partial
                                 ? g_bytes_new_from_bytes(gbytes, range.first, range.length())
                                 : g_bytes_ref(gbytes);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    std::string type(assets::mime_type(path));
    switch (range.kind) {
        case http_range::RangeKind::Whole: webkit_uri_scheme_response_set_status(response, 200, "OK"); break;
        case http_range::RangeKind::Partial: webkit_uri_scheme_response_set_status(response, 206, "Partial Content"); break;
        case http_range::RangeKind::Unsatisfiable:
            webkit_uri_scheme_response_set_status(response, 416, "Range Not Satisfiable");
            break;
    }
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Setting headers replaces the content type, so it goes among them too
    // (streaming WebAssembly compilation insists on it).
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    if (range.kind != http_range::RangeKind::Whole)
        soup_message_headers_append(headers, "Content-Range", http_range::content_range(range, size).c_str());
    // A worker takes its policy from its script's response, never from the
    // page's meta; without this header a worker would run unrestricted. A
    // page gets it too: both policies hold, and this one names the media
    // server's one port where the meta can only say "any loopback port".
    if ((type.rfind("text/javascript", 0) == 0 || type.rfind("text/html", 0) == 0) && !assets::page_policy().empty())
        soup_message_headers_append(headers, "Content-Security-Policy", assets::load_policy().c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// ---- command channel -------------------------------------------------------

std::string envelope_ok(const Json& value) {
    // Already JS text, in the key order its command chose.
    if (auto ordered = ordered_answer_text(value)) return "{\"ok\":true,\"value\":" + *ordered + "}";
    // Bytes travel as base64 text; the page's invoke() turns them into a Uint8Array.
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        g_autofree char* text = g_base64_encode(bytes.data(), bytes.size());
        // Base64 text needs no escaping; a dump would copy and scan every byte again.
        std::string envelope = "{\"ok\":true,\"bytes\":\"";
        envelope += text;
        envelope += "\"}";
        return envelope;
    }
    return to_js_text(Json{{"ok", true}, {"value", value}});
}

std::string envelope_error(const std::string& message) { return to_js_text(Json{{"ok", false}, {"error", message}}); }

// Answers travel as the reply's message text, never as a JSCValue: values
// built in the UI process's JavaScript engine for a reply (in the message's
// own context kept alive, or in a context of our own) corrupted the engine's
// heap once answers grew large. The channel script tells an answer from a
// failure of the message itself by kAnswerMarker.
constexpr const char* kAnswerMarker = "\x01morvane-answer:";

struct PendingReply {
    WebKitScriptMessageReply* reply;  // owned until answered; null once answered
};

void send_reply(const std::shared_ptr<PendingReply>& pending, const std::string& text) {
    post_to_main([pending, text] {
        if (!pending->reply) return;
        WebKitScriptMessageReply* reply = std::exchange(pending->reply, nullptr);
        std::string message = kAnswerMarker + text;
        webkit_script_message_reply_return_error_message(reply, message.c_str());
        webkit_script_message_reply_unref(reply);
    });
}

bool is_own_uri(const char* uri) { return uri && g_str_has_prefix(uri, kPageOrigin); }

bool is_own_page(WebKitWebView* view) { return is_own_uri(webkit_web_view_get_uri(view)); }

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    auto pending = std::make_shared<PendingReply>(PendingReply{webkit_script_message_reply_ref(reply)});

    if (!record->view || !is_own_page(record->view)) {
        send_reply(pending, envelope_error("Commands are accepted only from the program's own pages"));
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        send_reply(pending, envelope_error("Malformed command message"));
        return TRUE;
    }
    g_autofree char* text = jsc_value_to_string(value);
    std::string parse_error;
    Json message = parse_json(text ? text : "", &parse_error);
    if (message.is_discarded() || !message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        send_reply(pending, envelope_error("Malformed command message"));
        return TRUE;
    }

    CommandRequest request;
    request.name = message["cmd"].get<std::string>();
    request.args = message.contains("args") ? message["args"] : Json::object();
    request.label = record->label;

    Reply answer = [pending](Result<Json> result) {
        send_reply(pending, result.ok() ? envelope_ok(result.value()) : envelope_error(result.error()));
    };

    bool handled = false;
    if (request.name.rfind("plugin:", 0) == 0) {
        if (g_app->hooks.plugin_commands) handled = g_app->hooks.plugin_commands(request, answer);
    } else if (g_app->hooks.commands) {
        handled = g_app->hooks.commands(request, answer);
    }
    if (!handled) answer(fail("Command " + request.name + " not found"));
    return TRUE;
}

// ---- commands with a request body -------------------------------------------

void finish_text(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& text) {
    auto* owned = new std::string(text);
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                         [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "text/plain; charset=utf-8");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
}

void finish_refused(WebKitURISchemeRequest* request, const std::string& sentence) {
    finish_text(request, 403, "Forbidden", sentence);
}

// The body stands in for the command's bytes; everything else about the
// command is as on the channel: the window comes from the web view that sent
// it, and the same handlers admit and run it. [main]
void serve_command_body(WebKitURISchemeRequest* request) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (g_strcmp0(method, "POST") != 0) {
        finish_text(request, 405, "Method Not Allowed", "Only POST is accepted here");
        return;
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    WindowRecord* record = nullptr;
    for (auto& w : g_app->windows)
        if (view && w->view == view) record = w.get();
    if (!record || !is_own_page(view)) {
        finish_refused(request, "Commands are accepted only from the program's own pages");
        return;
    }
    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
    auto header = [asked](const char* name) { return asked ? soup_message_headers_get_one(asked, name) : nullptr; };
    body_command::Headers headers{header("Origin"), header(body_command::kCommandHeader),
                                  header(body_command::kArgsHeader), header(body_command::kLengthHeader)};
    auto parsed = body_command::parse(headers, record->label, std::string(kPageOrigin, std::strlen(kPageOrigin) - 1));
    if (!parsed) {
        finish_refused(request, parsed.error());
        return;
    }
    // The body may be backed by more than memory; it is read off the main loop.
    struct Pending {
        Pending(WebKitURISchemeRequest* asked, body_command::Parsed command)
            : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(asked))),
              body(webkit_uri_scheme_request_get_http_body(asked)),
              parsed(std::move(command)) {}
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        ~Pending() {
            if (body) g_object_unref(body);
            g_object_unref(request);
        }
        WebKitURISchemeRequest* request;  // a reference of ours
        GInputStream* body;               // ours; null for an empty body
        body_command::Parsed parsed;
    };
    auto pending = std::make_shared<Pending>(request, std::move(parsed).value());
    run_blocking([pending] {
        Status read = body_command::read_body(pending->body, pending->parsed);
        post_to_main([pending, read] {
            if (!read) {
                finish_text(pending->request, 400, "Bad Request", read.error());
                return;
            }
            Reply answer = [pending](Result<Json> result) {
                post_to_main([pending, result = std::move(result)] {
                    if (result.ok()) finish_text(pending->request, 200, "OK", "");
                    else finish_refused(pending->request, result.error());
                });
            };
            if (!g_app) return;
            const CommandRequest& command = pending->parsed.request;
            const auto& handler = command.name.rfind("plugin:", 0) == 0 ? g_app->hooks.plugin_commands : g_app->hooks.commands;
            if (!handler || !handler(command, answer)) answer(fail("Command " + command.name + " not found"));
        });
    });
}

// ---- windows ---------------------------------------------------------------

void route(WindowRecord* record, WindowEvent& event) {
    if (g_app && g_app->hooks.window_events) g_app->hooks.window_events(record->label, event);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    int scale = gtk_widget_get_scale_factor(widget);
    width *= scale;
    height *= scale;
    if (width != record->last_width || height != record->last_height) {
        record->last_width = width;
        record->last_height = height;
        WindowEvent event{WindowEventKind::Resized, width, height};
        route(record, event);
    }
    return FALSE;
}

// How long a page may take over a close it may not refuse before the shell
// closes the window itself: long enough to finish its saves.
constexpr guint kForcedCloseSeconds = 5;

void arm_forced_close(const WindowRecord* record) {
    struct Target {
        std::string label;
        std::uint64_t serial;
    };
    auto* target = new Target{record->label, record->serial};
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kForcedCloseSeconds,
        [](gpointer data) -> gboolean {
            auto* t = static_cast<Target*>(data);
            WindowRecord* now = find(t->label);
            if (now && now->serial == t->serial && now->window) gtk_widget_destroy(now->window);
            return G_SOURCE_REMOVE;
        },
        target, [](gpointer data) { delete static_cast<Target*>(data); });
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    WindowEvent event{WindowEventKind::CloseRequested};
    route(record, event);
    if (event.close_prevented) return TRUE;
    if (record->close_listeners.empty()) return FALSE;
    emit_to(record->label, kCloseRequestedEvent, Json{{"preventable", !event.close_unpreventable}});
    if (event.close_unpreventable) arm_forced_close(record);
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    std::string label = record->label;
    {
        std::lock_guard lock(g_labels_mutex);
        g_labels.erase(label);
    }
    // Messages still in flight must not reach a freed record.
    if (record->manager) g_signal_handlers_disconnect_by_data(record->manager, record);
    if (record->view) g_signal_handlers_disconnect_by_data(record->view, record);
    forget_listened(record);
    record->view = nullptr;
    record->window = nullptr;
    WindowEvent event{WindowEventKind::Destroyed};
    route(record, event);
    auto& windows = g_app->windows;
    windows.erase(std::remove_if(windows.begin(), windows.end(), [&](auto& w) { return w.get() == record; }),
                  windows.end());
    if (windows.empty() && !g_app->quitting) quit(0);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    // Said once on standard error, so a page that went away can be told from a hang.
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded the memory limit"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "the program ended it"
                                                                         : "it crashed";
    std::fprintf(stderr, "The page of window \"%s\" stopped: %s\n", record->label.c_str(), why);
    if (!record->view) return;
    record->close_listeners.clear();  // nobody is left to answer a close request
    forget_listened(record);
    WindowEvent event{WindowEventKind::PageCrashed};
    route(record, event);
}

// Documents that carry no address of their own: sub-frames may show them
// (srcdoc is "about:srcdoc"), and they never receive the channel.
bool is_inert_uri(const char* uri) {
    return uri && (g_str_has_prefix(uri, "about:") || g_str_has_prefix(uri, "blob:") || g_str_has_prefix(uri, "data:"));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // The pages never navigate away from the program's own scheme; links to
    // the outside world go through the opener service instead. A navigation
    // action does not say which frame it targets (its frame name is only a
    // link's target), so it admits what any frame may load, and the main
    // frame is held to the program's scheme when its response arrives.
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (is_own_uri(uri) || is_inert_uri(uri)) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            if (is_own_uri(uri)) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// about:blank reaches the main frame without a response to refuse: a page
// that sent itself there is put back on the address its window opened with.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    record->close_listeners.clear();  // a new document has not asked for them
    forget_listened(record);
    if (is_own_page(view) || record->page.empty()) return;
    webkit_web_view_load_uri(view, record->page.c_str());
}

std::string page_uri(const std::string& url) {
    std::string path = url;
    if (path.rfind(kPageOrigin, 0) == 0) return path;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    return std::string(kPageOrigin) + path;
}

WebKitWebView* new_view(WindowRecord* record, bool plays_no_video) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // The handler exists only in the channel's own world, and only the top
    // frame runs script there: no sub-frame ever sees it (internals.js.h).
    g_autoptr(WebKitUserScript) channel_script =
        webkit_user_script_new_for_world(kChannelScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, channel_script);
    std::string script = internals_script(record->label);
    g_autoptr(WebKitUserScript) user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    std::string signal = std::string("script-message-with-reply-received::") + kChannelName;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), record);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannelName, kChannelWorld);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("MORVANE_PAGE_CONSOLE") != nullptr);
    if (plays_no_video && g_app->options.uncomposited_text_windows)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_app->context,
                                              "user-content-manager", manager, "settings", settings,
                                              "is-controlled-by-automation", g_app->options.automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(settings);
    g_object_unref(manager);  // the view holds it
    record->manager = manager;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), record);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), record);
    return view;
}

// ---- automation ------------------------------------------------------------

// Every window of the program shows its icon: the rendered sizes from the
// asset table become GTK's default icon list before any window exists.
void set_default_window_icon() {
    GList* icons = nullptr;
    for (const char* path : {"/icons/32x32.png", "/icons/128x128.png", "/icons/128x128@2x.png"}) {
        auto bytes = assets::get(path);
        if (!bytes) continue;
        g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) continue;
        bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr);
        if (!gdk_pixbuf_loader_close(loader, nullptr) || !read) continue;
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pixbuf));
    }
    if (icons) gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

gboolean run_setup(gpointer);

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
    // The session may ask before the setup idle ran: the first launch decides
    // which window exists, so it goes first.
    if (!g_app->setup_done) run_setup(nullptr);
    if (!find("main") && g_app->hooks.open_main_window) g_app->hooks.open_main_window();
    WindowRecord* main = find("main");
    if (!main && !g_app->windows.empty()) main = g_app->windows.front().get();
    return main ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Morvane");
    webkit_application_info_set_version(info, 2, 1, 2);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

gboolean run_setup(gpointer) {
    if (g_app->setup_done) return G_SOURCE_REMOVE;
    g_app->setup_done = true;
    if (g_app->hooks.setup) {
        Status status = g_app->hooks.setup();
        if (!status.ok()) {
            std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
            quit(101);
        }
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

std::string internals_script(const std::string& label) {
    std::string script = kInternalsScript;
    const std::string marker = "__MORVANE_LABEL__";
    script.replace(script.find(marker), marker.size(), to_js_text(Json(label)));
    return script;
}

int run_app(const AppOptions& options, AppHooks hooks) {
    mark_main_thread();
    AppState state;
    state.options = options;
    state.hooks = std::move(hooks);
    g_app = &state;

    state.context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(state.context, kScheme, serve_page_file, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    asset_scheme::register_scheme(state.context, std::string(kPageOrigin, std::strlen(kPageOrigin) - 1));
    if (options.automation) {
        webkit_web_context_set_automation_allowed(state.context, TRUE);
        g_signal_connect(state.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    appearance::follow_desktop();
    set_default_window_icon();
    state.loop = g_main_loop_new(nullptr, FALSE);
    // A logout's SIGTERM or a terminal's SIGINT leaves through the exit path,
    // which ends every child and removes the owned files.
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(
            signal_number,
            [](gpointer) -> gboolean {
                quit(0);
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    g_idle_add(run_setup, nullptr);
    g_main_loop_run(state.loop);

    // Exit event: windows may still exist when a feature asked to quit.
    state.quitting = true;
    for (auto& label : window_labels()) (void)destroy_window(label);
    if (state.hooks.on_exit) state.hooks.on_exit();
    int status = state.exit_status;
    g_main_loop_unref(state.loop);
    g_app = nullptr;
    return status;
}

void quit(int status) {
    post_to_main([status] {
        if (!g_app || !g_app->loop) return;
        g_app->exit_status = status;
        g_main_loop_quit(g_app->loop);
    });
}

Status create_window(const WindowConfig& config) {
    if (!g_app) return fail("the application is not running");
    if (find(config.label)) return fail("a window with the label " + config.label + " already exists");
    auto record = std::make_unique<WindowRecord>();
    record->label = config.label;
    record->serial = g_next_serial++;
    WindowRecord* raw = record.get();
    g_app->windows.push_back(std::move(record));
    {
        std::lock_guard lock(g_labels_mutex);
        g_labels.insert(config.label);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    raw->window = window;
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = config.min_width;
        geometry.min_height = config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_accept_focus(GTK_WINDOW(window), config.focus);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);

    raw->view = new_view(raw, config.plays_no_video);
    drop::attach(GTK_WIDGET(raw->view), config.label);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(raw->view));
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);

    raw->page = page_uri(config.url);
    webkit_web_view_load_uri(raw->view, raw->page.c_str());
    gtk_widget_show_all(GTK_WIDGET(raw->view));
    if (config.visible) {
        gtk_widget_show(window);
        if (config.focus) gtk_window_present(GTK_WINDOW(window));
    }
    return ok();
}

namespace {
// Read by commands on worker threads, which may outlive the exit handlers.
std::mutex& g_declared_mutex = *new std::mutex();
std::vector<WindowConfig>& g_declared = *new std::vector<WindowConfig>();
}  // namespace

void declare_windows(std::vector<WindowConfig> configs) {
    std::lock_guard lock(g_declared_mutex);
    g_declared = std::move(configs);
}

std::optional<WindowConfig> declared_window(const std::string& label) {
    std::lock_guard lock(g_declared_mutex);
    for (const auto& config : g_declared)
        if (config.label == label) return config;
    return std::nullopt;
}

bool window_exists(const std::string& label) {
    std::lock_guard lock(g_labels_mutex);
    return g_labels.count(label) > 0;
}

std::vector<std::string> window_labels() {
    std::lock_guard lock(g_labels_mutex);
    return {g_labels.begin(), g_labels.end()};
}

Result<int> add_close_listener(const std::string& label) {
    WindowRecord* record = find(label);
    if (!record || !record->window) return no_window(label);
    int id = record->next_listener++;
    record->close_listeners.insert(id);
    return id;
}

void remove_close_listener(const std::string& label, int id) {
    if (WindowRecord* record = find(label)) record->close_listeners.erase(id);
}

Status listen_to_event(const std::string& label, const std::string& event) {
    constexpr std::size_t kLongestName = 256, kMostNames = 512;
    WindowRecord* record = find(label);
    if (!record || !record->view) return no_window(label);
    if (event.empty() || event.size() > kLongestName) return fail("An event name has 1 to 256 bytes");
    if (record->listened.contains(event)) return ok();
    if (record->listened.size() >= kMostNames) return fail("A page listens to at most 512 event names");
    record->listened.insert(event);
    std::lock_guard lock(g_listened_mutex);
    ++g_listened[event];
    return ok();
}

Status show_and_focus(const std::string& label) {
    WindowRecord* record = find(label);
    if (!record || !record->window) return no_window(label);
    gtk_window_deiconify(GTK_WINDOW(record->window));
    gtk_widget_show(record->window);
    gtk_window_present(GTK_WINDOW(record->window));
    return ok();
}

Status hide_window(const std::string& label) {
    WindowRecord* record = find(label);
    if (!record || !record->window) return no_window(label);
    gtk_widget_hide(record->window);
    return ok();
}

Status request_close(const std::string& label) {
    WindowRecord* record = find(label);
    if (!record || !record->window) return no_window(label);
    gtk_window_close(GTK_WINDOW(record->window));
    return ok();
}

Status destroy_window(const std::string& label) {
    WindowRecord* record = find(label);
    if (!record || !record->window) return no_window(label);
    gtk_widget_destroy(record->window);
    return ok();
}

Status set_title(const std::string& label, const std::string& text) {
    WindowRecord* record = find(label);
    if (!record || !record->window) return no_window(label);
    gtk_window_set_title(GTK_WINDOW(record->window), text.c_str());
    return ok();
}

bool window_composited(const std::string& label) {
    WindowRecord* record = find(label);
    return record && record->view &&
           webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(record->view)) !=
               WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

Result<std::string> title(const std::string& label) {
    WindowRecord* record = find(label);
    if (!record || !record->window) return no_window(label);
    const char* text = gtk_window_get_title(GTK_WINDOW(record->window));
    return std::string(text ? text : "");
}

Status set_inner_size(const std::string& label, int width, int height) {
    WindowRecord* record = find(label);
    if (!record || !record->window) return no_window(label);
    gtk_window_resize(GTK_WINDOW(record->window), width, height);
    return ok();
}

Result<std::pair<int, int>> inner_size(const std::string& label) {
    WindowRecord* record = find(label);
    if (!record || !record->window) return no_window(label);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(record->window), &width, &height);
    return std::make_pair(width, height);
}

Result<WindowGeometry> window_geometry(const std::string& label) {
    WindowRecord* record = find(label);
    if (!record || !record->window) return no_window(label);
    GtkWindow* window = GTK_WINDOW(record->window);
    WindowGeometry geometry;
    geometry.scale = gtk_widget_get_scale_factor(record->window);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    geometry.inner_width = width * geometry.scale;
    geometry.inner_height = height * geometry.scale;
    geometry.outer_width = geometry.inner_width;
    geometry.outer_height = geometry.inner_height;
    geometry.visible = gtk_widget_get_visible(record->window);
    if (GdkWindow* gdk = gtk_widget_get_window(record->window)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        geometry.outer_width = std::max(geometry.inner_width, frame.width * geometry.scale);
        geometry.outer_height = std::max(geometry.inner_height, frame.height * geometry.scale);
        GdkWindowState state = gdk_window_get_state(gdk);
        geometry.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        geometry.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        geometry.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        if (state & GDK_WINDOW_STATE_WITHDRAWN) geometry.visible = false;
    }
    return geometry;
}

Status leave_fullscreen(const std::string& label) {
    WindowRecord* record = find(label);
    if (!record || !record->window) return no_window(label);
    gtk_window_unfullscreen(GTK_WINDOW(record->window));
    return ok();
}

Status leave_maximized(const std::string& label) {
    WindowRecord* record = find(label);
    if (!record || !record->window) return no_window(label);
    gtk_window_unmaximize(GTK_WINDOW(record->window));
    return ok();
}

Status move_window(const std::string& label, int x, int y) {
    WindowRecord* record = find(label);
    if (!record || !record->window) return no_window(label);
    gtk_window_move(GTK_WINDOW(record->window), x, y);
    return ok();
}

GtkWidget* native_window(const std::string& label) {
    WindowRecord* record = find(label);
    return record ? record->window : nullptr;
}

void emit(const std::string& event, const Json& payload) { emit_batch({Emission{std::nullopt, event, payload}}); }

void emit_to(const std::string& label, const std::string& event, const Json& payload) {
    emit_batch({Emission{label, event, payload}});
}

void emit_text_to(const std::string& label, const std::string& event, Json payload, std::string text_key) {
    std::vector<Emission> events;
    events.push_back(Emission{label, event, std::move(payload), std::move(text_key)});
    emit_batch(std::move(events));
}

namespace {
// Events are sent from worker threads too, up to the process's very end.
std::mutex& g_observer_mutex = *new std::mutex();
std::function<void(const Emission&)>& g_observer = *new std::function<void(const Emission&)>();
}  // namespace

void set_emission_observer(std::function<void(const Emission&)> observer) {
    std::lock_guard lock(g_observer_mutex);
    g_observer = std::move(observer);
}

bool listened_to(const std::string& event) {
    {
        std::lock_guard lock(g_observer_mutex);
        if (g_observer) return true;
    }
    return anyone_listens(event);
}

namespace {
// The events reach the page as one string argument of a function whose body
// never changes: the engine compiles that body once and reads the events
// with JSON.parse. Inside a script's source the same text would be parsed as
// a program on every call, its strings interned one by one, which for a
// tool printing thousands of lines a second cost more than the lines' own
// handling. A log event's "text" (or an event's other text member, see
// Emission) travels beside the JSON as a string argument of its own
// ("texts", keyed by the number the event's entry gives, with the member's
// name unless it is "text"): escaping megabytes of tool output into JSON
// and reading them back was most of what the lines cost after that. The
// page sees the same payload.
constexpr const char* kDispatchBody =
    "const i=window.__VESSA_INTERNALS__;if(!i)return;"
    "for(const [e,ps,ts] of JSON.parse(batch))ps.forEach((p,k)=>{const t=ts?ts[k]:null;"
    "if(typeof t===\"number\")p.text=texts[t];else if(t)p[t[0]]=texts[t[1]];i.dispatch(e,p);});";

// A payload's string member `key`, moved out of the payload when it can
// travel as a string argument as it stands: valid UTF-8 without NUL (a GLib
// string ends at its first NUL). Otherwise the payload keeps it and JSON
// carries it.
std::optional<std::string> take_text(Json& payload, const std::string& key) {
    if (key.empty() || !payload.is_object()) return std::nullopt;
    auto text = payload.find(key);
    if (text == payload.end() || !text->is_string()) return std::nullopt;
    const auto& value = text->get_ref<const std::string&>();
    // With a length, g_utf8_validate also refuses a NUL.
    if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) return std::nullopt;
    std::string taken = std::move(text->get_ref<std::string&>());
    payload.erase(text);
    return taken;
}

// A string GVariant over `text`, already checked by take_text: not copied, not checked again.
GVariant* checked_string_variant(std::shared_ptr<const std::string> text) {
    auto* held = new std::shared_ptr<const std::string>(std::move(text));
    return g_variant_new_from_data(G_VARIANT_TYPE_STRING, (*held)->c_str(), (*held)->size() + 1, TRUE,
                                   [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, held);
}

void send_event_batch(WebKitWebView* view, const std::string& batch, const std::vector<std::shared_ptr<const std::string>>& texts) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "batch", g_variant_new_string(batch.c_str()));
    GVariantDict keyed;
    g_variant_dict_init(&keyed, nullptr);
    for (std::size_t n = 0; n < texts.size(); ++n) g_variant_dict_insert_value(&keyed, std::to_string(n).c_str(), checked_string_variant(texts[n]));
    g_variant_dict_insert_value(&arguments, "texts", g_variant_dict_end(&keyed));
    webkit_web_view_call_async_javascript_function(view, kDispatchBody, -1, g_variant_dict_end(&arguments), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
}
}  // namespace

void emit_batch(std::vector<Emission> events) {
    if (events.empty()) return;
    {
        std::lock_guard lock(g_observer_mutex);
        if (g_observer)
            for (const auto& e : events) g_observer(e);
    }
    // Each payload's text, built once for every window that takes it; each
    // window takes those for everyone and those for its label (log lines
    // only if it listens to them), in the events' order. A run of events of
    // one name becomes one call over an array, so a burst costs a page one
    // call, not a call an event. Log lines no page listens to now are kept
    // as JSON, serialised only if a page has come to listen by the time
    // they are sent.
    struct Call {
        std::optional<std::string> label;
        std::string event;
        bool listeners_only = false;
        std::string payload;  // empty while `json` holds the payload
        std::optional<Json> json;
        std::shared_ptr<const std::string> text;  // the payload's text member, sent beside the JSON; null when JSON carries it
        std::string text_key;
    };
    auto text_of = [](const Json& payload) {
        // A payload whose key order matters arrives as an ordered answer.
        auto ordered = ordered_answer_text(payload);
        return ordered ? std::move(*ordered) : to_js_text(payload);
    };
    std::vector<Call> calls;
    calls.reserve(events.size());
    // Asked once per run of one event name: a burst of log lines asks once.
    std::string asked;
    bool listened = false;
    for (auto& e : events) {
        // An event for a window that does not exist has nobody to reach.
        if (e.label && !window_exists(*e.label)) continue;
        const bool listeners_only = for_listeners_only(e.event);
        if (listeners_only && e.event != asked) {
            asked = e.event;
            listened = anyone_listens(e.event);
        }
        std::shared_ptr<const std::string> text;
        std::string key = !e.text_key.empty() ? std::move(e.text_key) : listeners_only ? "text" : "";
        if (auto taken = take_text(e.payload, key)) text = std::make_shared<const std::string>(std::move(*taken));
        else key.clear();
        if (!listeners_only || listened)
            calls.push_back({std::move(e.label), std::move(e.event), listeners_only, text_of(e.payload), std::nullopt, std::move(text), std::move(key)});
        else
            calls.push_back({std::move(e.label), std::move(e.event), listeners_only, {}, std::move(e.payload), std::move(text), std::move(key)});
    }
    post_to_main([calls = std::move(calls), text_of]() mutable {
        if (!g_app) return;
        for (auto& w : g_app->windows) {
            if (!w->view) continue;
            std::string batch;  // JSON: [[event, [payload, …], [text number, [member, text number] or null, …]], …]
            std::string keys;   // the open event's text keys, JSON without its brackets
            std::vector<std::shared_ptr<const std::string>> texts;  // this window's "texts", by key
            bool keyed = false;  // whether a payload of the open event has a text beside it
            const std::string* open = nullptr;  // the event whose array is open
            auto close_event = [&] {
                batch += ']';
                if (keyed) {
                    batch += ",[";
                    batch += keys;
                    batch += ']';
                }
                batch += ']';
                keys.clear();
                keyed = false;
            };
            const std::string* checked = nullptr;  // the last listeners-only name looked up, and its answer
            bool takes = false;
            for (Call& call : calls) {
                if (call.label && w->label != *call.label) continue;
                if (call.listeners_only) {
                    if (!checked || *checked != call.event) {
                        checked = &call.event;
                        takes = w->listened.contains(call.event);
                    }
                    if (!takes) continue;
                }
                if (call.json) {
                    call.payload = text_of(*call.json);
                    call.json.reset();
                }
                if (open && *open == call.event) {
                    batch += ',';
                    keys += ',';
                } else {
                    if (open) {
                        close_event();
                        batch += ',';
                    } else {
                        batch += '[';
                    }
                    batch += '[';
                    batch += to_js_text(Json(call.event));
                    batch += ",[";
                    open = &call.event;
                }
                batch += call.payload;
                if (call.text) {
                    // A log line's "text" goes by its number alone, another member with its name.
                    const std::string number = std::to_string(texts.size());
                    keys += call.text_key == "text" ? number : "[" + to_js_text(Json(call.text_key)) + "," + number + "]";
                    texts.push_back(call.text);
                    keyed = true;
                } else {
                    keys += "null";
                }
            }
            if (!open) continue;
            close_event();
            batch += ']';
            send_event_batch(w->view, batch, texts);
        }
    });
}

}  // namespace shell
