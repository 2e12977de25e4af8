// The job registry against real child processes: process groups, cancels,
// finish, temporary outputs and the update reservation.
#include "conversion_jobs/jobs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "engine_support.h"
#include "../support/wait.h"

namespace fs = std::filesystem;
using namespace conversion_jobs;
using namespace std::chrono_literals;
using engine_support::eventually_gone;
using engine_support::process_gone;
using engine_support::TempDir;

namespace {

// Drives the job registry with small shell children and checks error texts, files and process ids.
// A job is begun under a window label and an id, processes and temporary outputs are attached to
// it, and it ends with finish, which is refused while a process is held. Cancelling kills the
// attached process groups and deletes recorded outputs, but the job stays registered until finish.
// The registry is shared by the whole test process, so tests use fresh ids and finish what they
// begin; the last test depends on finding no job left.
std::string fresh_id() {
    static int n = 0;
    return "job-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// Fields not set here keep their defaults; tests change the environment or folder afterwards.
SpawnOptions command(std::string program, std::vector<std::string> args) {
    SpawnOptions options;
    options.program = std::move(program);
    options.args = std::move(args);
    return options;
}

// sh leaves a grandchild in its group and writes "child grandchild" pids.
SpawnOptions child_with_grandchild(const fs::path& pid_file, const char* then) {
    // The file path is passed as $1, so it needs no quoting inside the script, and the extra "sh"
    // fills $0. In the script $$ is the shell and $! the background sleep. With "wait" as the last
    // step the child stays alive; with "echo done" it ends and leaves the sleep behind.
    SpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", std::string("sleep 60 & echo $$ $! > \"$1\"; ") + then, "sh", pid_file.string()};
    return options;
}

std::pair<pid_t, pid_t> read_pids(const fs::path& file) {
    // The shell creates the file before echo writes to it, so existence alone is not enough: an
    // empty file would be read as two zeros.
    test_support::wait_until([&] { return fs::exists(file) && fs::file_size(file) > 0; });
    std::ifstream in(file);
    pid_t a = 0, b = 0;
    in >> a >> b;
    return {a, b};
}

}  // namespace

// A job is identified by label and id together, so an equal id under another label neither
// collides with it nor ends with it.
TEST(JobRegistry, KeysAreWindowAndIdAndFinishedJobsAreGone) {
    std::string id = fresh_id();
    ASSERT_TRUE(begin("main", id));
    auto again = begin("main", id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Conversion already exists");
    // The same id from another window is another job.
    ASSERT_TRUE(begin("quick", id));
    EXPECT_TRUE(finish("quick", id));
    // The first window's job is still there, then gone after finish.
    EXPECT_TRUE(lookup("main", id));
    EXPECT_TRUE(finish("main", id));
    EXPECT_EQ(lookup("main", id).error(), kCancelled);
    // Finishing or cancelling what is unknown.
    EXPECT_TRUE(finish("main", id));
    // The two calls treat an unknown job differently: finish succeeds and may be repeated, while
    // cancel reports the job as cancelled.
    EXPECT_EQ(cancel("main", id).error(), kCancelled);
}

TEST(JobRegistry, CancelKillsTheWholeGroupAndTheWaitSaysCancelled) {
    TempDir dir;
    std::string id = fresh_id();
    ASSERT_TRUE(begin("main", id));
    auto process = Process::spawn(child_with_grandchild(dir.path / "pids", "wait"), "main", id);
    ASSERT_TRUE(process) << process.error();
    // The wait blocks, so it gets its own thread. Process is moved into the lambda, which must be
    // mutable to move it on into wait.
    auto waited = std::async(std::launch::async, [p = std::move(process.value())]() mutable { return wait(std::move(p)); });
    // Reading the pids first makes sure the grandchild is running before the cancel; otherwise the
    // group might be killed before there was a grandchild to lose.
    auto [child, grandchild] = read_pids(dir.path / "pids");
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(cancel("main", id));
    auto result = waited.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kCancelled);
    EXPECT_TRUE(eventually_gone(child));
    EXPECT_TRUE(eventually_gone(grandchild));
    // A second cancel finds only empty slots and a group that is gone.
    EXPECT_TRUE(cancel("main", id));
    EXPECT_TRUE(finish("main", id));
}

// The sleep inherits the child's standard output, so the pipe has no end of file while it lives,
// even though the child has written "done" and exited.
TEST(JobRegistry, GrandchildLeftBehindIsKilledWhenTheChildEnds) {
    TempDir dir;
    auto process = Process::spawn(child_with_grandchild(dir.path / "pids", "echo done"), "main", std::nullopt);
    ASSERT_TRUE(process);
    auto result = wait(std::move(process.value()));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result.value().status.success());
    EXPECT_EQ(result.value().stdout_bytes, "done\n");
    EXPECT_TRUE(eventually_gone(read_pids(dir.path / "pids").second));
}

