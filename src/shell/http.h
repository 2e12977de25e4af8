// The pages' HTTP client: GET only, no cookies or credentials, bounded in
// size and time, and never towards this machine or a private network: every
// host (also after a redirect) is resolved first and the transfer is pinned
// to the address that was judged.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shell/permissions.h"
#include "shell/result.h"

namespace shell::http {

struct FetchOptions {
    std::string url;                        // absolute http(s) URL, no user info
    size_t max_bytes = 64u * 1024u * 1024u; // body limit after decoding
    long timeout_ms = 60000;                // whole transfer, every redirect included
    int max_redirects = 5;
};

struct FetchResult {
    long status = 0;
    std::string status_text;
    std::string url;  // where the body came from, after redirects
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// True for addresses a page may reach: not loopback, private, link-local,
// unspecified, multicast, shared (100.64/10), documentation, benchmarking
// or otherwise reserved; IPv4-mapped IPv6 is judged as its IPv4 address.
bool is_public_address(const sockaddr* address);

// Fetches after checking the URL against the scopes ("url not allowed on
// the configured scope: " + URL) and every resolved address. Blocking.
Result<FetchResult> fetch(const FetchOptions& options, const std::vector<const permissions::ScopeLists*>& scopes);

}  // namespace shell::http
