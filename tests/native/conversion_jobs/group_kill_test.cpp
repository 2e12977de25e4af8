// Process-group kills measured at the moment they claim to be done: a cancel,
// a child that ends by itself and a dropped Process each leave a grandchild
// behind, and the grandchild must be gone when the call returns, not once it
// would have ended by itself. Also how a child's end is reported: a signal is
// never a success, whatever it wrote first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "conversion_jobs/jobs.h"
#include "engine_support.h"
#include "../support/wait.h"

namespace fs = std::filesystem;
using namespace conversion_jobs;
using namespace std::chrono_literals;
using engine_support::process_gone;
using engine_support::TempDir;

namespace {

// Far longer than any bound below, so a grandchild that is merely waited out
// makes the call slow instead of passing; the bounds themselves are many
// times what a kill takes, so a loaded machine does not fail them.
constexpr const char* kGrandchildSeconds = "300";
constexpr auto kPrompt = 20s;

std::string fresh_id() {
    static int n = 0;
    return "group-kill-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

enum class GrandchildHolds { StandardOutput, StandardError, NoPipe };

const char* name_of(GrandchildHolds holds) {
    switch (holds) {
        case GrandchildHolds::StandardOutput: return "grandchild holds standard output";
        case GrandchildHolds::StandardError: return "grandchild holds standard error";
        case GrandchildHolds::NoPipe: return "grandchild holds no pipe";
    }
    return "";
}

// sh starts a long sleep in its own group, writes "child grandchild" to
// pid_file, then runs `then`. The sleep keeps the chosen pipe open.
SpawnOptions child_with_grandchild(GrandchildHolds holds, const fs::path& pid_file, const std::string& then) {
    std::string redirect;
    if (holds == GrandchildHolds::StandardOutput) redirect = " 2>/dev/null";
    if (holds == GrandchildHolds::StandardError) redirect = " >/dev/null";
    if (holds == GrandchildHolds::NoPipe) redirect = " >/dev/null 2>&1";
    SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", std::string("sleep ") + kGrandchildSeconds + redirect + " & echo $$ $! > \"$1\"; " + then, "sh",
                    pid_file.string()};
    return options;
}

std::pair<pid_t, pid_t> read_pids(const fs::path& file) {
    test_support::wait_until([&] { return fs::exists(file) && fs::file_size(file) > 0; });
    std::ifstream in(file);
    pid_t a = 0, b = 0;
    in >> a >> b;
    return {a, b};
}

// SIGKILL is delivered at once, but the kernel tears the process down
// asynchronously; this grace (at most 10 s) is no time for a sleep to end by itself.
bool gone_within_moments(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (process_gone(pid)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Waits for the call at most kPrompt. If it is late, the test kills the
// group itself so that a failing run does not hang for the sleep.
template <class T>
bool returned_promptly(std::future<T>& call, pid_t group) {
    if (call.wait_for(kPrompt) == std::future_status::ready) return true;
    ::kill(-group, SIGKILL);
    call.wait();
    return false;
}

shell::Result<Finished> wait_for(Process process, GrandchildHolds holds) {
    // Standard error is only drained by wait_reading_stderr.
    if (holds == GrandchildHolds::StandardError) return wait_reading_stderr(std::move(process));
    return wait(std::move(process));
}

}  // namespace

TEST(GroupKill, CancelReturnsPromptlyWithTheGrandchildAlreadyGone) {
    for (auto holds : {GrandchildHolds::StandardOutput, GrandchildHolds::StandardError, GrandchildHolds::NoPipe}) {
        SCOPED_TRACE(name_of(holds));
        TempDir dir;
        std::string id = fresh_id();
        ASSERT_TRUE(begin("main", id));
        SpawnOptions options = child_with_grandchild(holds, dir.path / "pids", "wait");
        if (holds == GrandchildHolds::StandardError) options.stdout_mode = Stream::Null;
        auto process = Process::spawn(options, "main", id);
        ASSERT_TRUE(process) << process.error();
        auto waited = std::async(std::launch::async, [p = std::move(process.value()), holds]() mutable {
            return wait_for(std::move(p), holds);
        });
        auto [child, grandchild] = read_pids(dir.path / "pids");
        ASSERT_GT(grandchild, 0);
        ASSERT_FALSE(process_gone(grandchild)) << "the fixture's grandchild should be running";

        auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(cancel("main", id));
        ASSERT_TRUE(returned_promptly(waited, child)) << "the wait outlasted the cancel by " << kPrompt.count() << " s";
        EXPECT_LT(std::chrono::steady_clock::now() - started, kPrompt);
        EXPECT_TRUE(gone_within_moments(grandchild));
        EXPECT_TRUE(gone_within_moments(child));
        auto result = waited.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kCancelled);
        EXPECT_TRUE(finish("main", id));
    }
}

TEST(GroupKill, ChildEndingByItselfTakesItsGrandchildAlong) {
    for (auto holds : {GrandchildHolds::StandardOutput, GrandchildHolds::StandardError, GrandchildHolds::NoPipe}) {
        SCOPED_TRACE(name_of(holds));
        TempDir dir;
        SpawnOptions options = child_with_grandchild(holds, dir.path / "pids", "echo done");
        auto process = Process::spawn(options, "main", std::nullopt);
        ASSERT_TRUE(process) << process.error();
        pid_t child = process.value().pid();
        auto waited = std::async(std::launch::async, [p = std::move(process.value()), holds]() mutable {
            return wait_for(std::move(p), holds);
        });
        ASSERT_TRUE(returned_promptly(waited, child)) << "the wait waited for the grandchild";
        auto grandchild = read_pids(dir.path / "pids").second;
        ASSERT_GT(grandchild, 0);
        EXPECT_TRUE(gone_within_moments(grandchild));
        auto result = waited.get();
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result.value().status.success());
        if (holds != GrandchildHolds::StandardError) {
            EXPECT_EQ(result.value().stdout_bytes, "done\n");
        }
    }
}

