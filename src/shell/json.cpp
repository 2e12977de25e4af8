#include "shell/json.h"

namespace shell {
namespace {

// Tags an ordered answer among binary values; plain bytes carry no subtype.
constexpr std::uint64_t kOrderedAnswerSubtype = 0x6f72;

std::string escape_line_separators(const std::string& text) {
    // U+2028/U+2029 are legal in JSON and in modern JS, but escaping them keeps
    // the text safe for older parsers and for eval-style injection alike.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        out += text[i];
    }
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
