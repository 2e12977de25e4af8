// The install record: the overall percentage of every report, the end of a
// run and its events in order, the start of a run, and the cancel command.
#include "tool_install/install_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/command_table.h"
#include "shell/app.h"
#include "shell/commands.h"

using shell::Json;
using tool_install::InstallProgress;

namespace {

// Every event the core sends while the object lives, and what the record
// said at that moment (read through the public copy, so a lock still held
// while sending would hang the test instead of passing).
struct Events {
    // What one event looked like when it was sent. The payload is copied, and `running` is the
    // record's own value at that moment, not the one after the test.
    struct Seen {
        std::string event;
        Json payload;
        bool running;
    };
    // Guards both lists, since events arrive on whichever thread sends them, and one test sends
    // from a thread of its own.
    std::mutex mutex;
    std::vector<Seen> seen;
    // Kept apart from `seen` because the invalidator is a callback and not an event: it has a
    // place in the order but no payload, and it does not shift the indexes of `seen`.
    std::vector<std::string> order;  // events and "invalidate", as they happen
    Events() {
        // The record is shared by the whole process, so each test starts by clearing whatever an
        // earlier one left.
        tool_install::reset_install_state_for_tests();
        tool_install::set_detection_invalidator_for_tests([this] {
            std::lock_guard lock(mutex);
            order.push_back("invalidate");
        });
        shell::set_emission_observer([this](const shell::Emission& e) {
            // Read before this object's own mutex is taken, so the record's lock is never
            // requested while that mutex is held.
            const bool running = tool_install::install_state().running;
            std::lock_guard lock(mutex);
            seen.push_back({e.event, e.payload, running});
            order.push_back(e.event);
        });
    }
    // Both callbacks hold `this`, so they must be taken out before the members are destroyed. The
    // reset then leaves an idle record for the next test, even if this one stopped in the middle
    // of a run.
    ~Events() {
        shell::set_emission_observer({});
        tool_install::set_detection_invalidator_for_tests(nullptr);
        tool_install::reset_install_state_for_tests();
    }
};

InstallProgress report(const std::string& tool, uint64_t index, const std::string& phase, uint64_t received = 0,
                       uint64_t size = 0) {
    InstallProgress p;
    p.tool = tool;
    p.index = index;
    // Fixed at 2 even for queues of one or four tools. The expected percentages still hold,
    // because they follow from the queue given to begin_install_run and not from this field.
    p.total = 2;
    p.phase = phase;
    p.received = received;
    p.size = size;
    return p;
}

// Not a plain calculation: it sends the report and updates the record too, so the order of calls
// matters.
double percent_of(const InstallProgress& p) { return tool_install::emit_progress(p).overall_percent; }

// Runs a command by the steps find, check the arguments, call the body. An unknown name or bad
// arguments come back as a failure before the body runs.
shell::Result<Json> call(const std::string& name, const Json& args = Json::object(), const std::string& label = "log") {
    // Called again for each command, so registering must tolerate being repeated.
    app::register_all_commands();
    const auto* command = shell::commands::find_command(name);
    if (!command) return shell::fail("no command " + name);
    if (auto error = shell::commands::check_args(*command, args)) return shell::fail(*error);
    return command->body(shell::commands::Call{args, label, command->name});
}

}  // namespace

