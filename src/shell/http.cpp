/*
 * Fetches a web address for a page with GET, following redirects itself so that each hop is judged
 * before any connection is made. For each hop fetch checks the address against the scopes, splits
 * it, resolves the host, refuses it if any answer is not public, and ties the curl handle to the
 * address it judged. The curl callbacks fill one result through a shared Transfer, which also
 * records an oversized body. register_http offers this to pages as a command and turns the result
 * into JSON.
 */
#include "shell/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <glib.h>
#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "shell/router.h"

#ifdef MORVANE_TEST_COMMANDS
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/json.h"
#endif

namespace shell::http {
namespace {

bool public_v4(uint32_t a) {  // host byte order
    auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return !(in(0x00000000, 8) ||     // "this" network
             in(0x0A000000, 8) ||     // private
             in(0x64400000, 10) ||    // shared address space
             in(0x7F000000, 8) ||     // loopback
             in(0xA9FE0000, 16) ||    // link-local
             in(0xAC100000, 12) ||    // private
             in(0xC0000000, 24) ||    // protocol assignments
             in(0xC0000200, 24) ||    // documentation
             in(0xC0A80000, 16) ||    // private
             in(0xC6120000, 15) ||    // benchmarking
             in(0xC6336400, 24) ||    // documentation
             in(0xCB007100, 24) ||    // documentation
             in(0xE0000000, 4) ||     // multicast
             in(0xF0000000, 4));      // reserved, broadcast
}

// One deleter serves the three curl handle types by overload. unique_ptr does not call it for
// null, so a failed allocation needs no special cleanup.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Parts {
    std::string scheme, host;
    long port = 0;
};

// No scheme is guessed: an address without one fails in curl_url_set.
Result<Parts> parse(const std::string& url) {
    std::unique_ptr<CURLU, CurlDeleter> handle(curl_url());
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return fail("invalid url: " + url);
    // curl allocates each part, so the text is copied and then released with curl_free. A part
    // that is absent comes back empty, which is how the credentials test below recognises a plain
    // address.
    auto part = [&](CURLUPart which, unsigned flags = 0) -> std::string {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK || !text) return {};
        std::string out = text;
        curl_free(text);
        return out;
    };
    Parts parts{part(CURLUPART_SCHEME), part(CURLUPART_HOST), 0};
    if (parts.scheme != "http" && parts.scheme != "https") return fail("only http and https addresses can be fetched: " + url);
    if (!part(CURLUPART_USER).empty() || !part(CURLUPART_PASSWORD).empty())
        return fail("addresses with credentials cannot be fetched: " + url);
    // The flag fills in the port of the scheme when the address names none, 443 for https. The pin
    // built in fetch needs an explicit number.
    parts.port = std::strtol(part(CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str(), nullptr, 10);
    // An IPv6 literal arrives in brackets, which getaddrinfo does not take: "[::1]" becomes "::1"
    // and is then judged like any other address.
    if (parts.host.size() > 2 && parts.host.front() == '[') parts.host = parts.host.substr(1, parts.host.size() - 2);
    return parts;
}

#ifdef MORVANE_TEST_COMMANDS
// Test builds: the loopback ports a test's own server listens on, from the
// JSON file {"loopbackPorts": [..]} named by MORVANE_TEST_HTTP. Only
// "127.0.0.1" on those ports is admitted; nothing else changes.
bool admitted_for_tests(const Parts& parts) {
    // An unset or empty variable admits nothing. The host is compared as text before any lookup,
    // so "localhost" is not admitted by this exception.
    const char* file = std::getenv("MORVANE_TEST_HTTP");
    if (!file || !*file || parts.host != "127.0.0.1") return false;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    Json config = parse_json(text.str(), &error);
    if (!config.is_object() || !config.contains("loopbackPorts") || !config["loopbackPorts"].is_array()) return false;
    const Json& ports = config["loopbackPorts"];
    return std::any_of(ports.begin(), ports.end(), [&](const Json& p) { return p.is_number_integer() && p.get<long>() == parts.port; });
}
#endif

// Resolves the host and judges every address; answers one to pin to.
Result<std::string> public_address_of(const Parts& parts) {
#ifdef MORVANE_TEST_COMMANDS
    if (admitted_for_tests(parts)) return std::string("127.0.0.1");
#endif
    addrinfo hints{};
    // Without a socket type getaddrinfo would list the same address once for each type. The family
    // stays unspecified, so IPv4 and IPv6 answers are both judged.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(parts.host.c_str(), nullptr, &hints, &found); rc != 0)
        return fail("could not resolve " + parts.host + ": " + gai_strerror(rc));
    std::string chosen;
    bool refused = false;
    // One non-public answer refuses the whole name, even when the others are public. The loop
    // breaks instead of returning so that the list is still freed below.
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (!is_public_address(a->ai_addr)) {
            refused = true;
            break;
        }
        if (chosen.empty()) {
            char text[INET6_ADDRSTRLEN] = {};
            // Only the two IP families get past is_public_address, so whatever is not IPv6 here is
            // IPv4.
            const void* raw = a->ai_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                                                       : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
            inet_ntop(a->ai_family, raw, text, sizeof text);
            // Brackets keep the colons of an IPv6 address apart from the colons that separate the
            // fields of the pin.
            chosen = a->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : text;
        }
    }
    freeaddrinfo(found);
    if (refused || chosen.empty())
        return fail("url not allowed: " + parts.host + " is a local or private address");
    return chosen;
}

