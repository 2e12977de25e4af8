// The version probe against real child processes: first-line rules, exit
// statuses, the output cap, the time limit, and the version-line table.
#include "tool_install/probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <string>

#include "../conversion_jobs/engine_support.h"
#include "../support/wait.h"

namespace {

using namespace std::chrono_literals;
using tool_install::ProbeCommand;
using tool_install::run_first_line_with_timeout;

shell::Result<std::string> sh(const std::string& script, std::chrono::milliseconds limit = 10s) {
    return run_first_line_with_timeout(ProbeCommand{"/bin/sh", {"-c", script}, {}}, limit);
}

// Alive and not a zombie waiting for whoever adopted it to reap it.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

std::string error_of(const shell::Result<std::string>& r) { return r ? "(answered) " + r.value() : r.error(); }

}  // namespace

TEST(VersionProbe, AnswersAndFailures) {
    struct Row {
        const char* name;
        std::string script;
        std::string expected;  // the answer, or the failure text
        bool answers;
    } rows[] = {
        {"second line, trimmed", "printf '\\n   Tool 1.2 \\t\\r\\nnext\\n'", "Tool 1.2", true},
        {"Unicode spaces trimmed", "printf '\\342\\200\\203v9\\342\\200\\203\\n'", "v9", true},
        {"only blank lines", "printf '\\n  \\n\\t\\n'", "produced no output", false},
        {"nothing at all", "true", "produced no output", false},
        {"code 2, last error line", "echo first >&2; echo 'second line' >&2; exit 2", "exited with Some(2): second line", false},
        {"code 3, no error output", "exit 3", "exited with Some(3): ", false},
        {"ended by a signal", "echo gone >&2; kill -9 $$", "exited with None: gone", false},
        // Exactly at the cap, never over it: past it, whether the program is
        // stopped or read depends on whether a poll comes before its exit.
        // The read of a longer output is the next test's.
        {"an answer that fills the cap exactly", "head -c 65536 /dev/zero | tr '\\0' 'v'", std::string(65536, 'v'),
         true},
    };
    for (const auto& row : rows) {
        auto result = sh(row.script);
        EXPECT_EQ(result.ok(), row.answers) << row.name << ": " << error_of(result);
        EXPECT_EQ(result ? result.value() : result.error(), row.expected) << row.name;
    }
    EXPECT_EQ(error_of(run_first_line_with_timeout(ProbeCommand{"/nonexistent/tool", {}, {}}, 1s)),
              "No such file or directory");
    EXPECT_EQ(error_of(sh("echo x", 0ms)), "timed out");
    auto env = run_first_line_with_timeout(ProbeCommand{"/bin/sh", {"-c", "echo $PROBE_VALUE"}, {{"PROBE_VALUE", "set"}}}, 5s);
    EXPECT_EQ(error_of(env), "(answered) set");
}

TEST(VersionProbe, AnEndedProgramsOutputIsReadToTheCap) {
    engine_support::TempDir dir;
    const auto file = dir.path / "out";
    std::ofstream(file) << std::string(100'000, 'v') << "\n";
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::lseek(fd, 0, SEEK_END);  // it rewinds first
    auto read = tool_install::read_probe_output(fd);
    ::close(fd);
    EXPECT_EQ(error_of(read), "(answered) " + std::string(65536, 'v'));
}

TEST(VersionProbe, NothingIsLeftRunning) {
    engine_support::TempDir dir;
    const std::string pid_file = (dir.path / "pid").string();
    // The child and a grandchild of its group, both waiting for ever.
    auto start = std::chrono::steady_clock::now();
    // Long enough for a loaded machine to start the shell and write the pid.
    auto slow = sh("sleep 300 & echo $! > " + pid_file + "; wait", 3s);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error_of(slow), "timed out");
    EXPECT_LT(took, 60s) << "the limit ended it, not the sleep's 300 s";
    pid_t grandchild = 0;
    std::ifstream(pid_file) >> grandchild;
    ASSERT_GT(grandchild, 0);
    // SIGKILL went to the whole group before the probe returned; dying
    // takes the kernel a moment on a loaded machine.
    test_support::wait_until([&] { return !running(grandchild); });
    EXPECT_FALSE(running(grandchild)) << "the grandchild is gone once the probe returned";

    // A stream over the cap stops the program long before the time limit.
    start = std::chrono::steady_clock::now();
    auto chatty = sh("head -c 100000 /dev/zero >&2; sleep 300", 240s);
    EXPECT_EQ(error_of(chatty), "produced too much output");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "not the 240 s limit";
    auto exactly = sh("head -c 65536 /dev/zero >&2; sleep 0.3; echo fine", 30s);
    EXPECT_EQ(error_of(exactly), "(answered) fine") << "65,536 bytes are not over the cap";
}

TEST(VersionProbe, VersionLinesBelongToTheirTool) {
    struct Row {
        const char* tool;
        const char* line;
        bool matches;
    } rows[] = {
        {"ffmpeg", "ffmpeg version 5.1.6-0+deb12u1 Copyright", true},
        {"ffmpeg", "FFmpeg version 7", true},
        {"ffmpeg", "ffprobe version 5.1", false},
        {"magick", "Version: ImageMagick 6.9.11-60 Q16 x86_64", true},
        {"pandoc", "pandoc 2.17.1.1", true},
        {"pandoc", "pandoc-citeproc 0.17", false},
        {"libreoffice", "LibreOffice 7.4.7.2 40(Build:2)", true},
        {"libreoffice", "LibreOfficeDev 24.8", false},
        {"tex", "pdfTeX 3.141592653-2.6-1.40.24 (TeX Live 2022/Debian)", true},
        {"tex", "This is pdflatex", true},
        {"tex", "XeTeX 3.14", false},
        {"sox", "sox version 14", false},
    };
    for (const auto& row : rows) EXPECT_EQ(tool_install::matches_tool_version(row.tool, row.line), row.matches) << row.line;
    auto real = tool_install::run_tool_version("ffmpeg", "ffmpeg");
    ASSERT_TRUE(real) << real.error();
    EXPECT_TRUE(tool_install::matches_tool_version("ffmpeg", real.value())) << real.value();
}