TEST(JobRegistry, SpawnRefusedForUnknownOrCancelledJobStartsNothing) {
    TempDir dir;
    fs::path marker = dir.path / "started";
    // The marker file shows whether a child ever ran, which the returned error alone would not
    // prove.
    SpawnOptions touch = command("/bin/sh", {"-c", "touch \"$1\"", "sh", marker.string()});
    std::string id = fresh_id();

    auto unknown = Process::spawn(touch, "main", id);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), kCancelled);

    ASSERT_TRUE(begin("main", id));
    // The id is registered by now, but under another label, so the spawn is refused just as for an
    // unknown job.
    auto other_window = Process::spawn(touch, "quick", id);
    ASSERT_FALSE(other_window);
    EXPECT_EQ(other_window.error(), kCancelled);

    ASSERT_TRUE(cancel("main", id));
    auto cancelled = Process::spawn(touch, "main", id);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), kCancelled);
    // A child started by mistake would need a moment to create the marker; checking at once could
    // miss it.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(finish("main", id));
}

TEST(JobRegistry, FailedStartLeavesNoSlotAndNamesTheProgram) {
    std::string id = fresh_id();
    ASSERT_TRUE(begin("main", id));
    auto missing = Process::spawn(command("/nonexistent/tool", {}), "main", id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Could not start /nonexistent/tool: No such file or directory");
    // A bare name is searched for in PATH, unlike the absolute path above, and must fail with the
    // same form of message.
    auto bare = Process::spawn(command("no-such-tool-anywhere", {}), "main", id);
    EXPECT_EQ(bare.error(), "Could not start no-such-tool-anywhere: No such file or directory");
    EXPECT_TRUE(finish("main", id));  // no slot was left behind
}

TEST(JobRegistry, FinishWaitsUntilEveryProcessIsReleased) {
    std::string id = fresh_id();
    ASSERT_TRUE(begin("main", id));
    {
        auto process = Process::spawn(command("/bin/sleep", {"60"}), "main", id);
        ASSERT_TRUE(process);
        pid_t pid = process.value().pid();
        // A refused finish changes nothing: the job can still be looked up and the same call
        // succeeds once the process is released.
        auto busy = finish("main", id);
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error(), "Conversion processes are still stopping");
        EXPECT_TRUE(lookup("main", id));
        // Dropping the Process kills and reaps the child.
        { auto dropped = std::move(process.value()); }
        // No polling here: the child must already be gone when the drop returns.
        EXPECT_TRUE(process_gone(pid));
    }
    EXPECT_TRUE(finish("main", id));
}

TEST(JobRegistry, ChildGetsNullInputEnvironmentChangesAndFolder) {
    TempDir dir;
    // Set in this process so that the child would inherit it; only a real removal from the child's
    // environment makes the script print "unset".
    setenv("MRV_TEST_REMOVED", "still here", 1);
    // The form ${NAME-unset} falls back only when the variable does not exist, so one that was
    // merely emptied would print nothing. The leading cat would copy any input it got in front of
    // the folder name.
    SpawnOptions options = command("/bin/sh", {"-c", "cat; pwd; echo \"${MRV_TEST_SET}|${MRV_TEST_REMOVED-unset}\""});
    // A value sets the variable for the child and nullopt removes it.
    options.env = {{"MRV_TEST_SET", "value with spaces"}, {"MRV_TEST_REMOVED", std::nullopt}};
    options.working_dir = dir.path.string();
    auto process = Process::spawn(options, "main", std::nullopt);
    ASSERT_TRUE(process);
    auto result = wait(std::move(process.value()));  // cat ends at once: stdin is the null device
    unsetenv("MRV_TEST_REMOVED");
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value().stdout_bytes, dir.path.string() + "\nvalue with spaces|unset\n");
}

TEST(JobRegistry, ExitStatusOfCodeAndSignal) {
    auto code = wait(std::move(Process::spawn(command("/bin/sh", {"-c", "exit 7"}), "main", std::nullopt).value()));
    ASSERT_TRUE(code);
    EXPECT_EQ(code.value().status.code, 7);
    // The shell kills itself, so the direct child ends by the signal and there is no exit code to
    // report. The optional stays empty instead of holding a made-up number.
    auto signalled = wait(std::move(Process::spawn(command("/bin/sh", {"-c", "kill -9 $$"}), "main", std::nullopt).value()));
    ASSERT_TRUE(signalled);
    EXPECT_FALSE(signalled.value().status.code.has_value());
    EXPECT_EQ(signalled.value().status.signal, SIGKILL);
}