TEST(GroupKill, DroppingAProcessKillsItsGrandchildAtOnce) {
    TempDir dir;
    std::string id = fresh_id();
    ASSERT_TRUE(begin("main", id));
    pid_t grandchild = 0;
    {
        auto process = Process::spawn(child_with_grandchild(GrandchildHolds::StandardOutput, dir.path / "pids", "wait"),
                                      "main", id);
        ASSERT_TRUE(process) << process.error();
        grandchild = read_pids(dir.path / "pids").second;
        ASSERT_GT(grandchild, 0);
        auto started = std::chrono::steady_clock::now();
        { auto dropped = std::move(process.value()); }
        EXPECT_LT(std::chrono::steady_clock::now() - started, kPrompt);
    }
    EXPECT_TRUE(gone_within_moments(grandchild));
    EXPECT_TRUE(finish("main", id)) << "the dropped Process released its slot";
}

// The program's exit ends every child's group, also those of no job (a
// version query, a probe) and those started outside any Process.
TEST(GroupKill, ExitEndsEveryChildWithOrWithoutAJob) {
    TempDir dir;
    std::string id = fresh_id();
    ASSERT_TRUE(begin("main", id));
    auto in_job = Process::spawn(child_with_grandchild(GrandchildHolds::StandardOutput, dir.path / "pids", "wait"), "main", id);
    ASSERT_TRUE(in_job) << in_job.error();
    pid_t grandchild = read_pids(dir.path / "pids").second;
    ASSERT_GT(grandchild, 0);
    SpawnOptions sleeper;
    sleeper.program = "sleep";
    sleeper.args = {"60"};
    auto no_job = Process::spawn(sleeper, "", std::nullopt);
    ASSERT_TRUE(no_job) << no_job.error();
    auto unmanaged = start_unmanaged(sleeper);
    ASSERT_TRUE(unmanaged) << unmanaged.error();
    EXPECT_GE(kill_every_child(), 3u);
    EXPECT_TRUE(gone_within_moments(grandchild));
    EXPECT_TRUE(gone_within_moments(no_job.value().pid()));
    EXPECT_TRUE(gone_within_moments(unmanaged.value()));
    ::waitpid(unmanaged.value(), nullptr, 0);
    forget_child(unmanaged.value());
    { auto dropped = std::move(in_job.value()); }
    { auto dropped = std::move(no_job.value()); }
    EXPECT_TRUE(finish("main", id));
    EXPECT_EQ(kill_every_child(), 0u) << "reaped children leave the list";
}

TEST(ExitStatus, ASignalIsNeverASuccessWhateverTheChildWrote) {
    struct Row {
        const char* script;
        std::optional<int> code;  // nullopt: ended by `signal`
        int signal;
        bool success;
    } rows[] = {
        {"printf partial; exit 0", 0, 0, true},
        {"printf partial; exit 1", 1, 0, false},
        {"printf partial; exit 255", 255, 0, false},
        {"printf partial; kill -TERM $$", std::nullopt, SIGTERM, false},
        {"printf partial; kill -SEGV $$", std::nullopt, SIGSEGV, false},
        {"printf partial; kill -KILL $$", std::nullopt, SIGKILL, false},
        {"printf partial; kill -PIPE $$", std::nullopt, SIGPIPE, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        for (bool reading_stderr : {false, true}) {
            SpawnOptions options;
            options.program = "/bin/sh";
            options.args = {"-c", std::string("printf oops >&2; ") + row.script};
            auto process = Process::spawn(options, "main", std::nullopt);
            ASSERT_TRUE(process) << process.error();
            auto result = reading_stderr ? wait_reading_stderr(std::move(process.value())) : wait(std::move(process.value()));
            ASSERT_TRUE(result) << result.error();
            const ExitStatus& status = result.value().status;
            EXPECT_EQ(status.code, row.code);
            EXPECT_EQ(status.signal, row.signal);
            EXPECT_EQ(status.success(), row.success);
            // What came before the end is kept as written, for the error line.
            EXPECT_EQ(result.value().stdout_bytes, "partial");
            EXPECT_EQ(result.value().stderr_bytes, reading_stderr ? "oops" : "");
        }
    }
}
