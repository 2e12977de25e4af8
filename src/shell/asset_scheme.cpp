#include "shell/asset_scheme.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "shell/http_range.h"
#include "shell/fs_scope.h"

// ---- a stream over one span of an open file ---------------------------------
//
// pread() at its own offset, so the span is seeked and limited by
// construction and the descriptor checked at open is the one read from.
// The web view pulls 8 KiB at a time; a thread-pool hop for each pull made a
// 15 MB fetch take half a second, so asynchronous reads fill a block of
// kAheadBytes on the pool and the pulls after it are served from that block
// on the calling thread. Disk reads still never run on the main thread, and
// read ahead at most one block past what was pulled, never past the span.

extern "C" {
struct MorvaneAssetStream {
    GInputStream parent;
    int fd;
    guint64 offset;     // next byte of the file to read from disk
    guint64 remaining;  // bytes of the span not yet read from disk
    guint8* ahead;      // read from disk, not yet handed out: ahead[ahead_at, ahead_end)
    gsize ahead_at;
    gsize ahead_end;
};
struct MorvaneAssetStreamClass {
    GInputStreamClass parent_class;
};
}

G_DEFINE_TYPE(MorvaneAssetStream, morvane_asset_stream, G_TYPE_INPUT_STREAM)

namespace {
std::atomic<uint64_t> g_requests{0};
std::atomic<uint64_t> g_bytes_asked{0};
std::atomic<uint64_t> g_bytes_read{0};

constexpr gsize kAheadBytes = gsize{512} << 10;

// Up to `count` bytes from disk; 0 at the span's end.
gssize read_from_disk(MorvaneAssetStream* self, void* buffer, gsize count, GError** error) {
    gsize wanted = std::min<guint64>(count, self->remaining);
    if (wanted == 0) return 0;
    while (true) {
        ssize_t got = pread(self->fd, buffer, wanted, static_cast<off_t>(self->offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int code = errno;
            g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "%s", g_strerror(code));
            return -1;
        }
        // A file that shrank ends the span early; the length was promised,
        // so the web view sees a short body rather than made-up bytes.
        if (got == 0) self->remaining = 0;
        self->offset += static_cast<guint64>(got);
        self->remaining -= std::min<guint64>(self->remaining, static_cast<guint64>(got));
        return got;
    }
}

// Hands out what the block holds; 0 when it is empty.
gsize take_ahead(MorvaneAssetStream* self, void* buffer, gsize count) {
    gsize n = std::min(count, self->ahead_end - self->ahead_at);
    if (n == 0) return 0;
    std::memcpy(buffer, self->ahead + self->ahead_at, n);
    self->ahead_at += n;
    return n;
}

struct PendingRead {
    void* buffer;
    gsize count;
};

// On the pool: refills the block, then hands out the first part of it.
void fill_ahead(GTask* task, gpointer source, gpointer data, GCancellable* cancellable) {
    auto* self = reinterpret_cast<MorvaneAssetStream*>(source);
    auto* pending = static_cast<PendingRead*>(data);
    GError* error = nullptr;
    if (g_cancellable_set_error_if_cancelled(cancellable, &error)) return g_task_return_error(task, error);
    if (!self->ahead) self->ahead = static_cast<guint8*>(g_malloc(kAheadBytes));
    gssize got = read_from_disk(self, self->ahead, kAheadBytes, &error);
    if (got < 0) return g_task_return_error(task, error);
    self->ahead_at = 0;
    self->ahead_end = static_cast<gsize>(got);
    gsize handed = take_ahead(self, pending->buffer, pending->count);
    g_bytes_read += handed;
    g_task_return_int(task, static_cast<gssize>(handed));
}

void free_ahead(MorvaneAssetStream* self) {
    g_free(self->ahead);
    self->ahead = nullptr;
    self->ahead_at = self->ahead_end = 0;
}
}  // namespace

static gssize morvane_asset_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                                        GError** error) {
    auto* self = reinterpret_cast<MorvaneAssetStream*>(stream);
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    gssize got = static_cast<gssize>(take_ahead(self, buffer, count));
    if (got == 0) got = read_from_disk(self, buffer, count, error);
    if (got > 0) g_bytes_read += static_cast<uint64_t>(got);
    return got;
}

