/*
 * Adds the router commands that hand an address or a path to the desktop. Each handler reads its
 * argument, refuses what its checks do not admit, and only then acts through launch_default or
 * reveal. Addresses for open_url are judged against the call's scopes, and paths through
 * fs_scope::check, whose returned path is the one used afterwards.
 */
#include "shell/opening.h"

#include <gio/gio.h>

#include "shell/fs_scope.h"
#include "shell/opener.h"
#include "shell/router.h"

namespace shell::opening {

// Takes a URI, not a path, so callers convert files first. The failure text names the URI along
// with GLib's reason.
Status launch_default(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        Error failure = fail("Failed to open " + uri + ": " + (error ? error->message : "no program"));
        g_clear_error(&error);
        return failure;
    }
    return ok();
}

bool is_web_or_contact_address(const std::string& text) {
    g_autofree char* scheme = g_uri_parse_scheme(text.c_str());
    if (!scheme) return false;
    g_autofree char* lower = g_ascii_strdown(scheme, -1);
    std::string s = lower;
    bool web = s == "http" || s == "https";
    // "http:" alone names nothing; a web address needs a host.
    if (web) {
        g_autoptr(GUri) uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
        return uri && g_uri_get_host(uri) && *g_uri_get_host(uri);
    }
    // Something must follow the colon: "tel:" has 4 characters against 3 + 1 and fails, while
    // "tel:1" passes.
    return (s == "mailto" || s == "tel") && text.size() > s.size() + 1;
}

Status reveal(const std::string& path) {
    Status shown = opener::reveal_items_in_dir({path});
    // Without a working file manager service the containing folder is opened instead, with the
    // item not selected.
    if (shown) return shown;
    g_autofree char* folder = g_path_get_dirname(path.c_str());
    g_autofree char* uri = g_filename_to_uri(folder, nullptr, nullptr);
    // Reports the first failure, since the fallback could not even start. Once it does start, its
    // own result is what the caller gets.
    if (!uri) return fail("Failed to reveal " + path + ": " + shown.error());
    return launch_default(uri);
}

}  // namespace shell::opening

namespace shell::router {
namespace {

// What may be revealed besides the run-time scope: the program's own
// temporary entries, as the file-system service's global scope names them.
const permissions::ScopeLists* owned_temp_entries() {
    // Static, so the pointer stays valid after the return; with no "fs" entry the check gets an
    // empty list instead of null.
    static const permissions::ScopeLists none;
    const auto& global = authority().global_scopes;
    auto fs = global.find("fs");
    return fs == global.end() ? &none : &fs->second;
}

// Shared by both open commands; a null "with" counts as no program named.
Status refuse_named_program(const Call& call) {
    // Only the default program: a page must not pick what runs.
    if (!call.arg("with").is_null()) return fail("Opening with a named program is not supported");
    return ok();
}

}  // namespace

void register_opening() {
    using namespace shell::opening;
    add({"plugin:opener|open_url", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto url = call.string("url");
             if (!url) return url.take_error();
             if (auto named = refuse_named_program(call); !named) return named.take_error();
             // Comes before the launch, so an address outside the scopes never reaches the
             // desktop.
             if (!permissions::url_allowed(url.value(), call.scopes))
                 return fail("Not allowed to open url " + url.value());
             Status opened = launch_default(url.value());
             if (!opened) return opened.take_error();
             return Json(nullptr);
         }});
    // Runs on the pool because reveal can wait up to ten seconds for the file manager before it
    // falls back.
    add({"plugin:opener|reveal_item_in_dir", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto path = call.string("path");
             if (!path) return path.take_error();
             // Judged before anything looks at the disk, so a refusal says
             // nothing about whether the path exists.
             auto checked = fs_scope::check(path.value(), {owned_temp_entries()});
             if (!checked) return fail("Not allowed to reveal path " + path.value());
             // The disk test and the file manager get the path that the check returned, while the
             // messages quote the page's own text.
             const std::string& clean = checked.value().path;
             if (!g_file_test(clean.c_str(), G_FILE_TEST_EXISTS))
                 return fail("Failed to reveal " + path.value() + ": no such file or folder");
             Status shown = reveal(clean);
             if (!shown) return shown.take_error();
             return Json(nullptr);
         }});
    add({"plugin:shell|open", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto target = call.string("path");
             if (!target) return target.take_error();
             if (auto named = refuse_named_program(call); !named) return named.take_error();
             // Filled by exactly one branch below, so both kinds of target share a single launch.
             std::string uri;
             if (is_web_or_contact_address(target.value())) {
                 uri = target.value();
             } else {
                 // Files only where the user put them in reach: picked, dropped, or handed over.
                 auto checked = fs_scope::check(target.value(), {});
                 if (!checked) return fail("Not allowed to open path " + target.value());
                 g_autofree char* file_uri = g_filename_to_uri(checked.value().path.c_str(), nullptr, nullptr);
                 if (!file_uri) return fail("Not allowed to open path " + target.value());
                 uri = file_uri;
             }
             Status opened = launch_default(uri);
             if (!opened) return opened.take_error();
             return Json(nullptr);
         }});
}

}  // namespace shell::router
