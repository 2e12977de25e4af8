// A tool's location comes only from the native chooser: a path in page text
// starts nothing (not even a version query), the store's key a page can write
// is display only, and the chooser's pick is checked in the sandbox before it
// is recorded.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <thread>

#include "../support/chooser.h"
#include "../support/run_command.h"
#include "tool_world.h"
#include "tool_install/probe.h"
#include "tool_runner/locations.h"
#include "tool_runner/runner.h"

namespace {

using tool_world::World;
using test_support::find_chooser;
using test_support::run_command;
using test_support::spin_until;
namespace fs = std::filesystem;

shell::Json wrapped(const std::string& location) { return shell::Json{{"value", location}}; }

// A command on a thread of its own (it may wait on a chooser); detached, so
// one left waiting cannot hang the test's end.
std::future<shell::Result<shell::Json>> start_command(const char* name, const shell::Json& args, const std::string& label) {
    auto promise = std::make_shared<std::promise<shell::Result<shell::Json>>>();
    auto future = promise->get_future();
    std::thread([=] { promise->set_value(run_command(name, args, label)); }).detach();
    return future;
}

std::optional<shell::Result<shell::Json>> answer_within(const char* name, const shell::Json& args, const std::string& label) {
    auto future = start_command(name, args, label);
    if (future.wait_for(std::chrono::seconds(3)) != std::future_status::ready) return std::nullopt;
    return future.get();
}

shell::Result<shell::Json> answer_of(std::future<shell::Result<shell::Json>>& answer) {
    if (!spin_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
        return shell::fail("no answer");
    return answer.get();
}

}  // namespace

TEST(ChosenToolLocation, PageTextNamesNoProgramToRun) {
    World w;
    auto evil = w.tool(w.root.path / "outside/evil.sh", "pandoc 3.1 from the page");
    std::optional<std::string> refusal;
    for (const char* label : {"main", "tool-setup", "settings", "quick"})
        for (const fs::path& path : {evil, w.root.path / "outside/missing"}) {
            auto answer = run_command("validate_tool_path", {{"tool", "pandoc"}, {"path", path.string()}}, label);
            ASSERT_FALSE(answer) << label << " " << path;
            // One sentence for every path: the answer tells nothing about what lies there.
            if (!refusal) refusal = answer.error();
            EXPECT_EQ(answer.error(), *refusal) << label << " " << path;
        }
    EXPECT_EQ(w.starts(evil), 0);

    // The store's key, written as the page can write it, is not run by a conversion.
    w.save("pandoc_install_location", wrapped(evil.string()));
    EXPECT_EQ(tool_runner::check_saved_tool_location("pandoc"), std::nullopt);
    auto run = tool_runner::call_local_tool(
        tool_runner::ToolCall{"pandoc", {}, "saved", std::nullopt, std::nullopt, "main", std::nullopt, {}});
    EXPECT_FALSE(run) << run.value();
    EXPECT_EQ(tool_install::detect_tool("pandoc"), std::nullopt);
    EXPECT_EQ(w.starts(evil), 0);
}

// Picking and recording the program is shown end to end, through the test
// build's own chooser answers; here, who may open the chooser and what a
// cancel leaves.
TEST(ChosenToolLocation, OnlySetupWindowsOpenTheChooserAndACancelRecordsNothing) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display for a file chooser";
    World w;
    for (const char* label : {"log", "quick", "quick-job-0f8c2a1e-4b7d-4c3a-9e1f-2a3b4c5d6e7f", "right-click-setup", "update"}) {
        auto refused = answer_within("choose_tool_location", {{"tool", "pandoc"}}, label);
        ASSERT_TRUE(refused) << label << " got a chooser";
        EXPECT_EQ(refused->error(), "Choose a tool in setup") << label;
    }
    auto unknown = answer_within("choose_tool_location", {{"tool", "bash"}}, "tool-setup");
    ASSERT_TRUE(unknown) << "an unknown tool got a chooser";
    EXPECT_EQ(unknown->error(), "Unknown tool");

    w.choose("pandoc", "/opt/earlier/pandoc");
    auto answer = start_command("choose_tool_location", {{"tool", "pandoc"}, {"title", "Locate Pandoc…"}}, "settings");
    ASSERT_TRUE(spin_until([] { return find_chooser() != nullptr; })) << "the chooser did not show";
    // One such chooser at a time.
    auto second = answer_within("choose_tool_location", {{"tool", "ffmpeg"}}, "main");
    ASSERT_TRUE(second) << "a second chooser was opened";
    EXPECT_EQ(second->error(), "The tool location dialog is already open");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(find_chooser())), "Locate Pandoc…");
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(find_chooser())), GTK_FILE_CHOOSER_ACTION_OPEN);
    gtk_dialog_response(GTK_DIALOG(find_chooser()), GTK_RESPONSE_CANCEL);
    auto none = answer_of(answer);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none.value(), shell::Json(nullptr));
    EXPECT_EQ(tool_install::custom_tool_path("pandoc"), "/opt/earlier/pandoc");
}

TEST(ChosenToolLocation, ThePicksVersionQueryReadsNothingOutsideItsFolders) {
    World w;
    auto secret = w.root.path / "outside/secret.txt";
    fs::create_directories(secret.parent_path());
    std::ofstream(secret) << "s3cret";
    // It answers as the tool and says what it could read.
    auto program = w.tool(w.root.path / "mine/pandoc", "", 0,
                          "read=$(/bin/cat '" + secret.string() + "' 2>/dev/null || echo none)\n"
                          "echo \"pandoc 3.1 read=$read\"; exit 0");
    auto unconfined = tool_install::run_picked_tool_version("pandoc", program.string());
    ASSERT_TRUE(unconfined) << unconfined.error();
    EXPECT_EQ(unconfined.value(), "pandoc 3.1 read=s3cret") << "the same query unconfined reads the file";

    tool_sandbox::set_confinement_for_tests(true);
    const auto& support = tool_sandbox::support();
    if (support.landlock_abi == 0) GTEST_SKIP() << "no Landlock on this kernel";
    auto confined = tool_install::run_picked_tool_version("pandoc", program.string());
    ASSERT_TRUE(confined) << confined.error();
    EXPECT_EQ(confined.value(), "pandoc 3.1 read=none");
}
