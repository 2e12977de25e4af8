/*
 * Offers two converter commands, one that turns a vector or raster file into another format and
 * one that tells whether a PNG has transparency, and answers the helper's "vector" requests. Each
 * command first checks the calling window's role and the paths, and a refusal for either reason
 * gives the same sentence. A conversion with a conversionId is packed into a JSON request for the
 * helper, and serve_helper_request unpacks it; one without an id runs in this process. Both ways
 * end in convert_vector_graphic_blocking, and success is a JSON null.
 */
#include "vector/commands.h"

#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "conversion_helper/helper.h"
#include "conversion_helper/parent.h"
#include "shell/commands.h"
#include "shell/window_roles.h"
#include "temp_files/temp_files.h"
#include "vector/codecs.h"
#include "vector/convert.h"

namespace vector {
namespace {

// Both the named path and what it resolves to must be ones the page may read.
bool permitted_input(const std::string& path) {
    if (!temp_files::is_permitted_path(path)) return false;
    // realpath follows links and fails when the file does not exist, so a missing input is refused
    // here with the scope sentence and not later by the reader.
    g_autofree char* real = realpath(path.c_str(), nullptr);
    return real && temp_files::is_permitted_path(real);
}

// An owned temporary file directly in the temporary folder, and no link: the
// page may only have the converter write where nothing of the user's lives.
bool permitted_output(const std::string& path) {
    auto temp = temp_files::canonical_temp_dir();
    if (!temp || path.empty()) return false;
    size_t slash = path.find_last_of('/');
    // A bare name has the parent "." and "/name" has "/"; without the second case the cut would
    // leave an empty parent, which realpath cannot resolve.
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.compare(0, temp_files::kOwnedPrefix.size(), temp_files::kOwnedPrefix) != 0) return false;
    g_autofree char* real_parent = realpath(parent.c_str(), nullptr);
    if (!real_parent || *temp != real_parent) return false;
    // lstat looks at a link and not at its target, so a link fails the regular-file test. A path
    // that does not exist yet is accepted, as the conversion creates it; any other lstat error
    // refuses.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

shell::Result<shell::Json> convert_vector_graphic(const shell::commands::Call& call) {
    const std::string input = call.string("inputPath");
    const std::string output = call.string("outputPath");
    if (!shell::window_roles::is_converter(call.label) || !permitted_input(input) || !permitted_output(output))
        return shell::fail(kOutsideScope);
    const std::string format = call.string("outputFormat");
    std::optional<std::vector<std::string>> args;
    // Keeps an absent list apart from an empty one; absent travels to the helper as a JSON null.
    if (call.has("extraArgs")) args = call.strings("extraArgs");

    if (auto id = call.optional_string("conversionId")) {
        // The kind must be the name given to register_kind, and the other keys are those
        // serve_helper_request reads.
        shell::Json request{{"kind", "vector"}, {"input", input}, {"output", output}, {"format", format}};
        request["args"] = args ? shell::Json(*args) : shell::Json(nullptr);
        auto result = conversion_helper::run_conversion_helper(conversion_helper::HelperRun{request, call.label, *id, ""});
        if (!result) return result.take_error();
        return shell::Json(nullptr);
    }
    // Exceptions such as a failed allocation become an error result here, so the caller gets a
    // sentence in place of a throw.
    try {
        auto converted = convert_vector_graphic_blocking(input, output, format, args);
        if (!converted) return converted.take_error();
        return shell::Json(nullptr);
    } catch (const std::exception& e) {
        return shell::fail(std::string("Vector conversion task failed: ") + e.what());
    }
}

// A JPEG target needs a background only under transparency; the page asks
// here rather than reading and decoding the whole picture itself.
shell::Result<shell::Json> png_has_transparency(const shell::commands::Call& call) {
    const std::string path = call.string("filePath");
    if (!shell::window_roles::is_converter(call.label) || !permitted_input(path)) return shell::fail(kOutsideScope);
    auto found = codecs::png_has_transparency(path);
    if (!found) return shell::fail("Could not read the PNG: " + found.error());
    return shell::Json(found.value());
}

}  // namespace

// Expects paths that convert_vector_graphic has already checked against the permitted scope, and
// turns the JSON back into the converter's arguments.
shell::Result<shell::Json> serve_helper_request(const shell::Json& request) {
    if (!request.contains("output") || !request["output"].is_string()) return shell::fail("Missing output path");
    if (!request.contains("format") || !request["format"].is_string()) return shell::fail("Missing output format");
    std::optional<std::vector<std::string>> args;
    if (request.contains("args") && !request["args"].is_null()) {
        const shell::Json& list = request["args"];
        if (!list.is_array())
            return shell::fail("invalid type: " + shell::commands::found_text(list) + ", expected a sequence");
        args.emplace();
        // One item that is not a string rejects the whole list: ["-a", 3] fails at 3, and nothing
        // is converted.
        for (const auto& item : list) {
            if (!item.is_string())
                return shell::fail("invalid type: " + shell::commands::found_text(item) + ", expected a string");
            args->push_back(item.get<std::string>());
        }
    }
    auto converted = convert_vector_graphic_blocking(request["input"].get<std::string>(),
                                                     request["output"].get<std::string>(),
                                                     request["format"].get<std::string>(), args);
    if (!converted) return converted.take_error();
    return shell::Json(nullptr);
}

void register_helper_kind() { conversion_helper::register_kind("vector", serve_helper_request); }

// The argument names must match the keys the handlers read; those marked optional are the ones
// convert_vector_graphic tests for presence first.
void register_commands() {
    using shell::commands::ArgType;
    using shell::commands::Need;
    // Async: rendering and tracing are long CPU work.
    shell::commands::register_command({"convert_vector_graphic",
                                       shell::commands::Mode::Async,
                                       {{"conversionId", ArgType::String, Need::Optional},
                                        {"inputPath", ArgType::String},
                                        {"outputPath", ArgType::String},
                                        {"outputFormat", ArgType::String},
                                        {"extraArgs", ArgType::StringList, Need::Optional}},
                                       convert_vector_graphic});
    // Async: a picture without early transparency is read to its end.
    shell::commands::register_command({"png_has_transparency",
                                       shell::commands::Mode::Async,
                                       {{"filePath", ArgType::String}},
                                       png_has_transparency});
}

}  // namespace vector
