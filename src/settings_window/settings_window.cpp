/*
 * Relays settings between the main window and a separate settings window. The main window
 * publishes snapshots into one shared relay, which numbers them, and each is also sent to the
 * settings window as an event. The settings window can read the latest snapshot and sends edits
 * back as actions, which are checked and rebuilt before they reach the main window. Each command
 * first or last tests the caller's label, so neither window can play the other's part. When the
 * main window is destroyed, the settings window is asked to close and the stored data is dropped.
 */
#include "settings_window/settings_window.h"

#include <array>

#include "shell/commands.h"
#include "shell/main_thread.h"
#include "snapshot_relay/relay.h"

namespace settings_window {
namespace {

using shell::Json;
using shell::OrderedJson;

// Used only for the error text. read_action compares the names itself, so a new kind has to be
// added in both places.
constexpr std::array<const char*, 4> kKinds = {"setting", "arguments", "clear", "install"};

// SettingsState: absent until the main window publishes, and again after it went.
snapshot_relay::Relay<std::optional<Json>>& settings_state() {
    // Built on first use and never destroyed, so late callers at exit still find it.
    static auto* relay = new snapshot_relay::Relay<std::optional<Json>>();
    return *relay;
}

std::string missing(const char* key) { return std::string("missing field `") + key + "`"; }

std::string expected_string(const Json& found) {
    return "invalid type: " + shell::commands::found_text(found) + ", expected a string";
}

std::string unknown_kind(const std::string& kind) {
    std::string names;
    // The first name opens with a bare backtick and later ones with a comma, giving "`setting`,
    // `arguments`, `clear`, `install`".
    for (const char* k : kKinds) names += std::string(names.empty() ? "`" : ", `") + k + "`";
    return "unknown variant `" + kind + "`, expected one of " + names;
}

shell::Error invalid_action(const std::string& detail) {
    return shell::fail("invalid args `action` for command `send_settings_action`: " + detail);
}

bool is_blank(const std::string& text) {
    // The list is ASCII only and doesn't depend on the locale. Empty text counts as blank; a
    // no-break space does not.
    for (unsigned char c : text)
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) return false;
    return true;
}

// Retitles the window when its title differs; a title that cannot be read counts as different.
shell::Status retitle(const std::string& wanted) {
    // Short-circuits in this order because value may be read only when the title was obtained.
    auto current = shell::title(kLabel);
    if (current && current.value() == wanted) return shell::ok();
    return shell::set_title(kLabel, wanted);
}

}  // namespace

// The published data may be any JSON, so each level is tested before it is used. {"windowTitle":"
// "} gives "Settings", while " A " is returned with its spaces.
std::string settings_title(const std::optional<Json>& data) {
    if (data && data->is_object()) {
        auto it = data->find("windowTitle");
        // is_string has to come before get_ref, which throws on another type.
        if (it != data->end() && it->is_string() && !is_blank(it->get_ref<const std::string&>()))
            return it->get<std::string>();
    }
    return "Settings";
}

// Builds a new object instead of passing the input on, so unknown members are dropped and the
// order is fixed: context, kind, key, value. The first problem found is the one reported; {} gives
// "missing field `context`".
shell::Result<OrderedJson> read_action(const Json& action) {
    if (!action.is_object())
        return shell::fail("invalid type: " + shell::commands::found_text(action) + ", expected struct Action");
    // Null means the member is absent. A member holding JSON null is present, so "value": null is
    // accepted for "setting" but fails the string test for "arguments".
    auto member = [&](const char* key) -> const Json* {
        auto it = action.find(key);
        return it == action.end() ? nullptr : &*it;
    };
    const Json* context = member("context");
    if (!context) return shell::fail(missing("context"));
    if (!context->is_string()) return shell::fail(expected_string(*context));
    const Json* kind = member("kind");
    if (!kind) return shell::fail(missing("kind"));
    if (!kind->is_string())
        return shell::fail("invalid type: " + shell::commands::found_text(*kind) + ", expected variant identifier");
    const std::string name = kind->get<std::string>();

    OrderedJson out = OrderedJson::object();
    // Filled before the kind is known to be valid; an unknown kind returns an error and out is
    // discarded.
    out["context"] = context->get<std::string>();
    out["kind"] = name;
    if (name == "setting") {
        const Json* key = member("key");
        if (!key) return shell::fail(missing("key"));
        if (!key->is_string()) return shell::fail(expected_string(*key));
        // A setting's value may have any JSON type and is copied as it is.
        const Json* value = member("value");
        if (!value) return shell::fail(missing("value"));
        out["key"] = key->get<std::string>();
        out["value"] = OrderedJson(*value);
    } else if (name == "arguments") {
        const Json* value = member("value");
        if (!value) return shell::fail(missing("value"));
        if (!value->is_string()) return shell::fail(expected_string(*value));
        out["value"] = value->get<std::string>();
    } else if (name != "clear" && name != "install") {
        // "clear" and "install" carry nothing beyond context and kind, so only other names end
        // here.
        return shell::fail(unknown_kind(name));
    }
    return out;
}

