// The helper process's side of a "vector" request. Kept apart from the
// command so the helper executable links without the window's libraries.
#include <optional>
#include <string>
#include <vector>

#include "conversion_helper/helper.h"
#include "shell/commands.h"
#include "vector/commands.h"
#include "vector/convert.h"

namespace vector {

// Turns the JSON request back into the arguments of convert_vector_graphic_blocking. Success is a
// JSON null, and a failure carries the converter's sentence on unchanged.
shell::Result<shell::Json> serve_helper_request(const shell::Json& request) {
    if (!request.contains("output") || !request["output"].is_string()) return shell::fail("Missing output path");
    if (!request.contains("format") || !request["format"].is_string()) return shell::fail("Missing output format");
    std::optional<std::vector<std::string>> args;
    // A missing or null args leaves the optional empty, while [] gives a present but empty list;
    // anything other than an array is refused.
    if (request.contains("args") && !request["args"].is_null()) {
        const shell::Json& list = request["args"];
        if (!list.is_array())
            return shell::fail("invalid type: " + shell::commands::found_text(list) + ", expected a sequence");
        args.emplace();
        for (const auto& item : list) {
            // The first item that is not a string ends the request before the converter is called,
            // so no output is touched.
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

// Run this before a "vector" request arrives, since it ties that kind to the function above.
void register_helper_kind() { conversion_helper::register_kind("vector", serve_helper_request); }

}  // namespace vector
