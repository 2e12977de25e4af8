// Fixtures for commands aimed at files a hostile page or another program
// planted: a private temporary directory, named pipes, and a wait for an
// answer that fails instead of hanging when a command blocks on a pipe.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/app.h"

namespace hostile_files {

// TMPDIR points at a fresh folder (inside the test run's own TMPDIR) until
// the object goes; everything below it goes too.
struct PrivateTemp {
    std::filesystem::path root;  // holds temp and a folder outside every scope
    std::filesystem::path temp;  // the program's temporary directory
    std::optional<std::string> saved;
    PrivateTemp() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mrv-hostile-XXXXXX").string();
        root = mkdtemp(pattern.data());
        temp = root / "tmp";
        std::filesystem::create_directory(temp);
        if (const char* old = getenv("TMPDIR")) saved = old;
        setenv("TMPDIR", temp.c_str(), 1);
    }
    ~PrivateTemp() {
        saved ? setenv("TMPDIR", saved->c_str(), 1) : unsetenv("TMPDIR");
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string at(const std::string& rest) const { return (temp / rest).string(); }
};

inline std::string fifo(const std::filesystem::path& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path.string();
}

inline std::string file(const std::filesystem::path& path, const std::string& text = "x") {
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

// Opens both ends of the pipe once, which lets a reader or writer blocked in
// open() go on.
inline void release(const std::string& pipe) {
    int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    if (reader >= 0) ::close(reader);
}

struct Timed {
    std::optional<shell::Result<shell::Json>> result;  // empty when it never answered
    bool prompt = false;                               // answered within the limit
    std::thread::id thread;                            // where the answer was given
};

// Sends the request from a thread of its own and waits `limit` for the
// answer. When none comes (the command blocks on `pipe`), the pipe is
// released until it answers, so a regression fails the test instead of
// hanging it; `prompt` then stays false.
inline Timed answer_within(const shell::CommandHandler& handler, const shell::CommandRequest& request,
                           std::chrono::milliseconds limit, const std::string& pipe = "") {
    signal(SIGPIPE, SIG_IGN);  // a released writer may write into a pipe nobody reads
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        Timed timed;
    };
    auto shared = std::make_shared<Shared>();
    std::thread sender([shared, handler, request] {
        handler(request, [shared](shell::Result<shell::Json> result) {
            std::lock_guard lock(shared->mutex);
            shared->timed.result = std::move(result);
            shared->timed.thread = std::this_thread::get_id();
            shared->done.notify_all();
        });
    });
    std::unique_lock lock(shared->mutex);
    shared->timed.prompt =
        shared->done.wait_for(lock, limit, [&] { return shared->timed.result.has_value(); });
    for (int i = 0; i < 100 && !shared->timed.result && !pipe.empty(); ++i) {
        lock.unlock();
        release(pipe);
        lock.lock();
        shared->done.wait_for(lock, std::chrono::milliseconds(50), [&] { return shared->timed.result.has_value(); });
    }
    lock.unlock();
    sender.join();
    std::lock_guard final_lock(shared->mutex);
    return shared->timed;
}

inline Timed answer_within_a_second(const shell::CommandHandler& handler, const shell::CommandRequest& request,
                                    const std::string& pipe = "") {
    return answer_within(handler, request, std::chrono::seconds(1), pipe);
}

// For a command whose promptness is not what a test checks (a large write
// with its flushes, say): a busy machine may take seconds, and the bound
// only turns a hang into a failure.
inline Timed answer_of(const shell::CommandHandler& handler, const shell::CommandRequest& request) {
    return answer_within(handler, request, std::chrono::seconds(120));
}

}  // namespace hostile_files
