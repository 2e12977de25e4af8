// The helper process's side of a "comic" request. Kept apart from the
// command so the helper executable links without the window's libraries.
#include <glib.h>

#include <string>

#include "comic_archive/comic_archive.h"
#include "comic_archive/commands.h"
#include "conversion_helper/helper.h"
#include "shell/paths.h"
#include "temp_files/temp_files.h"

namespace comic_archive {
namespace {

std::string new_uuid() {
    // The UUID text is copied into the returned string before g_autofree frees the GLib buffer, so
    // nothing leaks and nothing dangles.
    g_autofree char* text = g_uuid_string_random();
    return text;
}

bool is_comic_format(const std::string& format) { return format == "cbz" || format == "cbt"; }

}  // namespace

shell::Result<shell::Json> serve_helper_request(const shell::Json& request) {
    if (!request.contains("format") || !request["format"].is_string()) return shell::fail("Missing comic format");
    std::string format = request["format"].get<std::string>();
    if (!is_comic_format(format)) return shell::fail("Unsupported native comic output");
    // The format has passed is_comic_format by now, so the suffix can only be ".cbz" or ".cbt" and
    // request text adds no other characters to the path.
    std::string output = shell::paths::temp_dir() + "/" + std::string(temp_files::kOwnedPrefix) + new_uuid() + "." + format;
    auto pages = repack(request["input"].get<std::string>(), output, format);
    if (!pages) return pages.take_error();
    // JSON text must be UTF-8, and a temporary directory's path may hold other bytes. Invalid
    // bytes are replaced in the answer only; repack has already been given the raw path.
    g_autofree char* valid = g_utf8_make_valid(output.c_str(), -1);
    return shell::Json{{"pages", pages.value()}, {"tempFilePath", std::string(valid)}};
}

void register_helper_kind() { conversion_helper::register_kind("comic", serve_helper_request); }

}  // namespace comic_archive
