#include "comic_archive/commands.h"

#include <glib.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "comic_archive/comic_archive.h"
#include "conversion_helper/helper.h"
#include "conversion_helper/parent.h"
#include "conversion_jobs/jobs.h"
#include "shell/commands.h"
#include "shell/paths.h"
#include "shell/window_roles.h"
#include "temp_files/temp_files.h"

namespace comic_archive {
namespace {

std::string new_uuid() {
    g_autofree char* text = g_uuid_string_random();
    return text;
}

bool is_comic_format(const std::string& format) { return format == "cbz" || format == "cbt"; }

// The input as it resolves, when both the named path and its target are
// ones the page may read.
std::optional<std::string> permitted_input(const std::string& path) {
    if (!temp_files::is_permitted_path(path)) return std::nullopt;
    g_autofree char* real = realpath(path.c_str(), nullptr);
    if (!real || !temp_files::is_permitted_path(real)) return std::nullopt;
    return std::string(real);
}

shell::Result<shell::Json> convert_cbr_archive(const shell::commands::Call& call) {
    if (!shell::window_roles::is_converter(call.label)) return shell::fail(kOutsideScope);
    std::string format = call.string("format");
    if (!is_comic_format(format)) return shell::fail("Unsupported native comic output");
    auto input = permitted_input(call.string("filePath"));
    if (!input) return shell::fail(kOutsideScope);

    std::optional<std::string> given = call.optional_string("conversionId");
    std::string id = given ? *given : new_uuid();
    if (!given)
        if (auto begun = conversion_jobs::begin(call.label, id); !begun) return begun.take_error();
    auto result = conversion_helper::run_conversion_helper(conversion_helper::HelperRun{
        shell::Json{{"kind", "comic"}, {"input", *input}, {"format", format}}, call.label, id, ""});
    if (!given)
        if (auto finished = conversion_jobs::finish(call.label, id); !finished) return finished.take_error();
    return result;
}

}  // namespace

shell::Result<shell::Json> serve_helper_request(const shell::Json& request) {
    if (!request.contains("format") || !request["format"].is_string()) return shell::fail("Missing comic format");
    std::string format = request["format"].get<std::string>();
    if (!is_comic_format(format)) return shell::fail("Unsupported native comic output");
    std::string output = shell::paths::temp_dir() + "/" + std::string(temp_files::kOwnedPrefix) + new_uuid() + "." + format;
    auto pages = repack(request["input"].get<std::string>(), output, format);
    if (!pages) return pages.take_error();
    g_autofree char* valid = g_utf8_make_valid(output.c_str(), -1);
    return shell::Json{{"pages", pages.value()}, {"tempFilePath", std::string(valid)}};
}

void register_helper_kind() { conversion_helper::register_kind("comic", serve_helper_request); }

void register_commands() {
    using shell::commands::ArgType;
    using shell::commands::Need;
    // Async: the helper runs for as long as the archive takes.
    shell::commands::register_command({"convert_cbr_archive",
                                       shell::commands::Mode::Async,
                                       {{"filePath", ArgType::String},
                                        {"format", ArgType::String},
                                        {"conversionId", ArgType::String, Need::Optional}},
                                       convert_cbr_archive});
}

}  // namespace comic_archive
