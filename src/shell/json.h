// One JSON library for the whole core, and one escaper: everything bound for a
// page goes through to_js_text, never through string concatenation.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace shell {

using Json = nlohmann::json;

// Compact JSON text; invalid UTF-8 in strings is replaced by U+FFFD instead
// of throwing. The text is also a valid JavaScript expression.
std::string to_js_text(const Json& value);

// Parses text; nullopt-like: returns a discarded value and fills error on failure.
Json parse_json(std::string_view text, std::string* error);

}  // namespace shell
