// The staged commit and its placement, on real files: hidden staged names,
// owner-only mode, atomic replacement, cancellation between chunks, the busy
// retries and a copy fallback that never loses the old destination.
#include "staged_output/staged_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "../conversion_jobs/engine_support.h"
#include "../support/run_command.h"
#include "app/command_table.h"
#include "shell/commands.h"
#include "shell/fs_scope.h"
#include "../support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using busy_file::Placed;
using busy_file::StepError;

namespace {

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> hidden_files(const fs::path& dir) {
    std::vector<std::string> out;
    // Looks at this one folder, not below it, and returns bare names. rfind with position 0 can
    // match at the start alone, which makes it a prefix test.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".morvane-", 0) == 0) out.push_back(e.path().filename().string());
    return out;
}

// Sets or clears the immutable flag; false when the file system or our
// rights do not allow it (it needs CAP_LINUX_IMMUTABLE).
bool set_immutable(const fs::path& path, bool on) {
    // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer. TearDown comes
    // through here for everything under the root, including the pipe one test plants.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    // The present flags are read first and one bit is changed, so the file's other attributes
    // survive. If the read fails, the short circuit below skips the write, which would otherwise
    // start from zero.
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// The scope is not reset here, unlike in the provenance fixture; the tests that depend on it do so
// themselves, at their start and end.
class StagedOutput : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = root_ / "out";
        fs::create_directory(out_);
        source_ = temp_ / "vessa-temp-result.bin";
        write(source_, "new content");
    }
    void TearDown() override {
        // An immutable entry cannot be deleted, so the flag is cleared even when a test stopped
        // early. The result is ignored because many file systems and ordinary users get false
        // here.
        for (const auto& e : fs::recursive_directory_iterator(root_)) set_immutable(e.path(), false);
    }
    engine_support::PrivateTmpdir tmpdir_;
    const fs::path& root_ = tmpdir_.root.path;
    const fs::path& temp_ = tmpdir_.temp;
    fs::path out_, source_;
};

using test_support::run_command;

}  // namespace

TEST_F(StagedOutput, CommitCreatesAndReplacesAtomically) {
    fs::path destination = out_ / "result.bin";
    auto created = staged_output::commit_completed_file("main", std::nullopt, source_, destination);
    ASSERT_TRUE(created) << created.error();
    // A plain rename on the first attempt: nothing copied, no retries, and therefore no notice for
    // the user.
    EXPECT_FALSE(created.value().copied);
    EXPECT_EQ(created.value().retries, 0);
    EXPECT_EQ(staged_output::notice(created.value()), std::nullopt);
    EXPECT_EQ(read(destination), "new content");
    // The staged file's privacy does not stay on the result (the modes test has the table).
    struct stat created_st{};
    ASSERT_EQ(::stat(destination.c_str(), &created_st), 0);
    EXPECT_EQ(created_st.st_mode & 0777, staged_output::new_file_mode());

    // A reader of the old file keeps the old bytes: the new file replaced it
    // by rename, it was never rewritten in place.
    write(destination, "old content");
    // Opened before the second commit, so the descriptor stays tied to the old file even after its
    // name points elsewhere. Had the commit rewritten the file in place, the read below would
    // return "second result".
    int old_fd = ::open(destination.c_str(), O_RDONLY);
    write(source_, "second result");
    ASSERT_TRUE(staged_output::commit_completed_file("main", std::nullopt, source_, destination));
    // Zero-filled and larger than the 11 bytes of "old content", so what is read ends in a zero
    // byte as EXPECT_STREQ needs.
    char buffer[32] = {};
    ASSERT_GT(::read(old_fd, buffer, sizeof buffer), 0);
    ::close(old_fd);
    EXPECT_STREQ(buffer, "old content");
    EXPECT_EQ(read(destination), "second result");
    EXPECT_TRUE(hidden_files(out_).empty());
    EXPECT_EQ(read(source_), "second result");  // the source is the caller's
}

// Runs the hook once, on the first chunk of the next staged copy.
struct FirstChunk {
    explicit FirstChunk(std::function<void()> body) {
        // The hook keeps a pointer to this object, so the object must stay where it is while a
        // copy can run. The destructor clears the global hook, also when an ASSERT leaves the test
        // early.
        staged_output::set_copy_hook_for_tests([this, body = std::move(body)](off_t) {
            if (!std::exchange(seen, true)) body();
        });
    }
    ~FirstChunk() { staged_output::set_copy_hook_for_tests({}); }
    // Tests assert this after the commit. Without it, a copy that skipped the hook would pass with
    // nothing observed or cancelled.
    bool seen = false;
};

