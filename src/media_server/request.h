// The head of one HTTP/1.x request, as the media server reads it: strict,
// because every request it does not understand is refused anyway.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace media_server {

struct Request {
    std::string method;  // as sent, case-sensitive
    std::string target;  // as sent, never decoded
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, values trimmed

    // The first value of the header `name` (lower case), nullopt without one.
    std::optional<std::string> header(std::string_view name) const;
    size_t count(std::string_view name) const;
};

// `head` is the request line and header lines, each ending in CRLF, and the
// empty line. nullopt for another version than HTTP/1.0 or 1.1, a malformed
// request line, a header without a name or colon, a folded line, or a
// control character anywhere.
std::optional<Request> parse_request(std::string_view head);

}  // namespace media_server
