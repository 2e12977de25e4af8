/*
 * Checks the idle decision as a pure function of given facts and a limit, so no timer runs and no
 * time passes. Leaving background mode stops the watchdog whatever else holds; otherwise a busy
 * worker or an open window keeps it waiting.
 */
#include <gtest/gtest.h>

#include "quick/watchdog.h"

using namespace quick;
using std::chrono::seconds;

TEST(IdleWatchdog, Decision) {
    // The limit is inclusive: 59 seconds still waits and 60 quits. An absent idle time counts as
    // past the limit.
    const seconds limit{60};
    struct Row {
        const char* name;
        IdleFacts facts;
        WatchdogStep step;
    } rows[] = {
        {"worker queued", {true, true, false, seconds{300}}, WatchdogStep::KeepWaiting},
        {"worker just finished", {true, false, false, seconds{0}}, WatchdogStep::KeepWaiting},
        {"59 s idle", {true, false, false, seconds{59}}, WatchdogStep::KeepWaiting},
        {"60 s idle", {true, false, false, seconds{60}}, WatchdogStep::Quit},
        {"never any activity", {true, false, false, std::nullopt}, WatchdogStep::Quit},
        {"setup window open while idle", {true, false, true, seconds{600}}, WatchdogStep::KeepWaiting},
        {"main window opened: no longer a background launch", {false, false, true, seconds{600}}, WatchdogStep::Stop},
        {"left background mode, even when idle", {false, false, false, seconds{600}}, WatchdogStep::Stop},
        {"left background mode while busy", {false, true, false, seconds{0}}, WatchdogStep::Stop},
    };
    for (const auto& row : rows) EXPECT_EQ(decide(row.facts, limit), row.step) << row.name;
}
