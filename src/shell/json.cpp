#include "shell/json.h"

namespace shell {
namespace {

// Tags an ordered answer among binary values; plain bytes carry no subtype.
constexpr std::uint64_t kOrderedAnswerSubtype = 0x6f72;

std::string escape_line_separators(std::string text) {
    // U+2028/U+2029 are legal in JSON and in modern JS, but escaping them keeps
    // the text safe for older parsers and for eval-style injection alike.
    // Most texts have neither: they are handed back as they are.
    auto is_separator = [&](std::size_t i) {
        return i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9);
    };
    std::size_t at = text.find('\xE2');
    while (at != std::string::npos && !is_separator(at)) at = text.find('\xE2', at + 1);
    if (at == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t done = 0;
    for (; at != std::string::npos; at = text.find('\xE2', at + 1)) {
        if (!is_separator(at)) continue;
        out.append(text, done, at - done);
        out += static_cast<unsigned char>(text[at + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        done = at + 3;
        at += 2;
    }
    out.append(text, done, std::string::npos);
    return out;
}

}  // namespace

std::string to_js_text(const Json& value) {
    return escape_line_separators(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string to_js_text(const OrderedJson& value) {
    return escape_line_separators(value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

Json ordered_answer(const OrderedJson& value) {
    std::string text = to_js_text(value);
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kOrderedAnswerSubtype);
}

std::optional<std::string> ordered_answer_text(const Json& value) {
    if (!value.is_binary()) return std::nullopt;
    const auto& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kOrderedAnswerSubtype) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

Json parse_json(std::string_view text, std::string* error) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        if (error) {
            // Drop the library's "[json.exception.parse_error.101] " tag.
            std::string what = e.what();
            auto close = what.find("] ");
            *error = (what.rfind("[json.exception", 0) == 0 && close != std::string::npos) ? what.substr(close + 2) : what;
        }
        return Json(Json::value_t::discarded);
    }
}

}  // namespace shell