TEST(InstallProgress, OverallPercentFollowsTheWeightedPhases) {
    // Sizes in the first row are given in units of 1,048,576 bytes.
    constexpr uint64_t MB = 1048576;
    struct Step {
        std::string tool;
        uint64_t index;
        std::string phase;
        uint64_t received, size;
        double expected;
    };
    // Percent is 100 × (weights of the tools before + own weight × share) / all weights. The share
    // is 0.8 × received / size while downloading, then 0.8 verifying, 0.85 installing, 0.95
    // checking and 1 when done. With weights 30 and 10, pandoc half downloaded gives (30 + 10 ×
    // 0.4) / 40, so 85. Failed, cancelled and unknown phases keep the last value. The result is
    // held at 99 and never falls within a run.
    struct Row {
        const char* name;
        std::vector<std::string> queue;
        std::map<std::string, uint64_t> weights;
        std::vector<Step> steps;
    } rows[] = {
        {"one tool of 100 MB",
         {"ffmpeg"},
         {{"ffmpeg", 100 * MB}},
         {{"ffmpeg", 0, "downloading", 0, 100 * MB, 0},
          {"ffmpeg", 0, "downloading", 50 * MB, 100 * MB, 40},
          {"ffmpeg", 0, "verifying", 100 * MB, 100 * MB, 80},
          {"ffmpeg", 0, "installing", 100 * MB, 100 * MB, 85},
          {"ffmpeg", 0, "checking", 100 * MB, 100 * MB, 95},
          {"ffmpeg", 0, "done", 0, 0, 99}}},
        {"weights 30 and 10",
         {"ffmpeg", "pandoc"},
         {{"ffmpeg", 30}, {"pandoc", 10}},
         {{"ffmpeg", 0, "done", 0, 0, 75}, {"pandoc", 1, "downloading", 5, 10, 85}}},
        {"weights 30,000,000 and 10,000,000 at checking",
         {"ffmpeg", "pandoc"},
         {{"ffmpeg", 30000000}, {"pandoc", 10000000}},
         {{"pandoc", 1, "checking", 10000000, 10000000, 98.75}}},
        {"a failure keeps the value",
         {"ffmpeg", "pandoc"},
         {},
         {{"ffmpeg", 0, "done", 0, 0, 50}, {"pandoc", 1, "downloading", 1, 4, 60}, {"pandoc", 1, "failed", 0, 0, 60},
          {"pandoc", 1, "cancelled", 0, 0, 60}, {"pandoc", 1, "someday", 0, 0, 60}}},
        {"size 0 counts as nothing done",
         {"ffmpeg"},
         {},
         {{"ffmpeg", 0, "downloading", 500, 0, 0}}},
        {"received beyond the size counts 0.8",
         {"ffmpeg"},
         {},
         {{"ffmpeg", 0, "downloading", 900, 100, 80}}},
        {"all weights 1: 25 points a tool, capped at 99",
         {"ffmpeg", "magick", "pandoc", "tex"},
         {},
         {{"ffmpeg", 0, "done", 0, 0, 25},
          {"magick", 1, "done", 0, 0, 50},
          {"pandoc", 2, "done", 0, 0, 75},
          {"tex", 3, "done", 0, 0, 99}}},
        {"a missing weight counts 1",
         {"ffmpeg", "pandoc"},
         {{"ffmpeg", 3}},
         {{"ffmpeg", 0, "done", 0, 0, 75}, {"pandoc", 1, "verifying", 0, 0, 95}}},
        {"an index past the queue counts the whole queue before",
         {"ffmpeg"},
         {},
         {{"ffmpeg", 7, "downloading", 0, 10, 99}}},
        {"an empty queue stays at 0",
         {},
         {},
         {{"ffmpeg", 0, "done", 0, 0, 0}}},
        {"never lower within a run",
         {"ffmpeg", "pandoc"},
         {},
         {{"pandoc", 1, "checking", 0, 0, 97.5}, {"ffmpeg", 0, "downloading", 1, 2, 97.5}}},
    };
    // Each row gets a new Events, which resets the record. Otherwise the row before would still
    // count as running, and its percentage would be the lower limit for this one.
    for (const auto& row : rows) {
        Events events;
        ASSERT_TRUE(tool_install::begin_install_run(row.queue, row.weights)) << row.name;
        for (const auto& s : row.steps) {
            auto sent = tool_install::emit_progress(report(s.tool, s.index, s.phase, s.received, s.size));
            EXPECT_DOUBLE_EQ(sent.overall_percent, s.expected) << row.name << ": " << s.tool << " " << s.phase;
            // The value has to agree in all places: the returned report, the record's total, the
            // record's current report and, further down, the event.
            auto state = tool_install::install_state();
            EXPECT_DOUBLE_EQ(state.overall_percent, s.expected) << row.name;
            ASSERT_TRUE(state.current) << row.name;
            EXPECT_EQ(state.current->phase, s.phase);
            EXPECT_DOUBLE_EQ(state.current->overall_percent, s.expected);
        }
        // Each report went out once, as sent, while the run was under way.
        ASSERT_EQ(events.seen.size(), row.steps.size()) << row.name;
        // The size was checked first with a stopping assertion, so the indexes here are within the
        // list.
        for (size_t i = 0; i < row.steps.size(); ++i) {
            EXPECT_EQ(events.seen[i].event, "tools://install-progress");
            EXPECT_DOUBLE_EQ(events.seen[i].payload["overallPercent"].get<double>(), row.steps[i].expected) << row.name;
            EXPECT_EQ(events.seen[i].payload["phase"], row.steps[i].phase);
            EXPECT_TRUE(events.seen[i].running);
        }
    }
    Events events;
    ASSERT_TRUE(tool_install::begin_install_run({"ffmpeg"}));
    // While verifying, the share is 0.8 whatever the byte counts say: 3 of 9 still gives 80.
    EXPECT_EQ(tool_install::emit_progress(report("ffmpeg", 0, "verifying", 3, 9)).overall_percent, 80);
    // Compares the whole object, so a key that is added, renamed or dropped in the payload fails
    // here.
    EXPECT_EQ(events.seen.at(0).payload,
              (Json{{"tool", "ffmpeg"}, {"index", 0}, {"total", 2}, {"phase", "verifying"}, {"received", 3},
                    {"size", 9}, {"message", ""}, {"overallPercent", 80.0}}));
}