static void morvane_asset_stream_read_async(GInputStream* stream, void* buffer, gsize count, int priority,
                                            GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    auto* self = reinterpret_cast<MorvaneAssetStream*>(stream);
    g_autoptr(GTask) task = g_task_new(stream, cancellable, callback, data);
    g_task_set_priority(task, priority);
    GError* error = nullptr;
    if (g_cancellable_set_error_if_cancelled(cancellable, &error)) return g_task_return_error(task, error);
    if (gsize handed = take_ahead(self, buffer, count); handed > 0 || count == 0 || self->remaining == 0) {
        g_bytes_read += handed;
        return g_task_return_int(task, static_cast<gssize>(handed));
    }
    auto* pending = g_new(PendingRead, 1);
    *pending = {buffer, count};
    g_task_set_task_data(task, pending, g_free);
    g_task_run_in_thread(task, fill_ahead);
}

static gssize morvane_asset_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
}

static gboolean morvane_asset_stream_close(GInputStream* stream, GCancellable*, GError**) {
    auto* self = reinterpret_cast<MorvaneAssetStream*>(stream);
    if (self->fd >= 0) close(self->fd);
    self->fd = -1;
    free_ahead(self);
    return TRUE;
}

static void morvane_asset_stream_finalize(GObject* object) {
    auto* self = reinterpret_cast<MorvaneAssetStream*>(object);
    if (self->fd >= 0) close(self->fd);
    self->fd = -1;
    free_ahead(self);
    G_OBJECT_CLASS(morvane_asset_stream_parent_class)->finalize(object);
}

static void morvane_asset_stream_class_init(MorvaneAssetStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = morvane_asset_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = morvane_asset_stream_read;
    G_INPUT_STREAM_CLASS(klass)->read_async = morvane_asset_stream_read_async;
    G_INPUT_STREAM_CLASS(klass)->read_finish = morvane_asset_stream_read_finish;
    G_INPUT_STREAM_CLASS(klass)->close_fn = morvane_asset_stream_close;
}

static void morvane_asset_stream_init(MorvaneAssetStream* self) {
    self->fd = -1;
    self->offset = 0;
    self->remaining = 0;
    self->ahead = nullptr;
    self->ahead_at = self->ahead_end = 0;
}

