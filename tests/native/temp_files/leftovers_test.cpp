// What a killed or crashed run left in its own folders goes at the next
// start; what a running program or another user owns, links and files
// under such names stay.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../conversion_jobs/engine_support.h"
#include "temp_files/temp_files.h"

namespace fs = std::filesystem;

namespace {

// A pid that ended a moment ago: started, ended and reaped here.
pid_t ended_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

TEST(Leftovers, FoldersOfEndedRunsGoAndEverythingElseStays) {
    engine_support::PrivateTmpdir tmp;
    const std::string dead = std::to_string(ended_pid()), alive = std::to_string(::getpid());
    const std::string other = std::to_string(::getppid());  // another program, still running
    struct Row {
        std::string name;
        bool folder, removed;
    } rows[] = {
        {"vessa-temp-a.run-" + dead, true, true},
        {"mrv-helper-" + dead + "-b", true, true},
        {"vessa-temp-c.run-" + alive, true, false},  // this program's own, still running
        {"mrv-helper-" + alive + "-d", true, false},
        {"vessa-temp-i.run-" + other, true, false},
        {"mrv-helper-" + other + "-j", true, false},
        {"vessa-temp-e.run-" + dead, false, false},  // a file under a run's name
        {"vessa-temp-f.wav", true, false},           // no run's name
        {"mrv-helper-g", true, false},
        {"other.run-" + dead, true, false},
    };
    for (const auto& row : rows) {
        if (row.folder) {
            fs::create_directories(tmp.temp / row.name / "inside");
            std::ofstream(tmp.temp / row.name / "inside" / "partial.bin") << "half";
        } else {
            std::ofstream(tmp.temp / row.name) << "file";
        }
    }
    // A link under a run's name is never followed into what it names.
    fs::create_directories(tmp.root.path / "kept");
    std::ofstream(tmp.root.path / "kept" / "precious") << "keep";
    fs::create_directory_symlink(tmp.root.path / "kept", tmp.temp / ("vessa-temp-h.run-" + dead));

    EXPECT_EQ(temp_files::remove_ended_runs_leftovers(), 2u);
    for (const auto& row : rows) EXPECT_EQ(fs::exists(tmp.temp / row.name), !row.removed) << row.name;
    EXPECT_TRUE(fs::exists(tmp.root.path / "kept" / "precious"));
    EXPECT_TRUE(fs::is_symlink(tmp.temp / ("vessa-temp-h.run-" + dead)));
}
