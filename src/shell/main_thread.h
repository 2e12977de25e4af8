// The one async shape: slow work runs on the worker pool, results come back
// to the event-loop thread through post_to_main.
#pragma once

#include <functional>

namespace shell {

// Marks the calling thread as the event-loop thread. Called once by the shell.
void mark_main_thread();
bool is_main_thread();

// Runs fn on the event-loop thread; from that thread it runs at once.
void post_to_main(std::function<void()> fn);

// Runs fn on the event-loop thread and waits for it. From the event-loop
// thread it runs at once. Must not be called while holding a lock the main
// thread may wait for.
void run_on_main_and_wait(const std::function<void()>& fn);

// Queues blocking work on the shared worker pool (file access, child
// processes). The pool outlives every caller; tasks run in FIFO order.
void run_blocking(std::function<void()> fn);

}  // namespace shell
