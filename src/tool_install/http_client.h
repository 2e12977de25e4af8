// The tool manager's HTTP client on libcurl: GET over HTTPS only (redirects
// too), TLS verification always on, a fixed User-Agent; several small bodies
// fetched at once within one deadline (the catalogue), or one body streamed
// chunk by chunk to the caller (tool archives). It is not a general client:
// no request bodies, no cookies, no proxies of our own, no resumption.
#pragma once

#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.h"

namespace tool_install::http {

using Clock = std::chrono::steady_clock;

struct ClientOptions {
    std::string user_agent;                                     // sent with every request
    std::optional<std::string> ca_file;                         // replaces the system's roots; tests only
    std::chrono::milliseconds connect_timeout{20'000};          // per connection
    std::chrono::milliseconds request_timeout{8'000};           // per request, whole transfer; 0: none
    size_t max_body = 16u * 1024u * 1024u;                      // larger bodies fail the request (fetch_all)
    std::chrono::seconds stall_limit{0};                        // below 1 byte/s this long fails; 0: never
};

class Client;

// How a batch of concurrent GETs ended.
struct BatchResult {
    enum class End { AllFetched, OneFailed, DeadlinePassed, Cancelled } end = End::AllFetched;
    std::vector<std::string> bodies;  // one per address, in order; whole only for AllFetched
    std::string failure;              // OneFailed: "{url}: HTTP 404 Not Found" or "{url}: {client error}"
};

// Fails with the library's own text when it cannot be set up.
shell::Result<Client> make_client(ClientOptions options);

// GETs every address at once and waits until all bodies are in, the first
// one fails (the others are abandoned), `deadline` passes, or `cancel`
// becomes true (looked at about every 50 ms; may be null). Blocking; any
// thread but the event loop's. One client serves one batch at a time.
BatchResult fetch_all(Client& client, const std::vector<std::string>& urls, Clock::time_point deadline,
                      const std::atomic<bool>* cancel);

// How one streamed GET ended.
struct StreamResult {
    enum class End {
        Finished,       // the whole body went to on_chunk
        RequestFailed,  // no answer: `error` holds the client's text
        Refused,        // a status outside 200–299, in `status`; no body was passed on
        TransferFailed, // the body broke off after on_start: `error` holds the client's text
        Stopped,        // on_start or on_chunk answered false
        Cancelled,      // `cancel` became true
    } end = End::Finished;
    long status = 0;
    std::string error;
};

struct StreamHandlers {
    // Once, for a 2xx answer, before its first octet (also for an empty
    // body), with the length its headers announce (none without one).
    std::function<bool(std::optional<uint64_t> announced_length)> on_start;
    // Each piece of the body in order; false ends the transfer at once.
    std::function<bool(std::string_view chunk)> on_chunk;
    // Asked before every chunk and at least every 50 ms while nothing
    // arrives, so a stalled transfer is cancelled too. May be empty.
    std::function<bool()> cancelled;
};

// GETs one address and hands its body over as it arrives; nothing of it is
// kept here, so memory does not grow with the body. The request time-out
// and stall limit are the client's. Blocking; never on the event loop.
StreamResult stream_get(Client& client, const std::string& url, const StreamHandlers& handlers);

// Built anew for each catalogue refresh or download; owns the connection cache.
class Client {
public:
    const ClientOptions& options() const { return options_; }

private:
    friend shell::Result<Client> make_client(ClientOptions options);
    friend BatchResult fetch_all(Client&, const std::vector<std::string>&, Clock::time_point,
                                 const std::atomic<bool>*);
    friend StreamResult stream_get(Client&, const std::string&, const StreamHandlers&);
    struct MultiDeleter {
        void operator()(void* multi) const;
    };
    Client(ClientOptions options, void* multi) : options_(std::move(options)), multi_(multi) {}
    ClientOptions options_;
    std::unique_ptr<void, MultiDeleter> multi_;  // the CURLM handle
};

// "Not Found" for 404; "" for a code without a standard reason phrase.
std::string_view reason_phrase(long status);

// "HTTP 404 Not Found"; "HTTP 599" when the code has no standard phrase.
std::string status_text(long status);

}  // namespace tool_install::http