OrderedJson snapshot_json(std::uint64_t revision, const std::optional<Json>& data) {
    OrderedJson out = OrderedJson::object();
    out["revision"] = revision;
    // Without a snapshot data is null rather than left out, so the page finds both members in
    // every answer.
    out["data"] = data ? OrderedJson(*data) : OrderedJson(nullptr);
    return out;
}

void on_window_event(const std::string& label, shell::WindowEvent& event) {
    // Applies only when the main window is already gone; while it exists, the settings page may
    // still hold up its own closing.
    if (event.kind == shell::WindowEventKind::CloseRequested && label == kLabel && !shell::window_exists("main")) {
        // Nothing can be delivered any more: the page may finish its saves, not keep the window.
        event.close_unpreventable = true;
        return;
    }
    if (event.kind != shell::WindowEventKind::Destroyed || label != "main") return;
    // A request, not a forced close, so the page gets its chance to finish saving.
    if (shell::window_exists(kLabel)) (void)shell::request_close(kLabel);
    (void)settings_state().with_lock([](auto& state) {
        // Snapshots read from now on carry null data until a main window publishes again.
        state.payload.reset();
        return true;
    });
}

void register_commands() {
    using namespace shell::commands;
    register_command({"publish_settings_snapshot", Mode::Sync, {{"data", ArgType::Any}},
                      [](const Call& call) -> shell::Result<Json> {
                          if (call.label != "main") return shell::fail("Only the converter can publish its settings");
                          const Json& data = call.args.at("data");
                          // The title and the event below both use what publish returned. A second
                          // read could pick up a later revision and make them disagree.
                          auto published = settings_state().publish([&](std::optional<Json>& payload) { payload = data; });
                          if (!published) return published.take_error();
                          const auto& copy = published.value();
                          // The snapshot goes out even when the title could not be changed,
                          // so the settings window never keeps older data than the store.
                          shell::Status titled = shell::ok();
                          // A failed title change is only remembered here and reported after the
                          // event has gone out.
                          if (shell::window_exists(kLabel)) titled = retitle(settings_title(copy.payload));
                          shell::emit_to(kLabel, kSnapshotEvent, shell::ordered_answer(snapshot_json(copy.revision, copy.payload)));
                          if (!titled) return titled.take_error();
                          return Json(nullptr);
                      }});
    register_command({"settings_snapshot", Mode::Sync, {}, [](const Call& call) -> shell::Result<Json> {
                          // The main window holds the settings itself, so only the settings window
                          // may read them back.
                          if (call.label != kLabel) return shell::fail("Read settings from the settings window");
                          auto copy = settings_state().read();
                          if (!copy) return copy.take_error();
                          return shell::ordered_answer(snapshot_json(copy.value().revision, copy.value().payload));
                      }});
    register_command({"send_settings_action", Mode::Sync, {{"action", ArgType::Any}},
                      [](const Call& call) -> shell::Result<Json> {
                          // The argument is read before anything else, as the channel reads typed arguments.
                          auto action = read_action(call.args.at("action"));
                          // Adds the command and argument name to read_action's bare detail. A
                          // wrong window with a malformed action gets this error, not the one
                          // about the window.
                          if (!action) return invalid_action(action.error());
                          if (call.label != kLabel) return shell::fail("Edit settings from the settings window");
                          // Tested before emitting so that the page hears its edit went nowhere
                          // instead of getting a success.
                          if (!shell::window_exists("main")) return shell::fail("The converter is closed");
                          // Sends the rebuilt action, not the caller's original. Success means it
                          // was sent, not that the setting was applied.
                          shell::emit_to("main", kActionEvent, shell::ordered_answer(action.value()));
                          return Json(nullptr);
                      }});
    register_command({"open_settings_window", Mode::Async, {}, [](const Call& call) -> shell::Result<Json> {
                          if (call.label != "main") return shell::fail("Open settings from the converter");
                          shell::Status opened = shell::ok();
                          // Window work runs on the main thread. Waiting for it is what lets the
                          // lambda write to opened by reference and makes the result ready below.
                          shell::run_on_main_and_wait([&] {
                              // The label can belong to one window only, so a second request
                              // brings the existing one forward.
                              if (shell::window_exists(kLabel)) {
                                  opened = shell::show_and_focus(kLabel);
                                  return;
                              }
                              // Read before the window is created, so a failure here leaves no
                              // half-prepared window behind.
                              auto stored = settings_state().read();
                              if (!stored) {
                                  opened = stored.take_error();
                                  return;
                              }
                              shell::WindowConfig config;
                              config.label = kLabel;
                              // Uses the last published title, or "Settings" before the first
                              // snapshot, so the window needn't be retitled right after opening.
                              config.title = settings_title(stored.value().payload);
                              config.width = 680;
                              config.height = 740;
                              config.min_width = 400;
                              config.min_height = 360;
                              config.center = true;
                              opened = shell::create_window(config);
                          });
                          // Carries the failure of any of the three paths above: focusing, reading
                          // or creating.
                          if (!opened) return opened.take_error();
                          return Json(nullptr);
                      }});
}

}  // namespace settings_window
