/*
 * Carries closures between threads: run_blocking queues them for a fixed set of workers, and
 * post_to_main hands them to the GLib main context. run_on_main_and_wait builds on post_to_main
 * and blocks until the closure has finished. Both main-thread routes compare the caller with
 * g_main_thread_id and call directly on a match, so mark_main_thread must run before other threads
 * ask.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {
namespace {

std::thread::id g_main_thread_id = std::this_thread::get_id();

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    // One run per post; GLib then calls free_posted, which deletes the closure.
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

class WorkerPool {
public:
    WorkerPool() {
        unsigned n = std::thread::hardware_concurrency();
        // hardware_concurrency may report 0 when it cannot tell, which becomes 4 here.
        n = n < 4 ? 4 : (n > 16 ? 16 : n);
        for (unsigned i = 0; i < n; ++i) {
            // Detached on purpose: the pool lives until the process ends, and
            // joining at static destruction would wait on running tool calls.
            std::thread([this] { loop(); }).detach();
        }
    }

    void submit(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        wake_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                // The predicate covers spurious wake-ups and tasks queued before this worker began
                // to wait.
                wake_.wait(lock, [this] { return !queue_.empty(); });
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            // Called with the mutex released, so other workers can take tasks meanwhile.
            fn();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
};

WorkerPool& pool() {
    static auto* instance = new WorkerPool();  // never destroyed, see above
    return *instance;
}

}  // namespace

void mark_main_thread() { g_main_thread_id = std::this_thread::get_id(); }

bool is_main_thread() { return std::this_thread::get_id() == g_main_thread_id; }

void post_to_main(std::function<void()> fn) {
    if (is_main_thread()) {
        fn();
        return;
    }
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                               free_posted);
}

void run_on_main_and_wait(const std::function<void()>& fn) {
    if (is_main_thread()) {
        fn();
        return;
    }
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    // Capturing locals by reference works because this frame waits for done. Notifying under the
    // lock keeps the waiter from returning and destroying done_cv while notify_one still uses it.
    post_to_main([&] {
        fn();
        std::lock_guard lock(mutex);
        done = true;
        done_cv.notify_one();
    });
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [&] { return done; });
}

void run_blocking(std::function<void()> fn) { pool().submit(std::move(fn)); }

}  // namespace shell