// Lives on the stack of fetch for one hop and is handed to both callbacks. The flag lets fetch
// tell a body stopped for its size from other write errors.
struct Transfer {
    FetchResult* result;
    size_t max_bytes;
    bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // A body of exactly max_bytes is accepted. Counting here also covers responses that announce
    // no length, where curl's own size limit has nothing to judge beforehand.
    if (t->result->body.size() + n > t->max_bytes) {
        t->too_large = true;
        return 0;  // ends the transfer with a write error
    }
    t->result->body.append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after a 100 Continue): its headers start afresh.
        t->result->headers.clear();
        // Finds the second space: in "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the
        // text from 13 is "Not Found". A status line without a reason gives an empty text.
        auto space = line.find(' ', line.find(' ') + 1);
        t->result->status_text = space == std::string::npos ? "" : line.substr(space + 1);
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        // Splits at the first colon only, so a value may contain more of them. A value of blanks
        // alone becomes empty, and repeated headers stay separate pairs in the order received.
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        t->result->headers.emplace_back(line.substr(0, colon), value);
    }
    return size * count;
}

}  // namespace

bool is_public_address(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return public_v4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    // Families other than IPv4 and IPv6 count as not public.
    if (address->sa_family != AF_INET6) return false;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    const uint8_t* b = a.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
        uint32_t v4 = (uint32_t(b[12]) << 24) | (uint32_t(b[13]) << 16) | (uint32_t(b[14]) << 8) | b[15];
        return public_v4(v4);
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a) ||
        IN6_IS_ADDR_SITELOCAL(&a) || IN6_IS_ADDR_MULTICAST(&a))
        return false;
    if ((b[0] & 0xFE) == 0xFC) return false;                         // unique local fc00::/7
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) return false;  // NAT64 could reach IPv4 inside
    if (b[0] == 0x20 && b[1] == 0x02) return false;                  // 6to4 embeds any IPv4
    // Keeps addresses whose top three bits are 001, first bytes 0x20 to 0x3F. The documentation
    // and 6to4 ranges lie inside that block, so they have to be refused before this line.
    return (b[0] & 0xE0) == 0x20;                                    // only global unicast 2000::/3
}

