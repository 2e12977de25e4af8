#pragma once
// Worker threads may still use shared state while the main thread runs the
// exit handlers. In a forked child, after `setup`, `work` runs on a thread
// without end while the child calls exit; the answer is the child's wait status, 0 when it
// exited cleanly. (The sanitizer build reports a use after free and exits
// with its own status.)
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace test_support {

inline std::atomic<bool> exit_race_child{false};

// Runs after the static destructors: the child lingers there, so its thread
// meets whatever they freed before the process is gone.
[[gnu::destructor]] inline void linger_after_the_exit_handlers() {
    if (exit_race_child) usleep(200000);
}

template <class Setup, class Work>
int status_of_exit_during(Setup setup, Work work) {
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        setup();
        std::thread([work]() mutable {
            for (;;) work();
        }).detach();
        usleep(20000);
        exit_race_child = true;
        std::exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return status;
}

}  // namespace test_support
