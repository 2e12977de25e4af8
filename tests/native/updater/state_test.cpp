// The update record, its publications and events, the caller rules, the
// busy flag and the close rule of the update window; the throttle's tables.
#include "updater/state.h"

#include <gtest/gtest.h>

#include "../support/run_command.h"
#include "update_world.h"
#include "updater/updater.h"

namespace {

using test_support::run_command;

class UpdateState : public update_world::World {};

TEST_F(UpdateState, StartsEmptyAndEveryPublicationCountsAndLeavesInOrder) {
    auto start = run_command("update_snapshot", shell::Json::object(), "settings");
    ASSERT_TRUE(start.ok());
    // The answer keeps the record's key order.
    EXPECT_EQ(shell::ordered_answer_text(start.value()).value_or(""),
              R"({"revision":0,"phase":"","currentVersion":"","latestVersion":null,"notes":null,)"
              R"("downloaded":0,"total":null,"error":null})");

    // No update window exists: the publications still count.
    ASSERT_TRUE(updater::publish([](updater::Snapshot& s) { s.phase = "checking"; }).ok());
    // Returns the record as published, with the revision already raised, so the caller need not
    // read it again.
    auto second = updater::publish([](updater::Snapshot& s) {
        s.phase = "error";
        s.error = "x";
    });
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value().revision, 2u);
    auto sent = events(updater::kStateEvent);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload.at("revision"), 1);
    EXPECT_EQ(sent[1].payload.at("revision"), 2);
    EXPECT_EQ(sent[1].payload.at("error"), "x");
    auto later = run_command("update_snapshot", shell::Json::object(), "update");
    ASSERT_TRUE(later.ok());
    // Compared as text, since key order is part of what is checked.
    EXPECT_NE(shell::ordered_answer_text(later.value())->find(R"("revision":2,"phase":"error")"), std::string::npos);
}

TEST_F(UpdateState, CommandsRefuseOtherWindows) {
    struct Row {
        const char* command;
        shell::Json args;
        const char* label;
        const char* refusal;  // nullptr: allowed past the caller check
    } rows[] = {
        {"update_snapshot", shell::Json::object(), "log", "Open updates from the app"},
        {"update_snapshot", shell::Json::object(), "quick", "Open updates from the app"},
        {"update_snapshot", shell::Json::object(), "main", nullptr},
        {"check_for_updates", {{"force", false}}, "tool-setup", "Open updates from the app"},
        {"open_update_window", {{"manual", true}}, "log", "Open updates from the app"},
        {"install_update", shell::Json::object(), "main", "Install from the update window"},
        {"install_update", shell::Json::object(), "settings", "Install from the update window"},
        {"publish_update_activity", {{"busy", true}}, "update", "Only the converter can report its activity"},
        {"publish_update_activity", {{"busy", true}}, "settings", "Only the converter can report its activity"},
    };
    // A refused row must give the caller message even though its arguments are valid, so the
    // window label is what decides.
    for (const auto& row : rows) {
        auto got = run_command(row.command, row.args, row.label);
        if (row.refusal) EXPECT_EQ(got ? std::string("allowed") : got.error(), row.refusal) << row.command << " " << row.label;
        else EXPECT_TRUE(got.ok()) << row.command << " " << row.label;
    }
    EXPECT_FALSE(updater::busy());  // the refused reports changed nothing
    EXPECT_TRUE(events(updater::kStateEvent).empty());
    // The main window passes the caller check, so the wrong argument type is what fails here.
    auto typed = run_command("publish_update_activity", {{"busy", "yes"}}, "main");
    ASSERT_FALSE(typed.ok());
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(typed.error().rfind("invalid args `busy` for command `publish_update_activity`", 0), 0u) << typed.error();
}

TEST_F(UpdateState, BusyFlagFollowsTheMainWindowAndFallsBackWhenItGoes) {
    ASSERT_TRUE(run_command("publish_update_activity", {{"busy", true}}, "main").ok());
    EXPECT_TRUE(updater::busy());
    shell::WindowEvent other{shell::WindowEventKind::Destroyed};
    updater::on_window_event("settings", other);
    EXPECT_TRUE(updater::busy());
    // Only the main window may report activity, so once it is gone no window could clear the flag,
    // and a flag left set would refuse installations.
    shell::WindowEvent gone{shell::WindowEventKind::Destroyed};
    updater::on_window_event("main", gone);
    EXPECT_FALSE(updater::busy());
}

