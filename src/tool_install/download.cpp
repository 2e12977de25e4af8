/*
 * Streams each address's body through stream_get into an Attempt, which writes and hashes it, and
 * stops at the first body whose digest matches the catalogue. Each address gets its own Attempt,
 * opened only once a 2xx answer arrives. Refusals, transfer errors and wrong digests are collected
 * and lead to the next address, while cancellation, an oversized body or a local write error ends
 * the whole download. After a complete body the order is fixed: written(), then verified(), then
 * close_file().
 */
#include "tool_install/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "disk_writer/disk_writer.h"
#include "tool_install/catalogue.h"
#include "tool_install/http_client.h"

namespace tool_install {
namespace {

using disk_writer::DiskWriter;
using disk_writer::write_all;

using Clock = std::chrono::steady_clock;

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string write_failure(int error) { return "Couldn't write the download: " + std::string(std::strerror(error)); }

// One address's body on its way to the disk.
class Attempt {
public:
    // The addition saturates, so a huge catalogue size cannot wrap to a tiny limit. A size of 1000
    // gives 2024: a body of 2024 octets passes, one of 2025 stops.
    explicit Attempt(const DownloadRequest& request) : request_(request) {
        const uint64_t size = request.asset.size;
        limit_ = size > std::numeric_limits<uint64_t>::max() - 1024 ? std::numeric_limits<uint64_t>::max() : size + 1024;
    }
    // The writer goes first because it uses both the descriptor and the digest context. A close
    // error found here reaches nobody, which is why success calls close_file() itself.
    ~Attempt() {
        writer_.reset();
        close_file();
    }

    bool start() {
        fd_ = ::open(request_.partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) return stop(write_failure(errno));
        digest_.reset(EVP_MD_CTX_new());
        if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1)
            return stop("Couldn't start the download's checksum");
        try {
            // The callback holds a bare pointer to the digest context, so the context must exist
            // before the writer and outlive it.
            writer_ = std::make_unique<DiskWriter>(
                fd_, [digest = digest_.get()](std::string_view piece) { EVP_DigestUpdate(digest, piece.data(), piece.size()); });
        } catch (const std::system_error&) {
            writer_.reset();  // no thread to spare: write and hash inline
        }
        received_ = 0;
        spacing_ = ReportSpacing(Clock::now());
        return true;
    }

    bool chunk(std::string_view data) {
        if (writer_) {
            if (!writer_->push(data)) return stop(write_failure(writer_->error()));
        } else if (int failed = write_all(fd_, data)) {
            return stop(write_failure(failed));
        } else {
            EVP_DigestUpdate(digest_.get(), data.data(), data.size());
        }
        // Counted after the piece is handed on, so the piece that crosses the limit has already
        // gone to the writer or the file.
        received_ += data.size();
        if (received_ > limit_) return stop("The download is larger than expected");
        if (spacing_.due(Clock::now())) report("downloading");
        return true;
    }

    // The body ended whole: false when its last writes failed (then `fatal`
    // says so).
    bool written() {
        // Without a writer, chunk() has already written and hashed each piece, so nothing is
        // pending.
        if (!writer_) return true;
        int failed = writer_->finish();
        return failed ? stop(write_failure(failed)) : true;
    }

    // Does the body carry the catalogue digest?
    bool verified() {
        report("verifying");
        unsigned char raw[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Finalising ends the digest, so this runs once per body, and only after written() has let
        // the writer finish hashing.
        if (EVP_DigestFinal_ex(digest_.get(), raw, &length) != 1) return false;
        static constexpr char kHex[] = "0123456789abcdef";
        std::string text;
        // High four bits first: the byte 0x3f becomes "3f". The comparison is exact, so upper-case
        // hex in the catalogue would not match.
        for (unsigned int i = 0; i < length; ++i) {
            text += kHex[raw[i] >> 4];
            text += kHex[raw[i] & 15];
        }
        return text == request_.asset.sha256;
    }

    // False when closing reported a late write error (then `fatal` says so).
    bool close_file() {
        if (fd_ < 0) return true;
        int rc = ::close(fd_);
        // Cleared before the result is looked at, so the destructor cannot close the same number
        // again after it was reused.
        fd_ = -1;
        if (rc != 0 && errno != EINTR) return stop(write_failure(errno));
        return true;
    }

    const std::optional<std::string>& fatal() const { return fatal_; }

private:
    // Ends the transfer (the write callback answers false) and the whole download.
    bool stop(std::string sentence) {
        // The first reason is kept; later failures do not replace it.
        if (!fatal_) fatal_ = std::move(sentence);
        return false;
    }
    void report(const char* phase) {
        if (!request_.publish) return;
        InstallProgress p = request_.progress;
        p.phase = phase;
        p.received = received_;
        // The catalogue's size, not the length the server announced.
        p.size = request_.asset.size;
        request_.publish(p);
    }

    const DownloadRequest& request_;
    uint64_t limit_ = 0;
    int fd_ = -1;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest_;
    std::unique_ptr<DiskWriter> writer_;  // joined before the file closes
    uint64_t received_ = 0;
    ReportSpacing spacing_{Clock::now()};  // restarted with each body
    std::optional<std::string> fatal_;
};

}  // namespace

bool ReportSpacing::due(std::chrono::steady_clock::time_point now) {
    // With 150 ms spacing and a start at 0, a call at 150 answers false, one at 200 true, and the
    // next report is due after 350.
    if (now - last_ <= spacing_) return false;
    last_ = now;
    return true;
}

shell::Status download_asset(const DownloadRequest& request) {
    http::ClientOptions options{kUserAgent, request.ca_file};
    options.request_timeout = std::chrono::milliseconds(0);  // archives take as long as they take
    options.stall_limit = request.stall_limit;
    auto client = http::make_client(std::move(options));
    if (!client) return client.take_error();

    std::vector<std::string> failures;
    for (const auto& url : request.urls) {
        // Lives for one pass of the loop, so its file is closed before the next address truncates
        // the same path.
        Attempt attempt(request);
        http::StreamHandlers handlers;
        handlers.on_start = [&](std::optional<uint64_t>) { return attempt.start(); };
        handlers.on_chunk = [&](std::string_view data) { return attempt.chunk(data); };
        handlers.cancelled = request.cancelled;
        auto got = http::stream_get(client.value(), url, handlers);
        using End = http::StreamResult::End;
        switch (got.end) {
            case End::Cancelled: return shell::fail("cancelled");
            // Dereferencing is sound because start() and chunk() answer false only through stop(),
            // which sets the sentence.
            case End::Stopped: return shell::fail(*attempt.fatal());
            case End::RequestFailed:
            case End::TransferFailed: failures.push_back(url + ": " + got.error); break;
            case End::Refused: failures.push_back(url + ": " + http::status_text(got.status)); break;
            case End::Finished:
                if (!attempt.written()) return shell::fail(*attempt.fatal());
                if (attempt.verified()) {
                    if (!attempt.close_file()) return shell::fail(*attempt.fatal());
                    return shell::ok();
                }
                // A wrong digest counts against this address alone; the next one starts over with
                // an empty file and a new digest.
                failures.push_back(url + ": checksum mismatch");
                break;
        }
    }
    std::string joined;
    for (const auto& failure : failures) joined += (joined.empty() ? "" : "; ") + failure;
    return shell::fail("Couldn't download " + request.asset.asset + " (" + joined + ")");
}

}  // namespace tool_install