TEST_F(StagedOutput, StagedFileIsHiddenBesideTheDestination) {
    // Three chunks, so the copy is seen between its first and its last.
    std::string content(3 << 20, 'a');
    write(source_, content);
    std::vector<std::string> hidden;
    // Stays 0 unless exactly one hidden file is found and stat succeeds, so a failed look cannot
    // pass for the expected 0600.
    mode_t staged_mode = 0;
    FirstChunk watch([&] {
        hidden = hidden_files(out_);
        struct stat st{};
        if (hidden.size() == 1 && ::stat((out_ / hidden[0]).c_str(), &st) == 0) staged_mode = st.st_mode & 0777;
    });
    ASSERT_TRUE(staged_output::commit_completed_file("main", std::nullopt, source_, out_ / "result.bin"));
    ASSERT_TRUE(watch.seen);
    ASSERT_EQ(hidden.size(), 1u);
    // The pattern must match the whole name: ".morvane-" and then exactly six letters or digits.
    EXPECT_TRUE(std::regex_match(hidden[0], std::regex("\\.morvane-[A-Za-z0-9]{6}"))) << hidden[0];
    EXPECT_EQ(staged_mode, 0600u);
    EXPECT_EQ(read(out_ / "result.bin"), content);
    EXPECT_TRUE(hidden_files(out_).empty());
}

TEST_F(StagedOutput, CancelBetweenChunksLeavesDestinationAndNoStagedFile) {
    fs::path destination = out_ / "kept.bin";
    write(destination, "the user's file");
    // 3 << 20 is 3 MiB, copied in three chunks. The cancel comes on the first, so there is still
    // copying left to stop.
    write(source_, std::string(3 << 20, 'x'));
    std::string id = "commit-cancel-" + std::to_string(getpid());
    // The job has to be begun before the commit is given its id, because an id that was not begun
    // is answered as cancelled and the test would pass without any copying.
    ASSERT_TRUE(conversion_jobs::begin("main", id));
    FirstChunk cancel([&] { ASSERT_TRUE(conversion_jobs::cancel("main", id)); });
    auto result = staged_output::commit_completed_file("main", id, source_, destination);
    ASSERT_TRUE(cancel.seen);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Conversion cancelled");
    EXPECT_EQ(read(destination), "the user's file");
    EXPECT_TRUE(hidden_files(out_).empty());
    // The cancelled commit leaves the job registered; ending it is up to whoever began it, and
    // finish still finds it here.
    EXPECT_TRUE(conversion_jobs::finish("main", id));
}

TEST_F(StagedOutput, NamedPipeUnderAnOwnedNameIsRefusedAtOnce) {
    // Anyone can plant one in a shared temporary folder; nothing writes to it.
    fs::path fifo = temp_ / "vessa-temp-planted.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::path destination = out_ / "kept.bin";
    write(destination, "the user's file");
    // Both commits run on their own threads, so an open that blocks on the pipe is noticed as a
    // timeout and does not hang this thread.
    auto commit = std::async(std::launch::async, [&] {
        return staged_output::commit_completed_file("main", std::nullopt, fifo, destination);
    });
    auto free_name = std::async(std::launch::async, [&] {
        return staged_output::commit_to_free_name("main", std::nullopt, fifo, out_, "new.bin");
    });
    bool answered = commit.wait_for(2s) == std::future_status::ready && free_name.wait_for(2s) == std::future_status::ready;
    // A future from std::async waits in its destructor, so a failing ASSERT alone would still
    // hang. Opening the write end lets a blocked reader's open return, and closing it gives that
    // reader the end of the file.
    if (!answered) {
        // Release the blocked opens so the test ends instead of hanging.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    ASSERT_TRUE(answered) << "a commit waited on a named pipe";
    auto first = commit.get();
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().find("not a regular file (a named pipe)"), std::string::npos) << first.error();
    // The free-name commit goes through its own entry point, so it needs the same refusal; the
    // missing new.bin below shows that it created nothing.
    EXPECT_FALSE(free_name.get());
    EXPECT_EQ(read(destination), "the user's file");
    EXPECT_FALSE(fs::exists(out_ / "new.bin"));
    EXPECT_TRUE(hidden_files(out_).empty());
}

