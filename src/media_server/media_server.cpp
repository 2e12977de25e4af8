#include "media_server/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "media_server/request.h"
#include "shell/asset_scheme.h"
#include "shell/http_range.h"

namespace media_server {
namespace {

constexpr size_t kTokenBytes = 16;
constexpr size_t kTokenHex = kTokenBytes * 2;
constexpr size_t kSlice = 256 * 1024;  // one read and one write; the file is never whole in memory
constexpr size_t kHeadLimit = 16 * 1024;
constexpr guint kTimeoutSeconds = 20;  // a silent client frees its thread
constexpr int kMaxConnections = 16;

using Headers = std::vector<std::pair<std::string, std::string>>;

// One file admitted for one label. Two labels that admit the same file get separate entries and
// tokens, so dropping one leaves the other working.
struct Entry {
    std::string token;  // kTokenHex lower-case hex digits
    std::string label;
    std::string path;  // where the admitted path led at admission
    // Device and inode together identify the file itself: another file renamed onto the same path
    // has a different inode and is answered with 404.
    dev_t device = 0;
    ino_t inode = 0;
    // Counts the admissions that share this entry. Admitting the same file twice under one label
    // gives 2, and the address lives until the second release.
    unsigned uses = 1;
};

// One listening period: a thread runs the service on its own context.
struct Period {
    // Context and loop are released by the service thread at its end. The mutex and flag below
    // live as long as the last shared_ptr, held by that thread or by a waiting stop.
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::mutex mutex;
    std::condition_variable closed_signal;
    bool closed = false;  // the listening socket is closed
};

struct State {
    std::mutex mutex;  // entries, page origin, host; connection threads take it alone
    std::vector<Entry> entries;
    std::string page_origin;
    std::string host;  // "127.0.0.1:PORT", the one Host header accepted

