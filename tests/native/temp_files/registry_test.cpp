// The per-window record of owned temporary files, on real files in a private
// TMPDIR: what goes with a window, and everything that must stay.
#include "temp_files/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "../conversion_jobs/engine_support.h"
#include "../support/exit_race.h"
#include "app/command_table.h"
#include "shell/commands.h"
#include "temp_files/temp_files.h"

namespace fs = std::filesystem;
namespace registry = temp_files::registry;

namespace {

class Registry : public ::testing::Test {
protected:
    void TearDown() override { registry::remove_all(); }

    std::string owned(const std::string& label, const char* extension = "mp3") {
        auto path = temp_files::write_temp_file("x", std::string(extension));
        EXPECT_TRUE(path) << path.error();
        registry::record(label, path.value());
        return path.value();
    }
    static void touch(const fs::path& path) { std::ofstream(path) << "x"; }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(temp_)) out.insert(e.path().filename().string());
        return out;
    }

    engine_support::PrivateTmpdir tmpdir_;
    const fs::path& temp_ = tmpdir_.temp;
    fs::path outside_ = tmpdir_.root.path;
};

std::string name_of(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

TEST_F(Registry, ClosingAWindowRemovesItsFilesAndTheNamesMadeFromThem) {
    std::string result = owned("main");
    std::string passlog = owned("main", "ffmpeg-passlog");
    std::string other = owned("settings");
    // What ffmpeg writes beside a pass-log name it was given.
    for (const char* suffix : {"-0.log", "-0.log.mbtree", ".cutree", ".cutree.temp"}) touch(passlog + suffix);
    touch(result + "-0.log");

    EXPECT_EQ(registry::remove_window("main"), 7u);
    EXPECT_EQ(names(), std::set<std::string>{name_of(other)});
    EXPECT_EQ(registry::recorded("main"), 0u);
    EXPECT_EQ(registry::remove_window("main"), 0u);  // forgotten once removed
}

TEST_F(Registry, NeverRemovesAnythingThatIsNotARecordedOwnedFile) {
    std::string mine = owned("main", "mp3");
    const std::string stem = name_of(mine);
    std::string unrecorded = temp_files::write_temp_file("x", std::string("mp3")).value();
    touch(temp_ / "notes.txt");
    touch(temp_ / (stem + "x"));            // the recorded name, then no separator
    touch(temp_ / ("x" + stem + "-0.log"));  // not starting with the name
    fs::create_directory(temp_ / (stem + "-dir"));  // a folder under a derived name
    touch(temp_ / (stem + "-dir") / "inside");
    touch(outside_ / "target.txt");
    fs::create_symlink(outside_ / "target.txt", temp_ / (stem + "-0.log"));  // the link goes, not its target
    // A file of the same name outside the temporary folder.
    touch(outside_ / stem);
    // A path that write_temp_file never answers is not recorded at all.
    touch(outside_ / "vessa-temp-planted.mp3");
    registry::record("main", (outside_ / "vessa-temp-planted.mp3").string());
    registry::record("main", (temp_ / "notes.txt").string());
    EXPECT_EQ(registry::recorded("main"), 1u);

    EXPECT_EQ(registry::remove_window("main"), 2u);
    EXPECT_EQ(names(), (std::set<std::string>{name_of(unrecorded), "notes.txt", stem + "x", "x" + stem + "-0.log", stem + "-dir"}));
    EXPECT_TRUE(fs::exists(temp_ / (stem + "-dir") / "inside"));
    EXPECT_TRUE(fs::exists(outside_ / "target.txt"));
    EXPECT_TRUE(fs::exists(outside_ / stem));
    EXPECT_TRUE(fs::exists(outside_ / "vessa-temp-planted.mp3"));
}

TEST_F(Registry, ExitRemovesEveryWindowsFiles) {
    owned("main");
    owned("quick");
    owned("quick-job-00000000-0000-4000-8000-000000000000", "wav");
    touch(temp_ / "vessa-temp-someone-elses.tmp");
    EXPECT_EQ(registry::remove_all(), 3u);
    EXPECT_EQ(names(), std::set<std::string>{"vessa-temp-someone-elses.tmp"});
    EXPECT_EQ(registry::recorded("quick"), 0u);
}

// A command on a worker thread may still note a file while the process runs
// its exit handlers; the registry must still be there for it. (The sanitizer
// build reports the use after free; the child's exit status carries it.)
TEST_F(Registry, AFileNotedWhileTheProcessExitsFindsTheRegistry) {
    int i = 0;
    // Names a file (noting it as made here) and records it for a window.
    EXPECT_EQ(test_support::status_of_exit_during([] {}, [i]() mutable {
                  registry::record("main", temp_files::new_owned_path("run-" + std::to_string(i++)));
              }),
              0);
}

TEST_F(Registry, FilesThePageRemovedAreForgottenAsTheRecordGrows) {
    // A long-lived window converting thousands of files keeps a record of
    // what is left, not of everything it ever made.
    std::vector<std::string> kept;
    for (int i = 0; i < 1000; ++i) {
        std::string path = owned("main");
        if (i % 100 == 0) kept.push_back(path);
        else ASSERT_TRUE(temp_files::remove_owned_temp_file(path).value());
    }
    EXPECT_LT(registry::recorded("main"), 100u);
    EXPECT_GE(registry::recorded("main"), kept.size());
    EXPECT_EQ(registry::remove_window("main"), kept.size());
    EXPECT_TRUE(names().empty());
}

TEST_F(Registry, TheWriteCommandRecordsUnderTheCallingWindow) {
    app::register_all_commands();
    const shell::commands::Command* command = shell::commands::find_command("write_temp_file");
    ASSERT_NE(command, nullptr);
    auto write_as = [&](std::string label) {
        shell::Json args = {{"fileBytes", {1, 2}}, {"extension", "mp3"}};
        std::string name = "write_temp_file";
        auto written = command->body(shell::commands::Call{args, label, name});
        EXPECT_TRUE(written) << written.error();
        return written.value().get<std::string>();
    };
    std::string from_main = write_as("main");
    std::string from_worker = write_as("quick");
    EXPECT_EQ(registry::recorded("main"), 1u);
    EXPECT_EQ(registry::remove_window("quick"), 1u);
    EXPECT_TRUE(fs::exists(from_main));
    EXPECT_FALSE(fs::exists(from_worker));
}
