// One JSON library for the whole core, and one escaper: everything bound for a
// page goes through to_js_text, never through string concatenation.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace shell {

using Json = nlohmann::json;
// Keeps object keys in insertion order, for records whose key order is part
// of what the page receives (Json sorts them).
using OrderedJson = nlohmann::ordered_json;

// Compact JSON text; invalid UTF-8 in strings is replaced by U+FFFD instead
// of throwing. The text is also a valid JavaScript expression.
std::string to_js_text(const Json& value);
std::string to_js_text(const OrderedJson& value);

// A command answer that keeps its key order through the channel: the
// ordered text rides in a tagged binary value, and the channel splices it
// into the envelope as it stands instead of re-serialising it.
Json ordered_answer(const OrderedJson& value);
// The text inside an ordered answer; nullopt for any other value, plain
// bytes included.
std::optional<std::string> ordered_answer_text(const Json& value);

// Parses text; nullopt-like: returns a discarded value and fills error on failure.
Json parse_json(std::string_view text, std::string* error);

}  // namespace shell