TEST(InstallProgress, WeightsSetAfterTheStartCount) {
    Events events;
    ASSERT_TRUE(tool_install::begin_install_run({"ffmpeg", "pandoc"}));
    // Deliberately a report worth 0. The percentage never falls within a run, so a higher first
    // value could hide the effect of the new weights.
    EXPECT_DOUBLE_EQ(percent_of(report("ffmpeg", 0, "downloading", 0, 10)), 0);
    tool_install::set_install_weights({{"ffmpeg", 10}, {"pandoc", 30}});
    // With the new weights this is 10 of 40. The starting weights of 1 each would have given 50.
    EXPECT_DOUBLE_EQ(percent_of(report("ffmpeg", 0, "done")), 25);
}

TEST(FinishInstall, EventsInOrderAndOnlyAFullRunReaches100) {
    {
        // The blocks have an Events each, so each starts with an idle record and empty lists.
        Events events;
        ASSERT_TRUE(tool_install::begin_install_run({"ffmpeg"}));
        EXPECT_FALSE(tool_install::begin_install_run({"pandoc"})) << "one run at a time";
        // The refused start must leave the running install's queue as it was.
        EXPECT_EQ(tool_install::install_state().queue, std::vector<std::string>{"ffmpeg"});
        tool_install::emit_progress(report("ffmpeg", 0, "done"));
        // Changes the record without sending anything, as the list of events below shows.
        tool_install::add_completed_tool("ffmpeg");
        EXPECT_EQ(tool_install::install_state().overall_percent, 99) << "99 until the run finishes";
        tool_install::finish_install({"ffmpeg"}, {});
        // The invalidator has to run before both events. A listener that reacts to them at once
        // could otherwise still read what the invalidator is about to drop.
        EXPECT_EQ(events.order, (std::vector<std::string>{"tools://install-progress", "invalidate",
                                                          "tools://install-finished", "tools://changed"}));
        // Index 1, because `seen` holds only real events: the progress report, the finish, then
        // the change.
        const Json& finished = events.seen.at(1).payload;
        EXPECT_EQ(finished["running"], false);
        EXPECT_EQ(finished["overallPercent"], 100.0);
        EXPECT_EQ(finished["queue"], Json::array({"ffmpeg"}));
        EXPECT_EQ(finished["completed"], Json::array({"ffmpeg"}));
        EXPECT_EQ(finished["failed"], Json::array());
        EXPECT_EQ(finished["current"]["phase"], "done") << "the last report stays";
        // The weights serve the calculation and are not part of what listeners receive.
        EXPECT_FALSE(finished.contains("weights"));
        EXPECT_FALSE(events.seen.at(1).running);
        EXPECT_EQ(events.seen.at(2).payload, Json(nullptr));
        // The finish event carries the same JSON as the public record, so a listener needs no
        // second query.
        EXPECT_EQ(tool_install::to_json(tool_install::install_state()), finished);
        EXPECT_TRUE(tool_install::begin_install_run({"pandoc"})) << "idle again";
    }
    {
        Events events;
        ASSERT_TRUE(tool_install::begin_install_run({"ffmpeg", "pandoc"}));
        tool_install::emit_progress(report("ffmpeg", 0, "done"));
        // One fifth downloaded is a share of 0.16, so the total becomes (1 + 0.16) / 2, which is
        // 58. The failure that follows keeps it there, and so does the finish.
        tool_install::emit_progress(report("pandoc", 1, "downloading", 1, 5));
        auto failed = report("pandoc", 1, "failed");
        failed.message = "Not enough free disk space for Pandoc (needs about 3 MB)";
        tool_install::emit_progress(failed);
        EXPECT_TRUE(tool_install::install_state().failed.empty()) << "failures are only filled at the end";
        // The failures are handed over as pairs of tool and text, and they become objects with the
        // keys "tool" and "error" in the JSON.
        tool_install::finish_install({"ffmpeg"}, {{"pandoc", failed.message}});
        auto state = tool_install::install_state();
        EXPECT_FALSE(state.running);
        EXPECT_DOUBLE_EQ(state.overall_percent, 58);
        EXPECT_EQ(state.completed, std::vector<std::string>{"ffmpeg"});
        ASSERT_EQ(state.failed.size(), 1u);
        EXPECT_EQ(tool_install::to_json(state)["failed"], (Json::array({{{"tool", "pandoc"}, {"error", failed.message}}})));
    }
    {
        // Everything completed but fewer than queued (the catalogue failed for none): below 100.
        Events events;
        ASSERT_TRUE(tool_install::begin_install_run({"ffmpeg", "pandoc"}));
        // One of two queued tools completed and no failure listed. An empty failure list is
        // therefore not enough for 100: the completed tools must cover the queue. As no report was
        // sent, the value stays 0.
        tool_install::finish_install({"ffmpeg"}, {});
        EXPECT_EQ(tool_install::install_state().overall_percent, 0);
        EXPECT_EQ(events.order.back(), "tools://changed");
    }
}

