// The shell's core services for the pages: app (who the program is), event
// (pages emitting to each other) and path (path text and the user's
// folders). Their commands need no state of their own.
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "shell/app.h"
#include "shell/fs_scope.h"
#include "shell/paths.h"
#include "shell/router.h"

namespace shell::router {
namespace {

// "/a/b.txt" -> "b.txt"; "" for "/" and "".
std::string last_component(const std::string& path) {
    // Trailing slashes go first, so "/a/b/" gives "b" rather than an empty name. The loop keeps at
    // least one character, so "///" shrinks to "/" and ends as "".
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return name == "/" ? "" : name;
}

// Lexical clean-up that keeps relative paths relative.
std::string clean(const std::string& path) {
    // An empty path means the current folder. join() relies on this too when it has no non-empty
    // part to join.
    if (path.empty()) return ".";
    // An absolute path that normalize() refuses goes back unchanged, so a caller gets some text in
    // every case and no error.
    if (path.front() == '/') return fs_scope::normalize(path).value_or(path);
    // normalize() is given an absolute path, so "a/b" goes in as "/a/b" and substr(1) takes the
    // borrowed slash off again. When only "/" comes back, nothing is left of the relative path and
    // the answer is ".".
    auto absolute = fs_scope::normalize("/" + path);
    if (!absolute) return path;
    return *absolute == "/" ? "." : absolute->substr(1);
}

// Reads "paths" whole or not at all: a single element that is not a string refuses the call. An
// empty array is accepted and gives an empty list.
Result<std::vector<std::string>> path_list(const Call& call) {
    const Json& paths = call.arg("paths");
    if (!paths.is_array()) return call.invalid("paths", "invalid type, expected a sequence of strings");
    std::vector<std::string> out;
    for (const auto& p : paths) {
        if (!p.is_string()) return call.invalid("paths", "invalid type, expected a sequence of strings");
        out.push_back(p.get<std::string>());
    }
    return out;
}

// An absolute part discards all that was gathered before it: {"a", "/b", "", "c"} goes "a", then
// "/b", skips the empty part and ends as "/b/c". A slash is added only where the text so far does
// not end in one, so "/" and "a" give "/a".
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (part.front() == '/' || out.empty()) out = part;
        else out += (out.back() == '/' ? "" : "/") + part;
    }
    return clean(out);
}

// GLib returns null for a folder the user has not set up, and it keeps ownership of the string, so
// the text is copied and not freed.
std::optional<std::string> special_dir(GUserDirectory which) {
    const char* dir = g_get_user_special_dir(which);
    if (dir && *dir) return std::string(dir);
    return std::nullopt;
}

// The argument carries no leading slash, since one is added here. Without a home folder there is
// no answer, rather than a path starting at the root.
std::optional<std::string> under_home(const char* rest) {
    auto home = paths::home_dir();
    if (!home) return std::nullopt;
    return *home + "/" + rest;
}

// Turns a page's name for a folder into its path. Names are compared exactly, case included. An
// unknown name and a known one whose base folder cannot be found both come back empty, so the
// caller cannot tell them apart.
std::optional<std::string> base_directory(const std::string& name) {
    const std::string& id = info().identifier;
    // Puts the program's own subfolder below a base: "/x" and the identifier "id" give "/x/id". An
    // empty base stays empty, so the lookups can be nested without checks in between.
    auto app_dir = [&id](std::optional<std::string> base) -> std::optional<std::string> {
        if (!base) return std::nullopt;
        return *base + "/" + id;
    };
    // The variable counts only when it holds an absolute path, as the XDG base directory rules
    // demand. Unset, empty or relative values fall back to .config in the home folder.
    auto config = [] {
        const char* dir = std::getenv("XDG_CONFIG_HOME");
        return dir && *dir == '/' ? std::optional<std::string>(dir) : under_home(".config");
    };
    if (name == "Home") return paths::home_dir();
    if (name == "Temp") return paths::temp_dir();
    if (name == "Cache") return paths::user_cache_dir();
    if (name == "Config") return config();
    // The plain and the "Local" names share one folder here, and so do the two App variants on the
    // next line.
    if (name == "Data" || name == "LocalData") return paths::user_data_dir();
    if (name == "AppData" || name == "AppLocalData") return app_dir(paths::user_data_dir());
    if (name == "AppConfig") return app_dir(config());
    if (name == "AppCache") return app_dir(paths::user_cache_dir());
    // Appends the text as it stands, so it must bring its own slash, unlike the text given to
    // under_home(). "AppLog" thus becomes the data folder, the identifier and then "/logs".
    auto below = [](std::optional<std::string> base, const char* rest) -> std::optional<std::string> {
        if (!base) return std::nullopt;
        return *base + rest;
    };
    if (name == "AppLog") return below(app_dir(paths::user_data_dir()), "/logs");
    if (name == "Executable") return under_home(".local/bin");
    if (name == "Font") return below(paths::user_data_dir(), "/fonts");
    // Built once, on the first call that gets this far. The keys are the pages' words and differ
    // from GLib's in places, such as "Audio" for the music folder.
    static const std::map<std::string, GUserDirectory> special = {
        {"Desktop", G_USER_DIRECTORY_DESKTOP},   {"Document", G_USER_DIRECTORY_DOCUMENTS},
        {"Download", G_USER_DIRECTORY_DOWNLOAD}, {"Audio", G_USER_DIRECTORY_MUSIC},
        {"Picture", G_USER_DIRECTORY_PICTURES},  {"Public", G_USER_DIRECTORY_PUBLIC_SHARE},
        {"Template", G_USER_DIRECTORY_TEMPLATES}, {"Video", G_USER_DIRECTORY_VIDEOS},
    };
    if (auto it = special.find(name); it != special.end()) return special_dir(it->second);
    return std::nullopt;
}

