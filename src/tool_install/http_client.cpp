/*
 * Drives libcurl easy handles through the client's multi handle, either as a batch of bodies kept
 * in memory or as one body passed on piece by piece. Both paths share configure(), then alternate
 * curl_multi_perform, reading finished messages and a short poll, so deadlines and cancellation
 * are noticed between steps. The write callbacks end a transfer by returning 0, which libcurl
 * reports as a write error; they therefore leave the real reason in a Transfer or Stream, and that
 * is consulted before libcurl's code. Easy handles leave the multi handle before each call
 * returns, so the client can be used again.
 */
#include "tool_install/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace tool_install::http {
namespace {

// One request of a batch. libcurl keeps pointers to this object and to its error buffer, so it
// must not move while its easy handle exists.
struct Transfer {
    std::string url;
    std::string body;
    CURL* easy = nullptr;
    long refused_status = 0;  // a status outside 200–299, seen before the body
    bool too_large = false;
    size_t max_body = 0;
    char error[CURL_ERROR_SIZE] = {};
};

// Write callback of fetch_all. Returning fewer octets than were offered makes libcurl abort the
// transfer, so 0 means refusal here.
size_t receive(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // A refused status ends the transfer at its first octet: a slow error
    // page must not use up the attempt's time.
    if (status < 200 || status > 299) {
        t->refused_status = status;
        return 0;
    }
    size_t n = size * count;
    // Checked before appending, so the stored body never exceeds max_body; a body of exactly
    // max_body octets is accepted.
    if (t->body.size() + n > t->max_body) {
        t->too_large = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// Every transfer of a batch, removed from the multi handle and freed
// whichever way the batch ends.
struct Batch {
    CURLM* multi;
    std::vector<Transfer> transfers;
    // The handles are freed in the destructor's body, while the transfers they point into still
    // exist. The multi handle belongs to the client and stays.
    ~Batch() {
        for (auto& t : transfers) {
            if (!t.easy) continue;
            curl_multi_remove_handle(multi, t.easy);
            curl_easy_cleanup(t.easy);
        }
    }
};

// Nothing, or why the handle could not be set up as this client promises.
std::optional<std::string> configure(CURL* e, const std::string& url, const ClientOptions& options, char* error,
                                     curl_write_callback write, void* user) {
    // The chain ends at the first option libcurl rejects, and the request is then not started, so
    // no transfer runs without its HTTPS restriction or certificate checks. VERIFYHOST 2 requires
    // the certificate to match the host name. NOSIGNAL keeps libcurl from using signals for
    // time-outs, which matters in a program with several threads. A request time-out of 0 means no
    // limit to libcurl. The error buffer and `user` are kept as pointers and must outlive the
    // transfer.
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              // Other schemes are refused before any connection, also as a redirect target.
              curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str()) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())) ==
                  CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.request_timeout.count())) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEDATA, user) == CURLE_OK;
    // The two options work together: with a stall limit of 60, a transfer slower than 1 byte/s for
    // 60 seconds fails, however long the whole download may take.
    if (ok && options.stall_limit.count() > 0)
        ok = curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
             curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_limit.count())) == CURLE_OK;
    if (ok && options.ca_file) ok = curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file->c_str()) == CURLE_OK;
    if (!ok) return "the HTTP library lacks a required option";
    return std::nullopt;
}

// Binds a batch transfer to receive(), with the transfer itself as the callback's user pointer.
std::optional<std::string> configure(Transfer& t, const ClientOptions& options) {
    return configure(t.easy, t.url, options, t.error, receive, &t);
}

// One streamed transfer; the write callback's view of it.
struct Stream {
    CURL* easy = nullptr;
    const StreamHandlers* handlers = nullptr;
    bool started = false;    // on_start was called
    long refused_status = 0;
    bool stopped = false, cancelled = false;
    char error[CURL_ERROR_SIZE] = {};
};

// libcurl reports -1 when the length is unknown, which becomes nullopt; an announced length of 0
// stays 0.
std::optional<uint64_t> announced_length(CURL* easy) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return std::nullopt;
    return static_cast<uint64_t>(length);
}