namespace shell::asset_scheme {

GInputStream* span_stream(int fd, uint64_t offset, uint64_t length) {
    auto* stream = static_cast<MorvaneAssetStream*>(g_object_new(morvane_asset_stream_get_type(), nullptr));
    stream->fd = fd;
    stream->offset = offset;
    stream->remaining = length;
    return G_INPUT_STREAM(stream);
}

namespace {

// ---- the scope ---------------------------------------------------------------

struct Scope {
    std::mutex mutex;
    std::set<std::string> files;
    std::set<std::string> folders;  // with everything below
};

Scope& scope() {
    static auto* s = new Scope();
    return *s;
}

bool under(const std::string& path, const std::string& dir) {
    if (dir == "/") return path.size() > 1;
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

bool scope_has(const std::string& path) {
    std::lock_guard lock(scope().mutex);
    if (scope().files.count(path)) return true;
    for (const auto& dir : scope().folders)
        if (under(path, dir)) return true;
    return false;
}

std::optional<std::string> real_path(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string out = real;
    free(real);
    return out;
}

// Where an open descriptor really leads, whatever links led there.
std::optional<std::string> opened_path(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink(link.c_str(), buffer, PATH_MAX);
    if (n <= 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// ---- answers -----------------------------------------------------------------

std::string g_page_origin;  // set once at registration, read on the main thread

// Every answer may be read by the program's pages, and by nobody else.
SoupMessageHeaders* base_headers() {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", g_page_origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Expose-Headers",
                                "Content-Range, Content-Length, Accept-Ranges, X-Content-Type-Options");
    soup_message_headers_append(headers, "Vary", "Origin");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Should the engine ever treat an answer as a document or a worker,
    // it may run nothing and load nothing.
    soup_message_headers_append(headers, "Content-Security-Policy", "default-src 'none'; sandbox");
    return headers;
}

void finish(WebKitURISchemeRequest* request, int status, const char* reason, GInputStream* body, gint64 length,
            SoupMessageHeaders* headers, const std::string& type) {
    g_autoptr(GInputStream) empty = nullptr;
    if (!body) {
        empty = g_memory_input_stream_new();
        body = empty;
        if (length < 0) length = 0;
    }
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(body, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Setting headers replaces the content type, so it goes among them too.
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
}

void finish_status(WebKitURISchemeRequest* request, int status, const char* reason) {
    finish(request, status, reason, nullptr, 0, base_headers(), "text/plain");
}

bool refused_destination(SoupMessageHeaders* headers) {
    if (!headers) return false;
    const char* dest = soup_message_headers_get_one(headers, "Sec-Fetch-Dest");
    if (!dest) return false;
    std::string_view d = dest;
    return d == "script" || d == "worker" || d == "sharedworker" || d == "serviceworker" || d == "audioworklet" ||
           d == "paintworklet" || d == "document" || d == "iframe" || d == "frame" || d == "embed" || d == "object";
}

// Whether an SVG declares entities before its root element: the engine's
// parser expands them without bound (a few hundred bytes of nested ones fill
// gigabytes), so such a document never reaches it. A prolog longer than the
// look-ahead counts as declaring them.
bool declares_entities(int fd) {
    constexpr size_t kLookAhead = 64 * 1024;
    std::string head(kLookAhead, '\0');
    ssize_t got = pread(fd, head.data(), head.size(), 0);
    if (got < 0) return true;
    head.resize(static_cast<size_t>(got));
    size_t at = 0;
    while ((at = head.find('<', at)) != std::string::npos) {
        if (at + 1 >= head.size()) return true;
        char next = head[at + 1];
        if (next != '?' && next != '!') return head.substr(0, at).find("<!ENTITY") != std::string::npos;
        ++at;
    }
    return head.find("<!ENTITY") != std::string::npos || static_cast<size_t>(got) == kLookAhead;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::string verb = method ? method : "GET";
    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);

    if (verb == "OPTIONS") {  // a preflight for a ranged fetch
        SoupMessageHeaders* headers = base_headers();
        soup_message_headers_append(headers, "Access-Control-Allow-Methods", "GET, HEAD");
        soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Range");
        finish(request, 204, "No Content", nullptr, 0, headers, "text/plain");
        return;
    }
    if (verb != "GET" && verb != "HEAD") {
        SoupMessageHeaders* headers = base_headers();
        soup_message_headers_append(headers, "Allow", "GET, HEAD");
        finish(request, 405, "Method Not Allowed", nullptr, 0, headers, "text/plain");
        return;
    }
    auto named = path_of(webkit_uri_scheme_request_get_uri(request));
    if (!named || refused_destination(asked) || !admits(*named)) {
        finish_status(request, 404, "Not Found");
        return;
    }
    // Opening never waits on a named pipe planted under an admitted name,
    // and only a regular file that lands where the scope admits is served.
    int fd = open(named->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        finish_status(request, 404, "Not Found");
        return;
    }
    struct stat info {};
    auto lands = opened_path(fd);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !lands || !admits(*lands)) {
        close(fd);
        finish_status(request, 404, "Not Found");
        return;
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const char* range_text = asked ? soup_message_headers_get_one(asked, "Range") : nullptr;
    const auto decision = http_range::resolve(range_text ? range_text : "", size);

    SoupMessageHeaders* headers = base_headers();
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    const std::string type = content_type(*named);
    if (type == "image/svg+xml" && declares_entities(fd)) {
        close(fd);
        finish_status(request, 404, "Not Found");
        return;
    }
    ++g_requests;

    if (decision.kind == http_range::RangeKind::Unsatisfiable) {
        close(fd);
        soup_message_headers_append(headers, "Content-Range", http_range::content_range(decision, size).c_str());
        finish(request, 416, "Range Not Satisfiable", nullptr, 0, headers, "text/plain");
        return;
    }
    uint64_t first = 0, length = size;
    int status = 200;
    const char* reason = "OK";
    if (decision.kind == http_range::RangeKind::Partial) {
        first = decision.first;
        length = decision.length();
        status = 206;
        reason = "Partial Content";
        soup_message_headers_append(headers, "Content-Range", http_range::content_range(decision, size).c_str());
    }
    std::string length_text = std::to_string(length);
    soup_message_headers_append(headers, "Content-Length", length_text.c_str());
    if (verb == "HEAD") {
        close(fd);
        finish(request, status, reason, nullptr, 0, headers, type);
        return;
    }
    g_bytes_asked += length;
    g_autoptr(GInputStream) body = span_stream(fd, first, length);
    finish(request, status, reason, body, static_cast<gint64>(length), headers, type);
}

struct TypeRow {
    const char* extension;
    const char* type;
};

// Only what an image, a media element or the PDF reader shows.
constexpr TypeRow kTypes[] = {
    {"png", "image/png"},        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},     {"jfif", "image/jpeg"},
    {"gif", "image/gif"},        {"webp", "image/webp"},     {"avif", "image/avif"},     {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},     {"tif", "image/tiff"},      {"tiff", "image/tiff"},     {"svg", "image/svg+xml"},
    {"heic", "image/heic"},      {"heif", "image/heif"},     {"mp4", "video/mp4"},       {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},  {"webm", "video/webm"},     {"mkv", "video/x-matroska"}, {"ogv", "video/ogg"},
    {"avi", "video/x-msvideo"},  {"mpg", "video/mpeg"},      {"mpeg", "video/mpeg"},     {"ts", "video/mp2t"},
    {"mts", "video/mp2t"},       {"m2ts", "video/mp2t"},     {"3gp", "video/3gpp"},      {"flv", "video/x-flv"},
    {"wmv", "video/x-ms-wmv"},   {"mp3", "audio/mpeg"},      {"m4a", "audio/mp4"},       {"aac", "audio/aac"},
    {"wav", "audio/wav"},        {"flac", "audio/flac"},     {"ogg", "audio/ogg"},       {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},       {"weba", "audio/webm"},     {"aif", "audio/aiff"},      {"aiff", "audio/aiff"},
    {"wma", "audio/x-ms-wma"},   {"pdf", "application/pdf"},
};

}  // namespace

std::string address(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "asset://localhost";
    for (unsigned char c : path) {
        if (is_unreserved(c) || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> path_of(const std::string& uri) {
    g_autoptr(GUri) parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!parsed || g_strcmp0(g_uri_get_scheme(parsed), kScheme) != 0 || g_strcmp0(g_uri_get_host(parsed), "localhost") != 0)
        return std::nullopt;
    const char* encoded = g_uri_get_path(parsed);
    g_autofree char* path = g_uri_unescape_string(encoded, nullptr);  // NULL for an encoded NUL
    if (!path || path[0] != '/') return std::nullopt;
    return std::string(path);
}

Status allow_file(const std::string& path) {
    auto clean = fs_scope::normalize(path);
    if (!clean) return fail("invalid asset scope path: " + path);
    auto real = real_path(*clean);
    std::lock_guard lock(scope().mutex);
    scope().files.insert(*clean);
    if (real) scope().files.insert(*real);
    return ok();
}

void allow_directory(const std::string& path) {
    auto clean = fs_scope::normalize(path);
    if (!clean) return;
    auto real = real_path(*clean);
    std::lock_guard lock(scope().mutex);
    scope().folders.insert(*clean);
    if (real) scope().folders.insert(*real);
}

bool admits(const std::string& path) {
    auto clean = fs_scope::normalize(path);
    return clean && *clean == path && scope_has(*clean);
}

std::string content_type(const std::string& path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "application/octet-stream";
    std::string extension = path.substr(dot + 1);
    for (auto& c : extension) c = static_cast<char>(g_ascii_tolower(c));
    for (const auto& row : kTypes)
        if (extension == row.extension) return row.type;
    return "application/octet-stream";
}

void register_scheme(WebKitWebContext* context, const std::string& page_origin) {
    g_page_origin = page_origin;
    webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

Counters counters() { return {g_requests.load(), g_bytes_asked.load(), g_bytes_read.load()}; }

void reset_for_tests() {
    std::lock_guard lock(scope().mutex);
    scope().files.clear();
    scope().folders.clear();
}

}  // namespace shell::asset_scheme
