// The catalogue's HTTP client on libcurl: GET over HTTPS only (redirects
// too), TLS verification always on, a fixed User-Agent, and several bodies
// fetched at once within one deadline. It is not a general client: no
// request bodies, no cookies, no proxies of our own, no resumption.
#pragma once

#include <atomic>
#include <chrono>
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
    std::chrono::milliseconds request_timeout{8'000};           // per request, whole transfer
    size_t max_body = 16u * 1024u * 1024u;                      // larger bodies fail the request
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

// Built anew for each catalogue refresh; owns the connection cache.
class Client {
public:
    const ClientOptions& options() const { return options_; }

private:
    friend shell::Result<Client> make_client(ClientOptions options);
    friend BatchResult fetch_all(Client&, const std::vector<std::string>&, Clock::time_point,
                                 const std::atomic<bool>*);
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