// Common frame for commands that turn the string "path" into another string. It takes a plain
// function pointer, so a lambda passed here must not capture anything.
Result<Json> path_answer(const Call& call, std::string (*shape)(const std::string&)) {
    auto path = call.string("path");
    if (!path) return path.take_error();
    return Json(shape(path.value()));
}

// Both emit commands ask this before they send, so a page cannot pass off an event of its own as
// one that comes from the program.
Status page_may_emit(const std::string& event) {
    if (permissions::is_native_event(authority(), event))
        return fail("The event " + event + " can only be sent by the program itself");
    return ok();
}

}  // namespace

// The bodies here run on the main thread and check their arguments one after another, returning at
// the first bad one. Commands with nothing to tell answer null.
void register_app_event_path() {
    // ---- app
    add({"plugin:app|name", Runs::Main, [](const Call&) -> Result<Json> { return Json(info().name); }});
    add({"plugin:app|version", Runs::Main, [](const Call&) -> Result<Json> { return Json(info().version); }});
    add({"plugin:app|identifier", Runs::Main, [](const Call&) -> Result<Json> { return Json(info().identifier); }});
    add({"plugin:app|vessa_version", Runs::Main, [](const Call&) -> Result<Json> { return Json(MORVANE_VERSION); }});
    // The AppImage runtime sets this variable for the program it starts. Only its presence counts,
    // not its value; without it the answer is null.
    add({"plugin:app|bundle_type", Runs::Main, [](const Call&) -> Result<Json> {
             return std::getenv("APPIMAGE") ? Json("appimage") : Json(nullptr);
         }});

    // ---- event: pages may talk to each other, never in the core's names.
    add({"plugin:event|emit", Runs::Main, [](const Call& call) -> Result<Json> {
             auto event = call.string("event");
             if (!event) return event.take_error();
             if (auto allowed = page_may_emit(event.value()); !allowed) return allowed.take_error();
             emit(event.value(), call.arg("payload"));
             return Json(nullptr);
         }});
    add({"plugin:event|emit_to", Runs::Main, [](const Call& call) -> Result<Json> {
             auto event = call.string("event");
             if (!event) return event.take_error();
             const Json& target = call.arg("target");
             // The target may be a bare label or an object holding one: "main" and {"label":
             // "main"} mean the same window. An object without a label yields null, which the
             // string check below refuses. The object case makes a temporary, which the const
             // reference keeps alive to the end of the body.
             const Json& label = target.is_object() ? target.value("label", Json()) : target;
             if (!label.is_string()) return call.invalid("target", "invalid type, expected a window label");
             if (auto allowed = page_may_emit(event.value()); !allowed) return allowed.take_error();
             emit_to(label.get<std::string>(), event.value(), call.arg("payload"));
             return Json(nullptr);
         }});

    // The page's handlers stay in the page; the shell learns each name it
    // listens to (from the page's event dispatcher, before its first handler
    // can miss one), and only a close request needs the shell to know that
    // the page will answer it.
    add({"plugin:event|subscribe", Runs::Main, [](const Call& call) -> Result<Json> {
             auto event = call.string("event");
             if (!event) return event.take_error();
             // Recorded under the calling window's label. A failure goes back to the page, so it
             // learns that the shell does not know of its listener.
             if (auto listening = listen_to_event(call.label, event.value()); !listening) return listening.take_error();
             return Json(nullptr);
         }});
    add({"plugin:event|listen", Runs::Main, [](const Call& call) -> Result<Json> {
             auto event = call.string("event");
             if (!event) return event.take_error();
             // Other events need no record here, so they get the fixed id 0. Only a close listener
             // receives an id that unlisten must hand back later.
             if (event.value() != kCloseRequestedEvent) return Json(0);
             auto id = add_close_listener(call.label);
             if (!id) return id.take_error();
             return Json(id.value());
         }});
    add({"plugin:event|unlisten", Runs::Main, [](const Call& call) -> Result<Json> {
             auto event = call.string("event");
             if (!event) return event.take_error();
             // The id is checked for every event, although only a close listener uses it. The 0
             // that listen gave for other events passes the check and removes nothing.
             const Json& id = call.arg("eventId");
             if (!id.is_number_integer()) return call.invalid("eventId", "invalid type, expected an integer");
             if (event.value() == kCloseRequestedEvent) remove_close_listener(call.label, id.get<int>());
             return Json(nullptr);
         }});

    // ---- path
    add({"plugin:path|basename", Runs::Main, [](const Call& call) -> Result<Json> {
             auto path = call.string("path");
             if (!path) return path.take_error();
             std::string name = last_component(path.value());
             auto ext = call.optional_string("ext");
             if (!ext) return ext.take_error();
             // The extension is a literal suffix, dot included: "a.txt" loses ".txt" and becomes
             // "a", but with "txt" it becomes "a.". The name must be longer than the suffix, so a
             // file called ".txt" keeps its name instead of becoming empty.
             if (ext.value() && name.size() > ext.value()->size() && name.ends_with(*ext.value()))
                 name.resize(name.size() - ext.value()->size());
             return Json(name);
         }});
    add({"plugin:path|dirname", Runs::Main, [](const Call& call) {
             return path_answer(call, [](const std::string& p) {
                 std::string trimmed = clean(p);
                 // Works on the cleaned path: "a/b" gives "a", "a" has no slash and gives ".", and
                 // "/a" has its slash at 0 and gives "/", where cutting would leave an empty
                 // string.
                 auto slash = trimmed.rfind('/');
                 if (slash == std::string::npos) return std::string(".");
                 return slash == 0 ? std::string("/") : trimmed.substr(0, slash);
             });
         }});
    add({"plugin:path|extname", Runs::Main, [](const Call& call) {
             return path_answer(call, [](const std::string& p) {
                 std::string name = last_component(p);
                 // Only the last dot counts, so "a.tar.gz" gives "gz". A leading dot marks a
                 // hidden file and not an extension, so ".profile" gives "", as does a name
                 // without a dot.
                 auto dot = name.rfind('.');
                 return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
             });
         }});
    add({"plugin:path|normalize", Runs::Main, [](const Call& call) { return path_answer(call, clean); }});
    add({"plugin:path|is_absolute", Runs::Main, [](const Call& call) -> Result<Json> {
             auto path = call.string("path");
             if (!path) return path.take_error();
             return Json(paths::is_absolute(path.value()));
         }});
    add({"plugin:path|join", Runs::Main, [](const Call& call) -> Result<Json> {
             auto parts = path_list(call);
             if (!parts) return parts.take_error();
             return Json(join(parts.value()));
         }});
    add({"plugin:path|resolve", Runs::Main, [](const Call& call) -> Result<Json> {
             auto parts = path_list(call);
             if (!parts) return parts.take_error();
             g_autofree char* cwd = g_get_current_dir();
             // The working directory becomes the first part, so relative parts build on it: in
             // "/w", {"a", "b"} gives "/w/a/b". An absolute part makes join() drop it again. The
             // vector copies the text before g_autofree releases it.
             parts.value().insert(parts.value().begin(), cwd);
             return Json(join(parts.value()));
         }});
    add({"plugin:path|resolve_directory", Runs::Main, [](const Call& call) -> Result<Json> {
             auto name = call.string("directory");
             if (!name) return name.take_error();
             auto dir = base_directory(name.value());
             // This one message covers both an unknown name and a folder that is not set up on
             // this system.
             if (!dir) return fail("unknown path");
             auto rest = call.optional_string("path");
             if (!rest) return rest.take_error();
             // Without "path" the folder goes back just as it was found; with one, the result is
             // also cleaned by join().
             return Json(rest.value() ? join({*dir, *rest.value()}) : *dir);
         }});
}

}  // namespace shell::router