// Write callback of stream_get. The first piece settles the status and calls on_start; after that
// each piece passes the cancel check before on_chunk sees it.
size_t stream_receive(char* data, size_t size, size_t count, void* user) {
    auto* s = static_cast<Stream*>(user);
    const StreamHandlers& h = *s->handlers;
    if (!s->started) {
        long status = 0;
        curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &status);
        // Refused before `started` is set, so on_start never runs for an error page and the caller
        // prepares nothing for it.
        if (status < 200 || status > 299) {
            s->refused_status = status;
            return 0;
        }
        // Set before the call, so on_start is not repeated even when it answers false.
        s->started = true;
        if (h.on_start && !h.on_start(announced_length(s->easy))) {
            s->stopped = true;
            return 0;
        }
    }
    // Asked here as well as in the polling loop, because one curl_multi_perform call can deliver
    // many pieces.
    if (h.cancelled && h.cancelled()) {
        s->cancelled = true;
        return 0;
    }
    size_t n = size * count;
    if (h.on_chunk && !h.on_chunk(std::string_view(data, n))) {
        s->stopped = true;
        return 0;
    }
    return n;
}

// The easy handle of a stream, in the client's transfer set until it ends.
struct StreamHandle {
    // Borrowed from the client, which must outlive this object. `added` keeps the destructor from
    // removing a handle that never joined the set.
    CURLM* multi;
    CURL* easy = nullptr;
    bool added = false;
    ~StreamHandle() {
        if (added) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
    }
};

// Turns a failed batch transfer into a sentence that starts with its address.
std::string failure_of(const Transfer& t, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    // Must come before the libcurl text: receive() aborted the transfer itself, so `code` only
    // says that writing failed.
    if (t.refused_status) return t.url + ": " + status_text(t.refused_status);
    // An error answer with an empty body never reaches receive(), so libcurl reports success and
    // only the status shows the refusal.
    if (code == CURLE_OK && (status < 200 || status > 299)) return t.url + ": " + status_text(status);
    if (t.too_large) return t.url + ": the response is larger than " + std::to_string(t.max_body) + " bytes";
    // The buffer holds the more detailed text; when libcurl left it empty, the general text for
    // the code serves.
    return t.url + ": " + (t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code)));
}

}  // namespace

// The header holds the handle as void* and so needs no curl include; the cast back happens here.
void Client::MultiDeleter::operator()(void* multi) const { curl_multi_cleanup(static_cast<CURLM*>(multi)); }

shell::Result<Client> make_client(ClientOptions options) {
    static std::once_flag once;
    static CURLcode global = CURLE_OK;
    // Global setup runs once per process, and concurrent first callers wait for it. Its result is
    // kept, so after a failure each later call returns the same error.
    std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK) return shell::fail(curl_easy_strerror(global));
    CURLM* multi = curl_multi_init();
    if (!multi) return shell::fail("the HTTP library could not start a transfer set");
    return Client(std::move(options), multi);
}

// Returns from any point without manual cleanup, since Batch releases whatever was started. An
// empty address list gives AllFetched with no bodies.
BatchResult fetch_all(Client& client, const std::vector<std::string>& urls, Clock::time_point deadline,
                      const std::atomic<bool>* cancel) {
    auto* multi = static_cast<CURLM*>(client.multi_.get());
    const ClientOptions& options = client.options_;
    BatchResult result;
    // Sized once and never grown, because libcurl holds pointers to the elements.
    Batch batch{multi, std::vector<Transfer>(urls.size())};
    for (size_t i = 0; i < urls.size(); ++i) {
        Transfer& t = batch.transfers[i];
        t.url = urls[i];
        t.max_body = options.max_body;
        t.easy = curl_easy_init();
        std::optional<std::string> problem;
        if (!t.easy) problem = "the HTTP library could not start a request";
        else if (!(problem = configure(t, options)) && curl_multi_add_handle(multi, t.easy) != CURLM_OK)
            problem = "the HTTP library could not start a request";
        if (problem) {
            // This handle is not in the multi set, so it is freed here and cleared, and Batch
            // skips it. Handles added earlier are left to Batch.
            if (t.easy) curl_easy_cleanup(t.easy);
            t.easy = nullptr;
            return {BatchResult::End::OneFailed, {}, t.url + ": " + *problem};
        }
    }

    size_t done = 0;
    while (done < urls.size()) {
        // One round: move all transfers forward, collect those that ended, then test the limits
        // and wait.
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            // Messages name only the easy handle, so the matching transfer is searched for.
            auto it = std::find_if(batch.transfers.begin(), batch.transfers.end(),
                                   [&](const Transfer& t) { return t.easy == message->easy_handle; });
            if (it == batch.transfers.end()) continue;
            long status = 0;
            curl_easy_getinfo(it->easy, CURLINFO_RESPONSE_CODE, &status);
            CURLcode code = message->data.result;
            // The status is tested as well as the code, since libcurl counts an HTTP error answer
            // as a successful transfer.
            if (code != CURLE_OK || status < 200 || status > 299)
                return {BatchResult::End::OneFailed, {}, failure_of(*it, code)};
            ++done;
        }
        // Tested before the deadline, so a batch whose last body has just arrived succeeds even if
        // time ran out in the same round.
        if (done == urls.size()) break;
        auto now = Clock::now();
        if (now >= deadline) return {BatchResult::End::DeadlinePassed, {}, {}};
        if (cancel && cancel->load()) return {BatchResult::End::Cancelled, {}, {}};
        // Rounded up and kept within 1 to 50 ms: 12.3 ms left waits up to 13, and 400 ms left
        // waits up to 50 so that `cancel` is looked at again. The lower bound avoids polling with
        // a zero wait.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        int wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 1, 50));
        curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
    result.end = BatchResult::End::AllFetched;
    // Taken in the order of the addresses, whatever order the transfers finished in.
    for (auto& t : batch.transfers) result.bodies.push_back(std::move(t.body));
    return result;
}