TEST(JobRegistry, TemporaryOutputsAreDeletedOnCancelOnly) {
    TempDir dir;
    auto make = [&](const char* name) {
        auto path = dir.path / name;
        std::ofstream(path) << "x";
        return path.string();
    };
    std::string id = fresh_id();
    std::string recorded = make("recorded"), stranger = make("stranger");
    // An unknown job leaves the file alone.
    EXPECT_EQ(own_temporary_output("main", id, stranger).error(), kCancelled);
    EXPECT_TRUE(fs::exists(stranger));

    ASSERT_TRUE(begin("main", id));
    // Recording leaves the file in place; it is the cancel that deletes it.
    ASSERT_TRUE(own_temporary_output("main", id, recorded));
    EXPECT_TRUE(fs::exists(recorded));
    ASSERT_TRUE(cancel("main", id));
    EXPECT_FALSE(fs::exists(recorded));
    // Once cancelled, a new output is deleted at once.
    std::string late = make("late");
    // An output may be finished just after the cancel, when nothing would come back to delete it.
    // The failing call removes it, so the path must not be used afterwards.
    EXPECT_EQ(own_temporary_output("main", id, late).error(), kCancelled);
    EXPECT_FALSE(fs::exists(late));
    EXPECT_TRUE(finish("main", id));
}

TEST(JobRegistry, CommitRunsStepsOnlyForLiveJobs) {
    std::string id = fresh_id();
    int runs = 0;
    auto step = [&] {
        ++runs;
        return shell::ok();
    };
    EXPECT_TRUE(commit("main", std::nullopt, step));  // no id: no checks
    EXPECT_EQ(commit("main", id, step).error(), kCancelled);
    ASSERT_TRUE(begin("main", id));
    EXPECT_TRUE(commit("main", id, step));
    ASSERT_TRUE(cancel("main", id));
    EXPECT_EQ(commit("main", id, step).error(), kCancelled);
    // The step ran once without an id and once for the live job, which makes 2; the unknown and
    // the cancelled job were refused before it could run.
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(finish("main", id));
}

// One job holds a process group and the other a recorded file, so a single window cancel has to
// clean up both kinds.
TEST(JobRegistry, DestroyedWindowCancelsItsJobsWhichStayRegistered) {
    TempDir dir;
    const std::string label = "quick-job-destroyed";
    std::string a = fresh_id(), b = fresh_id(), other = fresh_id();
    ASSERT_TRUE(begin(label, a));
    ASSERT_TRUE(begin(label, b));
    ASSERT_TRUE(begin("main", other));
    std::string output = (dir.path / "out").string();
    std::ofstream(output) << "x";
    ASSERT_TRUE(own_temporary_output(label, b, output));
    auto process = Process::spawn(child_with_grandchild(dir.path / "pids", "wait"), label, a);
    ASSERT_TRUE(process);
    auto waited = std::async(std::launch::async, [p = std::move(process.value())]() mutable { return wait(std::move(p)); });
    auto [child, grandchild] = read_pids(dir.path / "pids");

    cancel_window(label);
    EXPECT_EQ(waited.get().error(), kCancelled);
    EXPECT_TRUE(eventually_gone(child));
    EXPECT_TRUE(eventually_gone(grandchild));
    EXPECT_FALSE(fs::exists(output));
    // Still registered, so an update stays refused; the other window's job untouched.
    EXPECT_TRUE(lookup(label, a));
    // Commit succeeds only for a job that was not cancelled, which shows that the cancel stayed
    // within its own label.
    EXPECT_TRUE(commit("main", other));
    // Registration alone blocks an update. Both jobs of the window are cancelled and their work is
    // gone, but they still count until finish is called.
    auto refused = reserve_update_install();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "A conversion or preview is still processing. Try updating in a moment.");
    // Nothing finishes a destroyed window's jobs in the program; the test does.
    for (const auto& id : {a, b}) EXPECT_TRUE(finish(label, id));
    EXPECT_TRUE(finish("main", other));
}

TEST(JobRegistry, UpdateReservationAndConversionsExcludeEachOther) {
    // A job left over from another test would make the reservation below fail for an unrelated
    // reason, so that is ruled out first.
    ASSERT_FALSE(any_job_registered()) << "an earlier test left a job registered";
    {
        // The reservation lasts as long as this object. The inner block ends it, and the begin
        // after the block relies on that.
        auto reservation = reserve_update_install();
        ASSERT_TRUE(reservation) << reservation.error();
        auto second = reserve_update_install();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), "An update is already being installed.");
        // The exclusion also works this way round: while the reservation is held, even a new id is
        // turned away.
        auto refused = begin("main", fresh_id());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "An update is being installed. The app will reopen shortly.");
    }
    std::string id = fresh_id();
    EXPECT_TRUE(begin("main", id));  // released: conversions begin again
    EXPECT_TRUE(any_job_registered());
    EXPECT_TRUE(finish("main", id));
}