TEST(FinishInstall, NoLockIsHeldWhileSending) {
    Events events;
    ASSERT_TRUE(tool_install::begin_install_run({"ffmpeg"}));
    // The observer reads the record on the sending thread: it would wait
    // for ever on a lock still held.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // Detached and not joined, since joining a thread that waits on a lock would hang the test as
    // well.
    std::thread([done] {
        tool_install::emit_progress(report("ffmpeg", 0, "done"));
        tool_install::finish_install({"ffmpeg"}, {});
        done->set_value();
    }).detach();
    if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // The record stays locked: nothing after this could run, the teardown included.
        std::fputs("FAILED: an event was sent while the install lock was held\n", stderr);
        // Ends the process without running destructors. The one of `events` resets the record and
        // would wait on the same lock.
        std::_Exit(1);
    }
    // The progress report, the finish and the change. The invalidator's call is not an event and
    // does not count.
    EXPECT_EQ(events.seen.size(), 3u);
}

TEST(CancelToolInstall, SetsTheFlagThatTheNextRunClears) {
    Events events;
    EXPECT_FALSE(tool_install::install_cancel_requested());
    EXPECT_EQ(call("cancel_tool_install").value(), Json(nullptr)) << "no run: null, no visible effect";
    // The complete idle record: `current` is null, the lists are empty arrays and not null, and
    // the percentage is 0.
    EXPECT_EQ(tool_install::to_json(tool_install::install_state()),
              (Json{{"running", false}, {"queue", Json::array()}, {"overallPercent", 0.0}, {"current", nullptr},
                    {"completed", Json::array()}, {"failed", Json::array()}}));
    EXPECT_TRUE(events.seen.empty());
    ASSERT_TRUE(tool_install::begin_install_run({"ffmpeg"}));
    // Without this clearing, a cancel sent while nothing was running could stop the next install
    // before it began.
    EXPECT_FALSE(tool_install::install_cancel_requested()) << "a new run clears it";
    // The command accepts both window labels, and repeating it during the same run does no harm.
    for (const char* label : {"tool-setup", "main"}) {
        EXPECT_EQ(call("cancel_tool_install", Json::object(), label).value(), Json(nullptr));
        EXPECT_TRUE(tool_install::install_cancel_requested());
    }
    // A cancel is only a request. The record stays at running until finish_install is called.
    EXPECT_EQ(call("tool_install_state").value()["running"], true);
}