TEST_F(StagedOutput, CommandChecksScopeBeforeTouchingFiles) {
    shell::fs_scope::reset_for_tests();
    fs::path outside_source = root_ / "source.bin";
    write(outside_source, "x");
    fs::path destination = out_ / "picked.bin";
    // Each row breaks one condition and keeps the other path acceptable. The third starts with the
    // temporary folder's path but leaves it through "..", so a prefix comparison would accept it.
    // The last two use a name without the program's prefix, first as destination and then as
    // source.
    struct Row {
        std::string source, destination;
    } refused[] = {
        {outside_source, (temp_ / "fine.bin").string()},
        {source_, destination},  // not admitted by the scope yet
        {source_, (temp_ / "../out/picked.bin").string()},
        // In the shared temporary directory only the program's own files count.
        {source_, (temp_ / "someone-elses.bin").string()},
        {(temp_ / "someone-elses.bin").string(), (temp_ / "vessa-temp-copy.bin").string()},
    };
    // The file really exists, so the row that reads from it is refused for its name and not
    // because there is nothing to copy.
    write(temp_ / "someone-elses.bin", "theirs");
    for (const auto& row : refused) {
        auto result = run_command("commit_conversion_output", {{"source", row.source}, {"destination", row.destination}});
        ASSERT_FALSE(result) << row.destination;
        // One and the same error for a bad source and a bad destination.
        EXPECT_EQ(result.error(), staged_output::kOutsideScope);
    }
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(read(temp_ / "someone-elses.bin"), "theirs");
    // An owned temporary destination needs no scope; a picked path is admitted.
    EXPECT_EQ(run_command("commit_conversion_output",
                          {{"source", source_}, {"destination", (temp_ / "vessa-temp-copy.bin").string()}}).value(),
              nullptr);
    write(source_, "new content");
    // The same source and destination were refused in the loop above; this grant is the one thing
    // that changed.
    shell::fs_scope::allow_path(destination, shell::fs_scope::Entry::SaveDialog);
    auto saved = run_command("commit_conversion_output",
                             {{"source", source_}, {"destination", destination}, {"conversionId", nullptr}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read(destination), "new content");
    // The destination is admitted by now, so it is the unknown id that stops this commit.
    EXPECT_EQ(run_command("commit_conversion_output", {{"source", source_}, {"destination", destination}, {"conversionId", "never-begun"}}).error(),
              "Conversion cancelled");
    shell::fs_scope::reset_for_tests();
}

TEST(BusyFilePlace, RetriesThenFallsBack) {
    // Eight zero delays: the number of retries is real, the waiting is not. With the first attempt
    // that allows nine attempts in all.
    const std::array<std::chrono::milliseconds, 8> quick{};  // the real 4.55 s are covered below
    struct Row {
        int busy_attempts;                  // attempts that answer EBUSY before success
        std::optional<int> fallback_error;  // errno of a failing fallback
        std::string expected;               // notice, or failure text
    } rows[] = {
        {0, {}, ""},
        {1, {}, "Another program was using the new file. Saved it by renaming after 1 retry."},
        {3, {}, "Another program was using the new file. Saved it by renaming after 3 retries."},
        {99, {}, "Another program kept using the new file through 8 retries. Saved it by copying instead of renaming."},
        {99, ENOSPC, "Device or resource busy; copying it into place failed as well: No space left on device"},
    };
    for (const auto& row : rows) {
        int attempts = 0;
        auto attempt = [&]() -> std::optional<StepError> {
            // Counts each call and reports busy for the first busy_attempts of them. With 3, calls
            // one to three fail and the fourth succeeds, which place reports as 3 retries.
            if (attempts++ < row.busy_attempts) return StepError{EBUSY, strerror(EBUSY)};
            return std::nullopt;
        };
        auto fallback = [&]() -> std::optional<StepError> {
            if (row.fallback_error) return StepError{*row.fallback_error, strerror(*row.fallback_error)};
            return std::nullopt;
        };
        auto placed = busy_file::place(quick, attempt, fallback);
        if (auto* failure = std::get_if<StepError>(&placed)) {
            EXPECT_EQ(failure->text, row.expected);
            // When both steps fail, the code is that of the fallback, while the text names the
            // busy error first and the fallback's second.
            EXPECT_EQ(failure->code, ENOSPC);
        } else {
            // No notice counts as the empty string, which is what the first row expects when
            // nothing was busy.
            EXPECT_EQ(staged_output::notice(std::get<Placed>(placed)).value_or(""), row.expected);
        }
        // One attempt more than the busy ones, up to the limit: 3 gives 4, and 99 gives 9. Both
        // rows with 99 stop there, whether or not the fallback works.
        EXPECT_EQ(attempts, std::min(row.busy_attempts + 1, 9)) << row.busy_attempts;
    }
    // Errors that are not "busy", and passed-through sentences, end at once.
    int attempts = 0;
    // The fallback given here would succeed, so getting EXDEV back shows that it was not tried.
    // Only a busy error leads to retries and then to copying.
    auto placed = busy_file::place(
        quick, [&]() -> std::optional<StepError> { return ++attempts, StepError{EXDEV, strerror(EXDEV)}; },
        [] { return std::optional<StepError>(); });
    EXPECT_EQ(std::get<StepError>(placed).code, EXDEV);
    EXPECT_EQ(attempts, 1);
}

TEST_F(StagedOutput, CopyFallbackFailureRestoresTheOldDestination) {
    // The fallback writes in place; a file-size limit makes that write fail
    // half-way, as a full disk would.
    signal(SIGXFSZ, SIG_IGN);
    std::string big(3 << 20, 'n');
    write(temp_ / "staged", big);
    // This one descriptor serves all three copies below, so each has to begin at the start of the
    // file, wherever the previous one left the offset.
    int staged = ::open((temp_ / "staged").c_str(), O_RDONLY);
    fs::path existing = out_ / "existing.bin", fresh = out_ / "fresh.bin";
    // 200 KiB is well under the 2 MiB limit set below, so the old content can be backed up and put
    // back while the limit is in force.
    std::string old_content(200 * 1024, 'o');
    write(existing, old_content);

    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered, because an ordinary process may raise it again up to the
    // hard one. At 2 MiB the 3 MiB copy fails about two thirds through. SIGXFSZ is ignored above
    // since its default action would end the process; the write then returns an error.
    small.rlim_cur = 2 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto over_existing = staged_output::copy_into_place(staged, existing);
    auto over_fresh = staged_output::copy_into_place(staged, fresh);
    // The limit holds for the whole process, so it is lifted before the first ASSERT can return
    // and pass it on to other tests.
    setrlimit(RLIMIT_FSIZE, &old);

    // The result is an optional error: a value means the copy failed, and an empty one means the
    // file is in place.
    ASSERT_TRUE(over_existing);
    EXPECT_EQ(over_existing->text, "File too large");
    EXPECT_EQ(read(existing), old_content);
    ASSERT_TRUE(over_fresh);
    // There was no old content to restore here, so the half-written file has to be removed.
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_TRUE(hidden_files(out_).empty());  // the backup went once restored

    // Without the limit the same fallback writes the whole file.
    EXPECT_FALSE(staged_output::copy_into_place(staged, existing));
    EXPECT_EQ(read(existing), big);
    ::close(staged);
}

TEST_F(StagedOutput, DestinationBusyThroughEveryRetryStaysAsItWas) {
    fs::path destination = out_ / "locked.bin";
    write(destination, "the user's file");
    // Both a rename over an immutable file and opening it for writing fail with "Operation not
    // permitted", so one flag blocks the normal way and the copy fallback alike.
    if (!set_immutable(destination, true)) GTEST_SKIP() << "needs CAP_LINUX_IMMUTABLE to make a rename fail as busy";
    auto started = std::chrono::steady_clock::now();
    auto result = staged_output::commit_completed_file("main", std::nullopt, source_, destination);
    auto waited = std::chrono::steady_clock::now() - started;
    // Cleared before the checks, so that a failing ASSERT does not leave a file nobody can delete.
    set_immutable(destination, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "failed to persist temporary file: Operation not permitted; copying it into place failed as well: "
              "Operation not permitted");
    // The real retry delays add up to 4.55 s. A shorter time would mean that this error was not
    // treated as busy, or that the retries were cut short.
    EXPECT_GE(waited, 4550ms);
    EXPECT_EQ(read(destination), "the user's file");
    EXPECT_TRUE(hidden_files(out_).empty());
}

TEST_F(StagedOutput, LeftoverIsRemovedOnceReleased) {
    fs::path dir = out_ / "held";
    fs::create_directory(dir);
    write(dir / ".morvane-leftov", "x");
    // Root is not bound by permission bits, so it needs the immutable flag on the folder. For
    // other users a folder without write permission refuses deletions.
    bool locked = getuid() == 0 ? set_immutable(dir, true) : ::chmod(dir.c_str(), 0500) == 0;
    if (!locked) GTEST_SKIP() << "cannot make a folder refuse deletions here";
    // Proves that the folder really refuses the deletion; otherwise the file's later disappearance
    // would say nothing about waiting for the release.
    ASSERT_NE(::unlink((dir / ".morvane-leftov").c_str()), 0);
    // Must return while the file is still held and keep trying on its own, because the release
    // happens further down on this same thread.
    busy_file::remove_when_released((dir / ".morvane-leftov").string(), 50ms, 60);
    std::this_thread::sleep_for(200ms);
    // Still there after 200 ms, several times the 50 ms given above, so failed tries neither
    // remove the file nor stop the later ones.
    EXPECT_TRUE(fs::exists(dir / ".morvane-leftov"));
    getuid() == 0 ? set_immutable(dir, false) : ::chmod(dir.c_str(), 0700);
    // Polled, since the removal follows at the next try after the release and not at once.
    test_support::wait_until([&] { return !fs::exists(dir / ".morvane-leftov"); });
    EXPECT_FALSE(fs::exists(dir / ".morvane-leftov"));
}

TEST_F(StagedOutput, CopyPreservingResourcesKeepsModeAndChecksPaths) {
    shell::fs_scope::reset_for_tests();
    fs::path picked = out_ / "picked.sh";
    write(picked, "#!/bin/sh\n");
    ::chmod(picked.c_str(), 0751);
    fs::path copy = temp_ / "vessa-temp-copy.sh";
    // The copy's own name is acceptable, so the source is what gets refused: picked has not been
    // admitted yet.
    EXPECT_EQ(staged_output::copy_file_preserving_resources(picked, copy).error(),
              "Failed to copy file: the path is outside the permitted scope");
    shell::fs_scope::allow_path(picked);
    ASSERT_TRUE(staged_output::copy_file_preserving_resources(picked, copy));
    EXPECT_EQ(read(copy), "#!/bin/sh\n");
    struct stat st{};
    ::stat(copy.c_str(), &st);
    // 0751 is unlike the mode a newly created file usually gets, so it shows that the source's
    // mode was carried over. The mask 07777 also takes in the set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    // Into a file the scope does not admit: refused, nothing written.
    EXPECT_FALSE(staged_output::copy_file_preserving_resources(copy, root_ / "elsewhere.sh"));
    EXPECT_FALSE(fs::exists(root_ / "elsewhere.sh"));
    // Over a file the user only opened: refused, the file as it was; over a
    // save dialog's answer and over the program's own file: replaced.
    fs::path opened = out_ / "opened.sh", saved = out_ / "saved.sh";
    write(opened, "the user's");
    write(saved, "to replace");
    // Both files exist and both are in scope; the kind of entry is the sole difference, and it
    // decides between refusal and replacement.
    shell::fs_scope::allow_path(opened, shell::fs_scope::Entry::Opened);
    shell::fs_scope::allow_path(saved, shell::fs_scope::Entry::SaveDialog);
    EXPECT_EQ(staged_output::copy_file_preserving_resources(copy, opened).error(),
              std::string("Failed to copy file: ") + shell::fs_scope::kNotReplaceable + opened.string());
    EXPECT_EQ(read(opened), "the user's");
    ASSERT_TRUE(staged_output::copy_file_preserving_resources(copy, saved));
    EXPECT_EQ(read(saved), "#!/bin/sh\n");
    // Different bytes first, so the check two lines down can tell a replaced file from one left
    // alone. The temporary copy needs no grant for this because of its name.
    write(copy, "older");
    ASSERT_TRUE(staged_output::copy_file_preserving_resources(picked, copy));
    EXPECT_EQ(read(copy), "#!/bin/sh\n");
    // A new file beside an opened one is fine: nothing is replaced.
    shell::fs_scope::allow_path(out_ / "new.sh", shell::fs_scope::Entry::Opened);
    ASSERT_TRUE(staged_output::copy_file_preserving_resources(copy, out_ / "new.sh"));
    // Staged names are looked for in both folders that received a copy, after refused and
    // successful calls alike.
    EXPECT_TRUE(hidden_files(out_).empty());
    EXPECT_TRUE(hidden_files(temp_).empty());
    shell::fs_scope::reset_for_tests();
}
