/*
 * Turns the raw head of an HTTP request into a Request that owns its strings, or into nullopt at
 * the first breach of the accepted form. parse_request splits the head into lines, checks the
 * request line, then stores the headers in the order sent. header() and count() compare names
 * exactly, so callers must pass them in lower case.
 */
#include "media_server/request.h"

#include <algorithm>

namespace media_server {
namespace {

bool is_token_char(unsigned char c) {
    static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || kMarks.find(c) != std::string_view::npos;
}

// Tab passes, since a header value may hold one; the request line tests for it separately.
bool has_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return std::nullopt;
}

// Reveals a repeated header, which header() hides by answering the first value.
size_t Request::count(std::string_view name) const {
    return static_cast<size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; }));
}

std::optional<Request> parse_request(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        auto end = head.find("\r\n");
        if (end == std::string_view::npos) return std::nullopt;
        lines.push_back(head.substr(0, end));
        head.remove_prefix(end + 2);
    }
    // The closing empty line must be the last entry. An earlier one stays in the list and fails
    // below for want of a colon, so nothing may follow the head.
    if (lines.size() < 2 || !lines.back().empty()) return std::nullopt;
    lines.pop_back();

    Request request;
    std::string_view line = lines.front();
    if (has_control(line) || line.find('\t') != std::string_view::npos) return std::nullopt;
    auto first = line.find(' ');
    // In "GET /ab HTTP/1.1" first is 3 and second is 7, so the target is the 3 characters from
    // position 4. A third space is refused.
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return std::nullopt;
    std::string_view method = line.substr(0, first), target = line.substr(first + 1, second - first - 1),
                     version = line.substr(second + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), [](unsigned char c) { return is_token_char(c); }) ||
        target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return std::nullopt;
    request.method = method;
    request.target = target;

    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view text = lines[i];
        auto colon = text.find(':');
        if (colon == 0 || colon == std::string_view::npos || has_control(text)) return std::nullopt;
        std::string_view name = text.substr(0, colon);
        // A folded line starts with a blank, which is no token character; a blank before the colon
        // fails the same way.
        if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_token_char(c); })) return std::nullopt;
        std::string key(name);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        request.headers.emplace_back(std::move(key), std::string(trim(text.substr(colon + 1))));
    }
    return request;
}

}  // namespace media_server