Result<FetchResult> fetch(const FetchOptions& options, const std::vector<const permissions::ScopeLists*>& scopes) {
    // Runs once for the process, even when several threads arrive together. A failure is
    // remembered, and later calls fail too.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) return fail("the HTTP client could not start");
    // One deadline covers all hops, so a chain of redirects cannot stretch the time allowed. The
    // steady clock ignores changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
    std::string url = options.url;
    // The first request is hop 0, so max_redirects of 5 allows six requests. With 0, a redirect
    // answer ends in the error below the loop.
    for (int hop = 0; hop <= options.max_redirects; ++hop) {
        // Checked again on each hop: an allowed address may redirect to one outside the scope.
        if (!permissions::url_allowed(url, scopes)) return fail("url not allowed on the configured scope: " + url);
        auto parts = parse(url);
        if (!parts) return parts.take_error();
        auto address = public_address_of(parts.value());
        if (!address) return address.take_error();

        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl) return fail("the HTTP client could not start");
        // Pinned: the connection goes to the address judged above, whatever
        // a second lookup would say.
        std::string pin = parts.value().host + ":" + std::to_string(parts.value().port) + ":" + address.value();
        // curl keeps only a pointer to this list, so it must stay alive until the transfer has
        // ended.
        std::unique_ptr<curl_slist, CurlDeleter> resolve(curl_slist_append(nullptr, pin.c_str()));
        // Measured after the lookup, so time spent resolving is taken off what the transfer may
        // use.
        long left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        // Zero must not reach CURLOPT_TIMEOUT_MS, where it means no limit at all.
        if (left <= 0) return fail("the request timed out: " + options.url);

        // Fresh for each hop, so the headers and body of a redirect do not leak into the final
        // answer.
        FetchResult result;
        Transfer transfer{&result, options.max_bytes};
        // The URL keeps the host name, so the Host header and the certificate check still use the
        // name while the connection goes to the pinned address.
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, resolve.get());
        curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
        // If curl followed redirects itself, the next address would skip the scope check and the
        // lookup above.
        curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps curl from using signals for timeouts, which would be unsound on the pool threads
        // that run this.
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, left);
        curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, std::min(left, 15000L));
        curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
        curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Morvane/" MORVANE_VERSION);
        curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");  // a proxy would resolve names we did not judge
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
        CURLcode code = curl_easy_perform(curl.get());
        // Must come before the general error test: a stop by on_body reaches us as a plain write
        // error.
        if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
            return fail("the response is larger than " + std::to_string(options.max_bytes / (1024 * 1024)) + " MiB: " + url);
        if (code == CURLE_OPERATION_TIMEDOUT) return fail("the request timed out: " + options.url);
        if (code != CURLE_OK) return fail("error sending request for url (" + url + "): " + curl_easy_strerror(code));
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
        char* next = nullptr;
        // A 3xx answer without a redirect target, such as 304, is returned as an ordinary result.
        // The target belongs to the curl handle, so it is copied into url before the handle is
        // released at the end of this pass.
        if (result.status >= 300 && result.status < 400 &&
            curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
            url = next;
            continue;
        }
        result.url = url;
        return result;
    }
    return fail("too many redirects: " + options.url);
}

}  // namespace shell::http

namespace shell::router {

void register_http() {
    // Runs on the pool because fetch blocks until the transfer ends. A status such as 404 is still
    // a successful result here; only refusals and failed transfers become errors.
    add({"plugin:http|fetch", Runs::Pool, [](const Call& call) -> Result<Json> {
             const Json& request = call.arg("clientConfig").is_object() ? call.arg("clientConfig") : call.args;
             // A missing url and a request that is no object both give null and stop at the next
             // test, so the method is read only from an object.
             const Json& url = request.is_object() ? request.value("url", Json()) : Json();
             if (!url.is_string()) return call.invalid("url", "missing required key url");
             const Json& method = request.value("method", Json());
             // A missing or null method means GET, and case is ignored: "get" passes, "POST" is
             // refused.
             if (!method.is_null() && (!method.is_string() || g_ascii_strcasecmp(method.get<std::string>().c_str(), "GET") != 0))
                 return fail("Only GET requests are allowed");
             http::FetchOptions options;
             options.url = url.get<std::string>();
             auto fetched = http::fetch(options, call.scopes);
             if (!fetched) return fetched.take_error();
             const auto& r = fetched.value();
             Json headers = Json::array();
             // Pairs in an array, since an object would lose repeated names.
             for (const auto& [name, value] : r.headers) headers.push_back(Json::array({name, value}));
             // The body may hold any bytes, while JSON text must be UTF-8. Base64 turns every 3
             // bytes into 4 characters.
             g_autofree char* body = g_base64_encode(reinterpret_cast<const guchar*>(r.body.data()), r.body.size());
             return Json{{"status", r.status}, {"statusText", r.status_text}, {"url", r.url}, {"headers", headers},
                         {"bodyBase64", body}};
         }});
}

}  // namespace shell::router
