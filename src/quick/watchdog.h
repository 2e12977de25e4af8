// Background launches: a program started only for right-click work ends
// itself once no worker is busy, no other window is open and nothing
// happened for a minute.
#pragma once

#include <chrono>
#include <optional>

namespace quick {

struct IdleFacts {
    bool background = false;    // still a background launch
    bool busy = false;          // some worker label is active
    bool user_window = false;   // a window other than a worker exists (main, setup, update …)
    std::optional<std::chrono::seconds> since_activity;  // nullopt: no activity yet
};

enum class WatchdogStep {
    KeepWaiting,  // test again after the next tick
    Stop,         // no longer a background launch: this watchdog ends, the program stays
    Quit,         // end the program with status 0
};

// The watchdog's decision for one tick.
WatchdogStep decide(const IdleFacts& facts, std::chrono::seconds idle_limit);

// Switches background mode on (records activity and makes sure a watchdog
// runs) or off. Any thread.
void set_background_launch(bool on);
bool is_background_launch();

// 60 s, and a test every 5 s; a test build may shorten both through
// MORVANE_TEST_IDLE_SECONDS.
std::chrono::seconds idle_limit();

}  // namespace quick
