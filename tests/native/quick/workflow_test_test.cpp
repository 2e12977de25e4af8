/*
 * Calls the quick_workflow commands through the command table, as a window would, and expects a
 * refusal from each. Arguments are checked first, so a malformed call gets its argument sentence
 * whichever window sends it; only a well-formed one reaches the body's own refusals. The second
 * test confirms that a refused call leaves the job queue and the disk untouched.
 */
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "fixture.h"
#include "quick/state.h"
#include "shell/commands.h"

using shell::Json;

namespace {

// Does a command's dispatch by hand: look up, check the arguments, run the body with the calling
// window's label. It registers on each call, so registering must bear repetition. An unknown name
// becomes a failure text that matches no expected answer, so a misspelt row can't pass.
shell::Result<Json> call(const std::string& name, const Json& args, const std::string& label) {
    app::register_all_commands();
    const shell::commands::Command* command = shell::commands::find_command(name);
    if (!command) return shell::fail("no command " + name);
    if (auto error = shell::commands::check_args(*command, args)) return shell::fail(*error);
    return command->body(shell::commands::Call{args, label, command->name});
}

// A well-formed action for the rows that are meant to get past the argument check.
const Json kConvert = {{"action", "convert"}, {"format", "png"}};

}  // namespace

TEST(QuickWorkflowTest, EveryCommandChecksItsArgumentsThenRefuses) {
    struct Row {
        const char* name;
        Json args;
        const char* label;
        std::string answer;
    };
    const std::string invalid_action = "invalid args `action` for command `quick_workflow_run`: ";
    // Pairs of rows show the order of checks. From "quick", the unknown action "resize" gets the
    // argument sentence, while a valid crop gets the sentence about the window. Strength must fit
    // eight bits: 255 goes on to the body's refusal, 256 is stopped before it.
    const std::vector<Row> rows = {
        {"quick_workflow_run", {{"source", "/a.jpg"}, {"action", kConvert}}, "main", "Right-click workflow testing is not enabled"},
        {"quick_workflow_run", {{"source", "/a.jpg"}, {"action", kConvert}, {"strength", 255}, {"edit", {{"crop", nullptr}}}}, "main",
         "Right-click workflow testing is not enabled"},
        {"quick_workflow_run", {{"source", "/a.jpg"}, {"action", {{"action", "crop"}}}}, "quick", "Workflow controller must run in the main window"},
        {"quick_workflow_run", {{"source", "/a.jpg"}}, "main",
         "invalid args `action` for command `quick_workflow_run`: command quick_workflow_run missing required key action"},
        {"quick_workflow_run", {{"source", "/a.jpg"}, {"action", {{"action", "resize"}}}}, "quick",
         invalid_action + "unknown variant `resize`, expected one of `convert`, `compress`, `crop`, `trim`, `open`"},
        {"quick_workflow_run", {{"source", "/a.jpg"}, {"action", {{"action", "convert"}}}}, "main", invalid_action + "missing field `format`"},
        {"quick_workflow_run", {{"source", "/a.jpg"}, {"action", {{"action", "compress"}, {"preset", "adjust"}}}}, "main",
         invalid_action + "unknown variant string \"adjust\", expected `balanced` or `smallest`"},
        {"quick_workflow_run", {{"source", "/a.jpg"}, {"action", kConvert}, {"strength", 256}}, "main",
         "invalid args `strength` for command `quick_workflow_run`: invalid value: integer `256`, expected u8"},
        {"quick_workflow_started", {{"job", Json::object()}}, "quick", "Only the real test worker may report a job"},
        {"quick_workflow_finished", {{"report", 1}}, "main", "Only the real test worker may finish a job"},
        {"quick_workflow_cleanup", {{"directory", "/tmp"}}, "main", "Right-click workflow testing is not enabled"},
        {"quick_workflow_cleanup", Json::object(), "main",
         "invalid args `directory` for command `quick_workflow_cleanup`: command quick_workflow_cleanup missing required key directory"},
    };
    for (const Row& row : rows) {
        auto answer = call(row.name, row.args, row.label);
        // Names and arguments are printed together, since several rows share a command.
        ASSERT_FALSE(answer) << row.name << " " << row.args.dump();
        EXPECT_EQ(answer.error(), row.answer) << row.name << " " << row.args.dump();
    }
}

TEST(QuickWorkflowTest, RunQueuesNothingAndCleanupDeletesNothing) {
    // Clears jobs queued by earlier tests in the same process, which would otherwise make the
    // emptiness checks below fail.
    quick::reset_state_for_tests();
    quick_test::Scratch scratch;
    const std::string kept = scratch.file("kept.txt");
    // The folder is real and holds a file, so a cleanup that went ahead would be noticed.
    ASSERT_FALSE(call("quick_workflow_cleanup", {{"directory", scratch.root.string()}}, "main"));
    EXPECT_TRUE(quick_test::fs::exists(kept));
    ASSERT_FALSE(call("quick_workflow_run", {{"source", kept}, {"action", kConvert}}, "main"));
    // The source exists and the action is valid, so an empty queue comes from the refusal and not
    // from unusable input.
    EXPECT_TRUE(quick::take_jobs("quick").empty());
    EXPECT_FALSE(quick::is_busy());
}
