/*
 * Runs the progress commands for right-click jobs by name, as a window would, and checks who may
 * publish, list and cancel. Workers publish records that are kept per window label, the main
 * window reads them as a list, and a record goes when its worker reports the end or its window
 * closes. The records are shared by the whole process, so each test holds a Clean object.
 */
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "quick/job_progress.h"
#include "shell/commands.h"

using shell::Json;

namespace {

const std::string kJob = "quick-job-1b4e28ba-2fa1-41d2-883f-0016d3cca427";

// Follows the path of a real call: find the command, check its arguments, then run its body with
// the caller's label. Commands are registered on each call, so registering has to bear repetition.
shell::Result<Json> call(const std::string& name, const Json& args, const std::string& label) {
    app::register_all_commands();
    const shell::commands::Command* command = shell::commands::find_command(name);
    if (!command) return shell::fail("no command " + name);
    if (auto error = shell::commands::check_args(*command, args)) return shell::fail(*error);
    return command->body(shell::commands::Call{args, label, command->name});
}

// A valid record that the tests bend one field at a time. By default it is 1 of 3 done with 12
// seconds left.
Json running(double fraction, int done = 1, int total = 3) {
    return {{"title", "Converting to MP3…"}, {"done", done}, {"total", total}, {"fraction", fraction}, {"secondsLeft", 12.0}, {"running", true}};
}

// Clears at both ends: first what an earlier test left, then this test's own records, even when an
// assertion returns early.
struct Clean {
    Clean() { clear(); }
    ~Clean() { clear(); }
    static void clear() {
        for (const auto& record : quick::progress_records()) quick::clear_progress(record.label);
    }
};

}  // namespace

TEST(QuickJobProgress, WorkersPublishTheMainWindowListsAndEndingDrops) {
    Clean clean;
    ASSERT_TRUE(call("quick_publish_progress", running(0.25), "quick"));
    ASSERT_TRUE(call("quick_publish_progress", running(0.5, 2, 4), kJob));
    ASSERT_TRUE(call("quick_publish_progress", running(0.75, 3, 4), kJob)) << "a later record replaces the earlier";
    auto list = call("quick_progress_list", Json::object(), "main");
    ASSERT_TRUE(list);
    // Three records were published but two are listed, because the second one for the job window
    // took the place of its first.
    ASSERT_EQ(list.value()["jobs"].size(), 2u);
    // The whole object is compared, which also shows that "running" is not passed on to the list.
    EXPECT_EQ(list.value()["jobs"][0], (Json{{"label", "quick"}, {"title", "Converting to MP3…"}, {"done", 1}, {"total", 3}, {"fraction", 0.25}, {"secondsLeft", 12.0}}));
    EXPECT_EQ(list.value()["jobs"][1]["fraction"], 0.75);
    EXPECT_EQ(list.value()["jobs"][1]["done"], 3);

    Json end = running(1);
    // A final record with running set to false removes the entry, although its other fields are
    // valid.
    end["running"] = false;
    ASSERT_TRUE(call("quick_publish_progress", end, "quick"));
    quick::end_progress(kJob);  // its window went away
    EXPECT_EQ(call("quick_progress_list", Json::object(), "main").value()["jobs"], Json::array());
}

TEST(QuickJobProgress, RefusesOtherPublishersAndClampsWhatWorkersSend) {
    Clean clean;
    // "quick-job-x" has the right prefix but no UUID, so the prefix alone does not make a worker.
    for (const char* label : {"main", "settings", "quick-job-x", ""}) {
        auto answer = call("quick_publish_progress", running(0.5), label);
        ASSERT_FALSE(answer) << label;
        EXPECT_EQ(answer.error(), "Progress is only published by the right-click worker");
    }
    EXPECT_TRUE(quick::progress_records().empty());
    // Each number is out of range: a fraction of 7.5 becomes 1.0, 9 done of 4 becomes 4, and -3
    // seconds left becomes no estimate at all. The record is corrected and kept, not refused.
    Json wild = running(7.5, 9, 4);
    wild["secondsLeft"] = -3.0;
    ASSERT_TRUE(call("quick_publish_progress", wild, "quick"));
    auto records = quick::progress_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fraction, 1.0);
    EXPECT_EQ(records[0].done, 4) << "never more done than there are";
    EXPECT_FALSE(records[0].seconds_left);
}

TEST(QuickJobProgress, CancelReachesOnlyARunningWorkerAndOnlyFromTheMainWindow) {
    Clean clean;
    ASSERT_TRUE(call("quick_publish_progress", running(0.5), "quick"));
    // The job label in the fourth row is a proper worker label, but it has published nothing, so
    // it counts as not running. The second row shows that a worker may not cancel even itself.
    struct Row {
        const char* caller;
        std::string target;
        const char* error;  // nullptr: accepted
    } rows[] = {
        {"main", "quick", nullptr},
        {"quick", "quick", "Right-click jobs are only cancelled from the main window"},
        {"settings", "quick", "Right-click jobs are only cancelled from the main window"},
        {"main", kJob, "No right-click job is running there"},
        {"main", "settings", "No right-click job is running there"},
        {"main", "main", "No right-click job is running there"},
    };
    for (const auto& row : rows) {
        auto answer = call("quick_cancel_job", {{"label", row.target}}, row.caller);
        if (!row.error) {
            EXPECT_TRUE(answer) << row.caller << " -> " << row.target;
        } else {
            ASSERT_FALSE(answer) << row.caller << " -> " << row.target;
            EXPECT_EQ(answer.error(), row.error);
        }
    }
}