StreamResult stream_get(Client& client, const std::string& url, const StreamHandlers& handlers) {
    auto* multi = static_cast<CURLM*>(client.multi_.get());
    // Declared before the handle and so destroyed after it: libcurl's pointers to the stream and
    // its error buffer stay valid through cleanup.
    Stream stream;
    stream.handlers = &handlers;
    StreamHandle handle{multi, curl_easy_init()};
    stream.easy = handle.easy;
    if (!handle.easy) return {StreamResult::End::RequestFailed, 0, "the HTTP library could not start a request"};
    if (auto problem = configure(handle.easy, url, client.options_, stream.error, stream_receive, &stream))
        return {StreamResult::End::RequestFailed, 0, *problem};
    // Tool archives are large: bigger pieces mean fewer calls per megabyte.
    (void)curl_easy_setopt(handle.easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    if (curl_multi_add_handle(multi, handle.easy) != CURLM_OK)
        return {StreamResult::End::RequestFailed, 0, "the HTTP library could not start a request"};
    // From here on the destructor must also take the handle out of the set.
    handle.added = true;

    std::optional<CURLcode> code;
    while (!code) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle.easy) code = message->data.result;
        // A finished transfer leaves before the cancel check, so a request that comes after the
        // end does not discard the result.
        if (code) break;
        // Covers the time before the first octet and any pause between pieces, when the write
        // callback is not called. The status is reported as 0 here.
        if (handlers.cancelled && handlers.cancelled()) return {StreamResult::End::Cancelled, 0, {}};
        curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }

    long status = 0;
    curl_easy_getinfo(handle.easy, CURLINFO_RESPONSE_CODE, &status);
    // The callback's own reasons come first, because in each of these cases libcurl reports no
    // more than a write error.
    if (stream.cancelled) return {StreamResult::End::Cancelled, status, {}};
    if (stream.stopped) return {StreamResult::End::Stopped, status, {}};
    if (stream.refused_status) return {StreamResult::End::Refused, stream.refused_status, {}};
    if (*code == CURLE_OK) {
        // Catches a refusal without a body, which the write callback could not see.
        if (status < 200 || status > 299) return {StreamResult::End::Refused, status, {}};
        // An empty body never reached the write callback.
        if (!stream.started && handlers.on_start && !handlers.on_start(announced_length(handle.easy)))
            return {StreamResult::End::Stopped, status, {}};
        return {StreamResult::End::Finished, status, {}};
    }
    std::string error = stream.error[0] ? std::string(stream.error) : std::string(curl_easy_strerror(*code));
    // `started` tells a body that broke off from a request that never got as far as a 2xx body,
    // such as a failed connection.
    return {stream.started ? StreamResult::End::TransferFailed : StreamResult::End::RequestFailed, status, error};
}

std::string_view reason_phrase(long status) {
    struct Row {
        long code;
        const char* phrase;
    };
    // The registered phrases (RFC 9110 and the status-code registry).
    static constexpr Row kPhrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // A plain search through the table; a code without a row, such as 306, gives an empty view.
    // The views point at string literals and stay valid.
    for (const auto& row : kPhrases)
        if (row.code == status) return row.phrase;
    return {};
}

std::string status_text(long status) {
    std::string text = "HTTP " + std::to_string(status);
    // The space is added only together with a phrase, so an unlisted code leaves no trailing
    // blank.
    if (auto phrase = reason_phrase(status); !phrase.empty()) text += " " + std::string(phrase);
    return text;
}

}  // namespace tool_install::http
