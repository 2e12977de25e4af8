/*
 * The pushing thread and the writer's thread share one queue under one mutex. push waits while the
 * queue is full; run takes a piece out, drops the lock for the slow write and hash, then returns
 * the string through spare_ so that its buffer is used again. The first write error stays in
 * error_ and makes push refuse further pieces. finish lets the queue run empty before it joins.
 */
#include "disk_writer/disk_writer.h"

#include <unistd.h>

#include <cerrno>

namespace disk_writer {

int write_all(int fd, std::string_view data) {
    for (size_t done = 0; done < data.size();) {
        // write may take less than asked: of 10 bytes with 4 taken, done is 4 and the next call
        // offers the other 6.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

DiskWriter::DiskWriter(int fd, std::function<void(std::string_view)> hash)
    : fd_(fd), hash_(std::move(hash)), thread_([this] { run(); }) {}

DiskWriter::~DiskWriter() { (void)finish(); }

bool DiskWriter::push(std::string_view data) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return queue_.size() < kQueued || error_; });
    if (error_) return false;
    std::string piece;
    if (!spare_.empty()) {
        piece = std::move(spare_.back());
        spare_.pop_back();
    }
    piece.assign(data.data(), data.size());
    queue_.push_back(std::move(piece));
    data_.notify_one();
    return true;
}

int DiskWriter::finish() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        data_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    return error_;
}

int DiskWriter::error() {
    std::lock_guard lock(mutex_);
    return error_;
}

void DiskWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        data_.wait(lock, [&] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;
        std::string piece = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // Only this thread assigns error_, so it may read it here without the lock.
        int failed = error_ || fd_ < 0 ? 0 : write_all(fd_, piece);
        if (!failed && hash_) hash_(piece);
        lock.lock();
        if (failed && !error_) error_ = failed;
        spare_.push_back(std::move(piece));
        space_.notify_one();
    }
}

}  // namespace disk_writer
