/*
 * Ends an idle background program from one detached thread. On each tick watch gathers the facts,
 * and decide picks waiting, stopping the thread or quitting the program. set_background_launch
 * starts the thread; the mode and the running mark share a mutex, so switching on while a watchdog
 * is stopping always leaves one running.
 */
#include "quick/watchdog.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "quick/state.h"
#include "shell/app.h"

namespace quick {
namespace {

struct Background {
    std::mutex mutex;
    bool on = false;
    bool watchdog_running = false;  // at most one watchdog: they would all apply the same test
};

Background& background() {
    static auto* s = new Background();
    return *s;
}

std::chrono::milliseconds tick() {
#ifdef MORVANE_TEST_COMMANDS
    // A limit of one second would be tested only after five without this shorter tick.
    if (std::getenv("MORVANE_TEST_IDLE_SECONDS")) return std::chrono::milliseconds(250);
#endif
    return std::chrono::seconds(5);
}

bool user_window_exists() {
    for (const auto& label : shell::window_labels())
        if (!is_worker(label)) return true;
    return false;
}

void watch() {
    for (;;) {
        std::this_thread::sleep_for(tick());
        IdleFacts facts;
        facts.background = is_background_launch();
        facts.busy = is_busy();
        facts.user_window = user_window_exists();
        facts.since_activity = since_last_activity();
        switch (decide(facts, idle_limit())) {
            case WatchdogStep::KeepWaiting: continue;
            case WatchdogStep::Stop: {
                auto& s = background();
                // Takes the lock set_background_launch uses. Either that call came first and this
                // loop goes on, or it finds watchdog_running false and starts a new thread.
                std::lock_guard lock(s.mutex);
                // Switched on again meanwhile: this watchdog carries on.
                if (s.on) continue;
                s.watchdog_running = false;
                return;
            }
            case WatchdogStep::Quit: {
                auto& s = background();
                {
                    std::lock_guard lock(s.mutex);
                    // Cleared in its own scope, so the lock is free again before quit runs.
                    s.watchdog_running = false;
                }
                shell::quit(0);
                return;
            }
        }
    }
}

}  // namespace

WatchdogStep decide(const IdleFacts& facts, std::chrono::seconds limit) {
    // Tested first: a program that has left background mode must not be ended, however idle it is.
    if (!facts.background) return WatchdogStep::Stop;
    if (facts.busy || facts.user_window) return WatchdogStep::KeepWaiting;
    // With a limit of 60, 59 waits and 60 quits. No recorded activity counts as idle.
    if (facts.since_activity && *facts.since_activity < limit) return WatchdogStep::KeepWaiting;
    return WatchdogStep::Quit;
}

std::chrono::seconds idle_limit() {
#ifdef MORVANE_TEST_COMMANDS
    if (const char* text = std::getenv("MORVANE_TEST_IDLE_SECONDS")) {
        // atoi gives 0 for text that isn't a number, which falls through to the default.
        int seconds = std::atoi(text);
        if (seconds > 0) return std::chrono::seconds(seconds);
    }
#endif
    return std::chrono::seconds(60);
}

void set_background_launch(bool on) {
    auto& s = background();
    bool start = false;
    {
        std::lock_guard lock(s.mutex);
        s.on = on;
        // Testing and setting the mark under one lock lets two simultaneous calls start only one
        // thread.
        if (on && !s.watchdog_running) start = s.watchdog_running = true;
    }
    if (!on) return;
    // Comes before the thread starts, so the first test already sees fresh activity. With a
    // watchdog running it restarts the idle count.
    touch();
    if (start) std::thread(watch).detach();
}

bool is_background_launch() {
    auto& s = background();
    std::lock_guard lock(s.mutex);
    return s.on;
}

}  // namespace quick