TEST_F(UpdateState, UpdateWindowClosesOnlyOutsideTheWorkingPhases) {
    struct Row {
        const char* phase;
        bool stays;
    } rows[] = {{"", false},         {"checking", false},   {"current", false},  {"available", false},
                {"error", false},    {"downloading", true}, {"verifying", true}, {"installing", true}};
    // Each phase is published first, because the close rule reads the current record. The three
    // phases that hold the window open are those of a running installation: download,
    // verification, replacement.
    for (const auto& [phase, stays] : rows) {
        ASSERT_TRUE(updater::publish([&](updater::Snapshot& s) { s.phase = phase; }).ok());
        // A fresh event each round, as the handler writes its decision into close_prevented.
        shell::WindowEvent close{shell::WindowEventKind::CloseRequested};
        updater::on_window_event("update", close);
        EXPECT_EQ(close.close_prevented, stays) << phase;
        // Another window's close is never the updater's business.
        shell::WindowEvent main_close{shell::WindowEventKind::CloseRequested};
        updater::on_window_event("main", main_close);
        EXPECT_FALSE(main_close.close_prevented) << phase;
    }

    shell::WindowEvent destroyed{shell::WindowEventKind::Destroyed};
    updater::on_window_event("update", destroyed);
    auto closed = events(updater::kWindowClosedEvent);
    // One event after eight close requests to the update window, five of them let through: the
    // closed event belongs to the window's destruction, not to the request.
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_TRUE(closed[0].payload.is_null());
}

TEST_F(UpdateState, APoisonedRecordRefusesReadersAndNeverKeepsTheWindowOpen) {
    // The downloading phase would keep the window open if the record could be read, so the close
    // allowed below comes from the poisoning.
    ASSERT_TRUE(updater::publish([](updater::Snapshot& s) { s.phase = "downloading"; }).ok());
    updater::poison_for_tests();
    auto read = run_command("update_snapshot", shell::Json::object(), "main");
    EXPECT_EQ(read ? "" : read.error(), updater::kPoisoned);
    auto checked = run_command("check_for_updates", {{"force", true}}, "main");
    // Unlike a failed request, which leaves the command ok, an unreadable record fails the command
    // itself.
    EXPECT_EQ(checked ? "" : checked.error(), updater::kPoisoned);
    shell::WindowEvent close{shell::WindowEventKind::CloseRequested};
    updater::on_window_event("update", close);
    EXPECT_FALSE(close.close_prevented);
}

TEST(UpdateThrottle, KeptTimesAndIntervals) {
    using updater::stored_seconds;
    // Only a JSON integer from 0 to 2^64 - 1 counts. 1.7e9 has a whole value but is written as a
    // floating-point number, so it is refused like 1700000000.5.
    struct Stored {
        const char* json;
        std::optional<uint64_t> seconds;
    } stored[] = {
        {"1700000000", 1700000000u}, {"0", 0u},        {"18446744073709551615", UINT64_MAX},
        {"\"1700000000\"", {}},      {"1700000000.5", {}}, {"1.7e9", {}},
        {"-5", {}},                  {"null", {}},     {"true", {}}, {"[1]", {}},
    };
    for (const auto& row : stored) {
        std::string error;
        EXPECT_EQ(stored_seconds(shell::parse_json(row.json, &error)), row.seconds) << row.json;
    }
    // A key that was not kept reads as no time.
    EXPECT_EQ(stored_seconds(std::nullopt), std::nullopt);

    // The current time is passed in as a fixed number, so the boundaries can be hit to the second.
    const uint64_t now = 1'800'000'000;
    using updater::throttled;
    // Two intervals apply, and either alone skips: under 86,400 s since the last success, or under
    // 3,600 s since the last attempt. The limit itself no longer skips: 86,399 does, 86,400 does
    // not. With a success 86,400 s ago and an attempt 3,599 s ago, the attempt decides.
    struct Row {
        const char* name;
        std::optional<uint64_t> success, attempt;
        bool skipped;
    } rows[] = {
        {"first_start", {}, {}, false},
        {"success_86399_ago", now - 86'399, now - 86'399, true},
        {"success_86400_ago", now - 86'400, now - 86'400, false},
        {"success_86400_ago_attempt_3599_ago", now - 86'400, now - 3'599, true},
        {"attempt_3599_ago", {}, now - 3'599, true},
        {"attempt_3600_ago", {}, now - 3'600, false},
        {"attempt_now", {}, now, true},
        {"success_in_future", now + 100, {}, false},
        {"attempt_in_future", {}, now + 100, false},
    };
    // A time in the future does not skip, so a clock that was set back cannot hold off checks
    // until it catches up.
    for (const auto& row : rows) EXPECT_EQ(throttled(now, row.success, row.attempt), row.skipped) << row.name;
}

}  // namespace