    std::mutex life;  // reserve, start, stop; taken before `mutex`, never after
    int reserved_fd = -1;
    // Zero means that nothing is reserved yet; once set, it does not change.
    uint16_t port = 0;
    std::string origin;
    std::shared_ptr<Period> period;
};

State& state() {
    // Allocated and not freed, because detached threads may still use it while static objects are
    // being destroyed at exit.
    static auto* s = new State();
    return *s;
}

// ---- sockets -------------------------------------------------------------------

// SO_REUSEPORT lets each period's listening socket share the port that the
// reserved, never listening socket keeps for the program's life; only
// sockets of this user may join it.
int loopback_socket(uint16_t port) {
    // Gives a bound socket that does not listen yet, owned by the caller, or -1. Port 0 lets the
    // kernel choose a free port.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // The option must be set before bind; without it, binding a second socket to the reserved port
    // would fail.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string new_token() {
    unsigned char bytes[kTokenBytes];
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until all 16 are filled.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::abort();  // no kernel randomness: nothing safe to hand out
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High half first, with leading zeros kept: byte 0x0a becomes "0a", so 16 bytes make
        // exactly 32 digits.
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Every entry is compared, each in constant time, so an answer's timing
// tells nothing about how much of a guess was right.
std::optional<Entry> entry_for_token(std::string_view candidate) {
    // The length must be checked first, since the comparison below reads 32 bytes from the
    // candidate whatever its size. The result is a copy, so it stays usable after the lock is gone
    // and the entry erased.
    if (candidate.size() != kTokenHex) return std::nullopt;
    std::lock_guard lock(state().mutex);
    std::optional<Entry> found;
    for (const auto& entry : state().entries)
        if (CRYPTO_memcmp(entry.token.data(), candidate.data(), kTokenHex) == 0) found = entry;
    return found;
}

bool token_live(const std::string& token) {
    // The token passed in was copied from the table after a match, so a plain comparison is enough
    // here.
    std::lock_guard lock(state().mutex);
    return std::any_of(state().entries.begin(), state().entries.end(), [&](const Entry& e) { return e.token == token; });
}

// ---- answers -------------------------------------------------------------------

bool write_all(GOutputStream* out, const void* data, size_t size) {
    return g_output_stream_write_all(out, data, size, nullptr, nullptr, nullptr);
}

// Builds the complete head, including the blank line that ends it. "Connection: close" matches
// on_connection, which answers one request and then closes.
std::string status_head(int status, const char* reason, const Headers& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head +=
        "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
        "Content-Security-Policy: default-src 'none'; sandbox\r\nConnection: close\r\n\r\n";
    return head;
}

void refuse(GOutputStream* out, int status, const char* reason, Headers headers = {}) {
    headers.emplace_back("Content-Type", "text/plain");
    headers.emplace_back("Content-Length", "0");
    auto head = status_head(status, reason, headers);
    write_all(out, head.data(), head.size());
}

// Bytes for a media element or the page's fetch only: never a document,
// a frame, a script or a style sheet.
bool refused_destination(const Request& request) {
    auto dest = request.header("sec-fetch-dest");
    // A client that does not send this header is let through; it still needs a live token.
    if (!dest) return false;
    static constexpr std::string_view kRefused[] = {"document", "iframe",       "frame",         "embed",
                                                    "object",   "script",       "worker",        "sharedworker",
                                                    "style",    "serviceworker", "audioworklet", "paintworklet"};
    return std::find(std::begin(kRefused), std::end(kRefused), *dest) != std::end(kRefused);
}

// Checks run from cheap to costly: host, method, target, token, then the file. An unknown token
// and a vanished or replaced file get the same 404, so the answer does not tell them apart.
void answer(GOutputStream* out, const Request& request, const std::string& host) {
    if (request.count("host") != 1 || *request.header("host") != host) return refuse(out, 421, "Misdirected Request");
    if (request.method != "GET" && request.method != "HEAD")
        return refuse(out, 405, "Method Not Allowed", {{"Allow", "GET, HEAD"}});
    // The target is "/" plus 32 digits, 33 characters in all, so an added query string already
    // fails on length.
    if (request.target.size() != kTokenHex + 1 || request.target[0] != '/' || refused_destination(request) ||
        request.count("range") > 1)
        return refuse(out, 404, "Not Found");
    auto entry = entry_for_token(std::string_view(request.target).substr(1));
    if (!entry) return refuse(out, 404, "Not Found");

    // Never waits on a pipe, never follows a link planted since admission,
    // and serves only the very file that was admitted.
    int fd = ::open(entry->path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return refuse(out, 404, "Not Found");
    struct stat info {};
    // Checks the opened descriptor rather than the path, so the file that is compared is the one
    // the reads below use, even if the path is replaced meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != entry->device || info.st_ino != entry->inode) {
        ::close(fd);
        return refuse(out, 404, "Not Found");
    }
    // Taken once: the range and Content-Length rest on this size, and bytes appended later are not
    // sent.
    const uint64_t size = static_cast<uint64_t>(info.st_size);

    Headers headers;
    headers.emplace_back("Accept-Ranges", "bytes");
    {
        std::lock_guard lock(state().mutex);
        auto from = request.header("origin");
        if (from && !state().page_origin.empty() && *from == state().page_origin) {
            headers.emplace_back("Access-Control-Allow-Origin", state().page_origin);
            headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
        }
    }
    // Sent even when the origin did not match, because the headers above depend on it and a cache
    // must not reuse one answer for another origin.
    headers.emplace_back("Vary", "Origin");
    auto range_text = request.header("range");
    // One span per answer: a list of ranges would need a multipart body.
    auto decision = range_text && range_text->find(',') != std::string::npos
                        ? shell::http_range::RangeAnswer{shell::http_range::RangeKind::Unsatisfiable}
                        : shell::http_range::resolve(range_text.value_or(""), size);
    if (decision.kind == shell::http_range::RangeKind::Unsatisfiable) {
        ::close(fd);
        headers.emplace_back("Content-Range", shell::http_range::content_range(decision, size));
        return refuse(out, 416, "Range Not Satisfiable", headers);
    }
    uint64_t first = 0, length = size;
    int status = 200;
    const char* reason = "OK";
    if (decision.kind == shell::http_range::RangeKind::Partial) {
        first = decision.first;
        length = decision.length();
        status = 206;
        reason = "Partial Content";
        headers.emplace_back("Content-Range", shell::http_range::content_range(decision, size));
    }
    headers.emplace_back("Content-Type", shell::asset_scheme::content_type(entry->path));
    headers.emplace_back("Content-Length", std::to_string(length));
    auto head = status_head(status, reason, headers);
    // HEAD gets the same head as GET, with the length of the body it would have had, and stops
    // here.
    if (!write_all(out, head.data(), head.size()) || request.method == "HEAD") {
        ::close(fd);
        return;
    }
    // Sized to the smaller of the answer and 256 KiB, and at least 1 byte. A 600 KiB answer is
    // normally read as 256, 256 and 88 KiB.
    std::vector<char> slice(static_cast<size_t>(std::min<uint64_t>(kSlice, std::max<uint64_t>(length, 1))));
    uint64_t at = first, left = length;
    // A dropped token ends its answers at the next slice.
    while (left > 0 && token_live(entry->token)) {
        ssize_t got = pread(fd, slice.data(), static_cast<size_t>(std::min<uint64_t>(slice.size(), left)), static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // a file that shrank: a short body, never made-up bytes
        if (!write_all(out, slice.data(), static_cast<size_t>(got))) break;
        at += static_cast<uint64_t>(got);
        left -= static_cast<uint64_t>(got);
    }
    ::close(fd);
}

// Runs on a thread of the service's pool, so blocking reads and writes hold up only this client.
// TRUE tells the service that the connection has been handled.
gboolean on_connection(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer) {
    g_socket_set_timeout(g_socket_connection_get_socket(connection), kTimeoutSeconds);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    std::string head;
    char buffer[4096];
    size_t end = std::string::npos;
    // Searches the whole head again after each read, so an end mark split between two reads is
    // still found.
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        // Tested before each read, so the head can grow to 16 KiB plus one 4 KiB buffer, 20,480
        // bytes, before it is refused.
        if (head.size() > kHeadLimit) {
            refuse(out, 431, "Request Header Fields Too Large");
            return TRUE;
        }
        gssize got = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
        // Zero means that the client closed its side, a negative value an error or the timeout;
        // neither gets an answer.
        if (got <= 0) return TRUE;
        head.append(buffer, static_cast<size_t>(got));
    }
    auto request = parse_request(std::string_view(head).substr(0, end + 4));
    std::string host;
    {
        // Copied in a short scope because answer() takes the same mutex again, and a std::mutex
        // locked twice by one thread would deadlock.
        std::lock_guard lock(state().mutex);
        host = state().host;
    }
    if (!request) refuse(out, 400, "Bad Request");
    else answer(out, *request, host);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
}

// ---- life ------------------------------------------------------------------------

std::string reserve_locked() {
    State& s = state();
    // Later calls return the first result; a failed attempt leaves the port at 0, so the next call
    // tries again.
    if (s.port != 0) return s.origin;
    int fd = loopback_socket(0);
    if (fd < 0) return "";
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        ::close(fd);
        return "";
    }
    s.reserved_fd = fd;
    s.port = ntohs(bound.sin_port);
    s.origin = "http://127.0.0.1:" + std::to_string(s.port);
    // Connection threads read the host under this mutex. Callers hold `life` but must not hold
    // `mutex` when they come here.
    std::lock_guard lock(s.mutex);
    s.host = "127.0.0.1:" + std::to_string(s.port);
    return s.origin;
}

// [life held]
bool start_locked() {
    State& s = state();
    if (s.period) return true;
    int fd = loopback_socket(s.port);
    if (fd < 0 || listen(fd, 64) != 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    // On success the GSocket owns the descriptor; on failure it is still ours to close.
    GSocket* socket = g_socket_new_from_fd(fd, nullptr);
    if (!socket) {
        ::close(fd);
        return false;
    }
    auto period = std::make_shared<Period>();
    period->context = g_main_context_new();
    period->loop = g_main_loop_new(period->context, FALSE);
    // Shared rather than on the stack, because the detached thread may still be notifying after
    // this function has returned.
    auto started = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto outcome = std::make_shared<int>(0);  // 0 waiting, 1 listening, 2 failed
    // The service accepts on the context of the thread that starts it, so it
    // gets a thread and a context of its own, whatever the caller's loop does.
    std::thread([period, socket, started, outcome] {
        // Must come before the service starts, or its accept sources would attach to the default
        // context, which this thread does not run.
        g_main_context_push_thread_default(period->context);
        GSocketService* service = g_threaded_socket_service_new(kMaxConnections);
        g_signal_connect(service, "run", G_CALLBACK(on_connection), nullptr);
        bool added = g_socket_listener_add_socket(G_SOCKET_LISTENER(service), socket, nullptr, nullptr);
        g_object_unref(socket);
        if (added) g_socket_service_start(service);
        {
            std::lock_guard lock(started->first);
            *outcome = added ? 1 : 2;
        }
        started->second.notify_all();
        if (added) g_main_loop_run(period->loop);
        g_socket_service_stop(service);
        g_socket_listener_close(G_SOCKET_LISTENER(service));
        {
            // Marked closed before the wait for answers in flight, so stop_locked waits for the
            // socket and not for a slow client.
            std::lock_guard lock(period->mutex);
            period->closed = true;
        }
        period->closed_signal.notify_all();
        // Waits for the answers in flight; each ends at its next slice once
        // its token is gone, or at its client's timeout.
        g_object_unref(service);
        g_main_context_pop_thread_default(period->context);
        g_main_loop_unref(period->loop);
        g_main_context_unref(period->context);
    }).detach();
    std::unique_lock lock(started->first);
    started->second.wait(lock, [&] { return *outcome != 0; });
    // The period stays unset after a failure, so the next admission starts afresh.
    if (*outcome != 1) return false;
    s.period = std::move(period);
    return true;
}

// [life held] Returns once the listening socket is closed, so the next
// period never shares the port with a socket nobody accepts on.
void stop_locked() {
    State& s = state();
    if (!s.period) return;
    // Moving it out leaves the state without a period, so the next start makes a new one.
    auto period = std::move(s.period);
    // Quitting is queued on the service's context instead of called directly: a quit that came
    // before g_main_loop_run would be lost, while a queued one waits for the loop.
    g_main_context_invoke(
        period->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        period->loop);
    std::unique_lock lock(period->mutex);
    period->closed_signal.wait(lock, [&] { return period->closed; });
}

}  // namespace

std::string reserve() {
    std::lock_guard life(state().life);
    return reserve_locked();
}

std::string origin() {
    std::lock_guard life(state().life);
    return state().origin;
}

void set_page_origin(const std::string& origin) {
    std::lock_guard lock(state().mutex);
    state().page_origin = origin;
}

shell::Result<std::string> admit(const std::string& label, const std::string& path) {
    // Links are resolved now, so the later O_NOFOLLOW opens fail only if the last component has
    // become a link since.
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return shell::fail("The media file is no longer available");
    std::string resolved = real;
    free(real);
    int fd = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    bool regular = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (fd >= 0) ::close(fd);
    if (!regular) return shell::fail("The media file is no longer available");

    State& s = state();
    // Held until the entry is stored; otherwise a release on another thread could find the table
    // empty and stop the listener just started.
    std::lock_guard life(s.life);
    if (reserve_locked().empty() || !start_locked()) return shell::fail("The media server could not start");
    std::lock_guard lock(s.mutex);
    for (auto& entry : s.entries) {
        // A file replaced at the same path has another inode and gets a new token; the old address
        // does not switch to it.
        if (entry.label == label && entry.path == resolved && entry.device == info.st_dev && entry.inode == info.st_ino) {
            ++entry.uses;
            return s.origin + "/" + entry.token;
        }
    }
    Entry entry;
    entry.token = new_token();
    entry.label = label;
    entry.path = resolved;
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    s.entries.push_back(entry);
    return s.origin + "/" + entry.token;
}

// Gives back one use of an address and returns whether that label held it. The address must match
// in full what admit returned.
bool release(const std::string& label, const std::string& address) {
    State& s = state();
    std::lock_guard life(s.life);
    bool found = false, empty = false;
    {
        std::lock_guard lock(s.mutex);
        const std::string prefix = s.origin + "/";
        // With port 40000 the prefix has 23 characters, so only an address of 55 passes, and the
        // substr below yields exactly 32.
        if (s.origin.empty() || address.size() != prefix.size() + kTokenHex || address.compare(0, prefix.size(), prefix) != 0)
            return false;
        const std::string token = address.substr(prefix.size());
        for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
            if (it->label != label || it->token != token) continue;
            found = true;
            // Erasing invalidates the iterator, so the loop must end right after it.
            if (--it->uses == 0) s.entries.erase(it);
            break;
        }
        empty = s.entries.empty();
    }
    // Still true after the inner lock is gone, since entries are added only under `life`.
    if (empty) stop_locked();
    return found;
}

void drop_window(const std::string& label) {
    State& s = state();
    std::lock_guard life(s.life);
    bool empty = false;
    {
        std::lock_guard lock(s.mutex);
        // Removes the label's entries whatever their use counts, so a closed window need not
        // release each address.
        std::erase_if(s.entries, [&](const Entry& e) { return e.label == label; });
        empty = s.entries.empty();
    }
    if (empty) stop_locked();
}

bool running() {
    std::lock_guard life(state().life);
    return state().period != nullptr;
}

size_t token_count() {
    std::lock_guard lock(state().mutex);
    return state().entries.size();
}

// Clears entries and page origin and stops the listener, but keeps the reserved port and origin
// for the next test.
void reset_for_tests() {
    State& s = state();
    std::lock_guard life(s.life);
    {
        std::lock_guard lock(s.mutex);
        s.entries.clear();
        s.page_origin.clear();
    }
    stop_locked();
}

}  // namespace media_server
