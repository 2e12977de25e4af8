// Cold detection of all five tools against the version query of each found
// program run directly, one after another, interleaved in the same run.
// Goal: detection within 1.1 x the slowest single query + 30 ms, because the
// tools are probed in parallel.
//   tool_detection [runs]   (HOME, TMPDIR: private folders)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "shell/store.h"
#include "tool_install/detection.h"
#include "timing.h"

// Learns from one untimed detection which programs exist, then in each run times a full detection
// followed by one version query per found program. The slowest query of a run becomes that run's
// reference, and the medians of both series decide the printed verdict. Query samples are matched
// to programs by position, so the program list must stay unchanged once it is filled. A missed
// goal shows only in the text, since the exit code stays 0.
extern char** environ;

namespace {

using bench::median;
using bench::time_ms;

using Clock = std::chrono::steady_clock;

// The program with its output thrown away, waited for.
void run(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // exec needs the null terminator. The pointers borrow the strings in argv, which therefore has
    // to outlive the spawn.
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        // Waiting makes the timed sample cover the tool's whole life and reaps the child.
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

std::vector<std::string> version_query(const std::string& tool, const std::string& program) {
    if (tool == "ffmpeg") return {program, "-version"};
    if (tool == "libreoffice") return {program, "--headless", "--version"};
    return {program, "--version"};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const char* tmp = std::getenv("TMPDIR");
    shell::store::set_directory(std::string(tmp ? tmp : "/tmp"));
    auto found = tool_install::detected_tools(true);
    std::vector<std::pair<std::string, std::string>> programs;
    for (const auto& [id, tool] : found) {
        std::printf("  %-12s %s\n", id.c_str(), tool ? (tool->path + " (" + tool->source + "): " + tool->version).c_str() : "not found");
        // With the bare word flatpak as path, the query would report flatpak's own version, so
        // such a tool is listed but not timed.
        if (tool && tool->path != "flatpak") programs.emplace_back(id, tool->path);
    }
    std::vector<double> detection, slowest;
    std::vector<std::vector<double>> each(programs.size());
    for (int i = 0; i < runs; ++i) {
        // Done outside the timed call, so that the sample holds detection alone.
        tool_install::reset_detection_for_tests();
        detection.push_back(time_ms([] { (void)tool_install::detected_tools(true); }));
        double worst = 0;
        for (size_t p = 0; p < programs.size(); ++p) {
            double ms = time_ms([&] { run(version_query(programs[p].first, programs[p].second)); });
            each[p].push_back(ms);
            worst = std::max(worst, ms);
        }
        slowest.push_back(worst);
    }
    std::printf("%d runs, interleaved (medians):\n", runs);
    for (size_t p = 0; p < programs.size(); ++p)
        std::printf("  %s version query alone: %.1f ms\n", programs[p].first.c_str(), median(each[p]));
    // With a slowest-query median of 200 ms the limit is 1.1 * 200 + 30 = 250 ms.
    double goal = 1.1 * median(slowest) + 30;
    std::printf("  cold detection of all five tools: %.1f ms; slowest single query %.1f ms; goal <= %.1f ms: %s\n",
                median(detection), median(slowest), goal, median(detection) <= goal ? "met" : "MISSED");
    return 0;
}
