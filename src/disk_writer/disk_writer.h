// Writing a downloaded body to disk while it is hashed, on a thread of its
// own, so that the network thread only receives. Used by the tool downloads
// and the update downloads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace disk_writer {

// 0, or the errno of a failed write.
int write_all(int fd, std::string_view data);

// Writes each pushed piece to `fd` (none when negative) in order and then
// hands it to `hash`, both on the writer's thread. At most kQueued pieces wait, so memory stays
// bounded by the queue. Throws std::system_error from the constructor when
// no thread can be started (callers then write and hash inline).
class DiskWriter {
public:
    static constexpr size_t kQueued = 16;

    DiskWriter(int fd, std::function<void(std::string_view)> hash);
    ~DiskWriter();

    // Copies the piece into the queue; false once a write has failed.
    bool push(std::string_view data);
    // Waits until every piece is written; 0 or the first write's errno.
    int finish();
    int error();

private:
    void run();

    int fd_;
    std::function<void(std::string_view)> hash_;
    std::mutex mutex_;
    std::condition_variable data_, space_;
    std::deque<std::string> queue_;
    std::vector<std::string> spare_;
    bool closing_ = false;
    int error_ = 0;
    std::thread thread_;  // last: starts once the fields above exist
};

}  // namespace disk_writer
