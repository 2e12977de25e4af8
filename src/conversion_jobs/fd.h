// Small owners for what the engine hands around: a file descriptor that is
// closed exactly once, and lossy UTF-8 for text bound for the page.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

namespace conversion_jobs {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Bytes as text, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Valid UTF-8 text without Unicode white space at either end.
std::string trim_unicode(const std::string& text);

// strerror's sentence for an errno value.
std::string errno_text(int error);

}  // namespace conversion_jobs
