/*
 * Decides whether a window may load a local file and, if so, opens it through the asset scheme or
 * the loopback media server. Both ways pass the same test, may_preview, and answer the same
 * refusal. The app-preview pair only checks its caller and data. register_commands exposes all of
 * this to the pages, taking the window label from the call and not from the declared arguments.
 */
#include "portable_preview/portable_preview.h"

#include <sys/stat.h>

#include <array>

#include "compression_editor/editor.h"
#include "media_server/media_server.h"
#include "shell/asset_scheme.h"
#include "shell/commands.h"
#include "shell/fs_scope.h"
#include "shell/window_roles.h"

namespace portable_preview {
namespace {

// stat follows links, so a link to a regular file passes and a folder, a device or a missing path
// does not.
bool is_regular_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

constexpr std::array<std::string_view, 4> kModes = {"crop", "trim", "preview", "compress"};


// The cheap tests come first: the disk is touched only for a converter window and an absolute
// path. A relative path would depend on the working directory. A file outside the scope still
// passes when it is an owned preview.
bool may_preview(const std::string& label, const std::string& path) {
    return shell::window_roles::is_converter(label) && is_absolute(path) && is_regular_file(path) &&
           (shell::fs_scope::is_allowed(path) || compression_editor::is_owned_preview(path));
}

}  // namespace

shell::Status allow_portable_preview(const std::string& label, const std::string& path) {
    if (!may_preview(label, path)) return shell::fail(kNotSelected);
    return shell::asset_scheme::allow_file(path);
}

// media_server::admit leaves the right to see the path to its caller, so may_preview has to run
// before it. Each success counts as one admission: a page that asks twice for the same file gets
// the same address and must release it twice.
shell::Result<std::string> allow_portable_media(const std::string& label, const std::string& path) {
    if (!may_preview(label, path)) return shell::fail(kNotSelected);
    auto address = media_server::admit(label, path);
    // A file that went between the check and the open is not selected either.
    if (!address) return shell::fail(kNotSelected);
    return address;
}

void release_portable_media(const std::string& label, const std::string& address) {
    (void)media_server::release(label, address);
}

shell::Status update_app_preview(const std::string& label) {
    if (label != "main") return shell::fail("Update the preview in the converter");
    return shell::ok();
}

shell::Status attach_app_preview(const std::string& label, const shell::Json& data) {
    if (label != "main") return shell::fail("Open the preview in the converter");
    auto files = data.find("files");
    if (files == data.end() || !files->is_array()) return shell::fail("Missing preview file");
    // An empty array counts as unavailable, so past this check there is at least one file and
    // index 0 is valid.
    bool available = !files->empty();
    for (const auto& entry : *files) {
        if (!available) break;
        // The order matters: get_ref may run only once the entry is known to be a string. The
        // first entry that fails ends the loop. Owned previews get no exception here, unlike in
        // may_preview.
        available = entry.is_string() && is_absolute(entry.get_ref<const std::string&>()) &&
                    is_regular_file(entry.get_ref<const std::string&>()) &&
                    shell::fs_scope::is_allowed(entry.get_ref<const std::string&>());
    }
    if (!available) return shell::fail("The preview file is no longer available");
    auto mode = data.find("mode");
    bool known = mode != data.end() && mode->is_string();
    // Up to here `known` means that mode is a string; from here it means that the string is one of
    // kModes.
    if (known) {
        known = false;
        for (auto m : kModes) known = known || mode->get_ref<const std::string&>() == m;
    }
    if (!known) return shell::fail("Unknown preview mode");
    // A missing, negative or non-integer index leaves 0, the first file. With two files, 1 is
    // accepted and 2 is refused below.
    uint64_t index = 0;
    auto at = data.find("index");
    if (at != data.end() && at->is_number_unsigned()) index = at->get<uint64_t>();
    else if (at != data.end() && at->is_number_integer() && at->get<int64_t>() > 0) index = static_cast<uint64_t>(at->get<int64_t>());
    if (index >= files->size()) return shell::fail("Invalid preview selection");
    return shell::fail("The native editor requires macOS");
}

void register_commands() {
    using namespace shell::commands;
    // Adapts a Status to the result a command needs: the error is passed on, and success becomes
    // JSON null.
    auto unit = [](shell::Status status) -> shell::Result<shell::Json> {
        if (!status) return status.take_error();
        return shell::Json(nullptr);
    };
    // Sync: it only stats one file and must land before the page sets the address.
    register_command({"allow_portable_preview", Mode::Sync, {{"path", ArgType::String}},
                      [unit](const Call& call) { return unit(allow_portable_preview(call.label, call.string("path"))); }});
    // Sync as well: the address goes straight into a media element.
    register_command({"allow_portable_media", Mode::Sync, {{"path", ArgType::String}}, [](const Call& call) -> shell::Result<shell::Json> {
                          auto address = allow_portable_media(call.label, call.string("path"));
                          if (!address) return address.take_error();
                          return shell::Json(address.value());
                      }});
    // Answers null even when the window does not hold the address, so a page may release twice
    // without an error.
    register_command({"release_portable_media", Mode::Async, {{"address", ArgType::String}}, [](const Call& call) -> shell::Result<shell::Json> {
                          release_portable_media(call.label, call.string("address"));
                          return shell::Json(nullptr);
                      }});
    // `data` is declared but not read; only the window label decides the answer.
    register_command({"update_app_preview", Mode::Async, {{"data", ArgType::Any, Need::Optional}},
                      [unit](const Call& call) { return unit(update_app_preview(call.label)); }});
    register_command({"attach_app_preview", Mode::Async, {{"data", ArgType::Object}},
                      [unit](const Call& call) { return unit(attach_app_preview(call.label, call.json("data"))); }});
}

}  // namespace portable_preview
