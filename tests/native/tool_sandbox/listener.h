// A loopback port that counts the connections that reach it and closes each
// at once, so a tool that did connect fails fast instead of waiting for an
// answer. Counting also takes what the kernel completed but the thread has
// not accepted yet, so nothing depends on timing.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace sandbox_support {

class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 64);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd waiting{fd_, POLLIN, 0};
                if (::poll(&waiting, 1, 50) > 0) take();
            }
        });
    }
    ~Listener() {
        stop();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }
    // The connections since the last count; call after the tool ended.
    int connections() {
        take();
        std::lock_guard lock(mutex_);
        return std::exchange(count_, 0);
    }

private:
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Accepting and counting under one lock: a connection the thread has
    // accepted is counted before a count can be read.
    void take() {
        std::lock_guard lock(mutex_);
        for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count_) ::close(client);
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    int count_ = 0;
    std::thread thread_;
};

}  // namespace sandbox_support
