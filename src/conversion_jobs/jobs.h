// The record of running conversions. A job is keyed by (window label,
// conversion id): its children, its temporary outputs and a cancelled flag.
// One cancel kills every child's process group and deletes the outputs.
// All functions are safe from any thread; failures are one sentence.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion_jobs/fd.h"
#include "shell/result.h"
#include "tool_sandbox/sandbox.h"

namespace conversion_jobs {

inline constexpr const char* kCancelled = "Conversion cancelled";
inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

using Id = std::optional<std::string>;  // nullopt: a child or step of no job

struct Job;

// Registers a new job; refused while an update installs or when the key exists.
shell::Status begin(const std::string& label, const std::string& id);
// The job of the key, cancelled or not; "Conversion cancelled" when absent.
shell::Result<std::shared_ptr<Job>> lookup(const std::string& label, const std::string& id);
// Marks cancelled, kills every child's group, deletes the outputs. The job
// stays registered until finish(). Kill failures are joined by "; ".
shell::Status cancel(const std::string& label, const std::string& id);
// Unregisters the job; an unknown key succeeds. Refused while a Process of
// the job is still held ("Conversion processes are still stopping").
shell::Status finish(const std::string& label, const std::string& id);
// Cancels every job of the label (a destroyed window); they stay registered.
void cancel_window(const std::string& label);
// Records a file that cancel deletes. A cancelled job deletes it at once and
// fails; an unknown key fails and leaves the file.
shell::Status own_temporary_output(const std::string& label, const std::string& id, const std::string& path);
// Runs a short step under the job lock unless the job is gone or cancelled.
// Without an id the step just runs. An empty step is a cancellation check.
shell::Status commit(const std::string& label, const Id& id, const std::function<shell::Status()>& step = {});

// True while any job is registered (cancelled ones and those of destroyed
// windows included).
bool any_job_registered();

// Held by the updater while it installs; releasing it lets conversions begin.
class UpdateReservation {
public:
    UpdateReservation(UpdateReservation&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    UpdateReservation& operator=(UpdateReservation&&) = delete;
    ~UpdateReservation();

private:
    friend shell::Result<UpdateReservation> reserve_update_install();
    UpdateReservation() : held_(true) {}
    bool held_;
};
// Refused while any job is registered, or while another reservation is held.
shell::Result<UpdateReservation> reserve_update_install();

// SIGKILL to every child's process group that has not been reaped yet, job
// or not (the program's exit, SIGTERM and SIGINT included). Answers how many
// groups were signalled. Any thread.
size_t kill_every_child();
// A child started with start_unmanaged that its caller reaped leaves the list.
void forget_child(pid_t pid);

// SIGKILL to the process group `pid`; a group that is gone counts as killed.
// The system's error text otherwise.
std::optional<std::string> kill_tree(pid_t pid);

enum class Stream { Null, Inherit, Pipe, File };  // File: the descriptor given with it

// What a starter other than clone and exec gets: everything the child would
// have been given, already prepared by the parent.
struct StartRequest {
    const std::vector<std::string>& argv;     // argv[0..]
    const std::vector<std::string>& env;      // the whole environment, "NAME=value"
    const std::optional<std::string>& working_dir;
    int fds[2];                               // the child's 1 and 2; -1: the null device
    const tool_sandbox::Confinement* confinement;  // nullptr: unconfined
};
// Starts the child some other way; it must become a child of this process
// in a process group of its own. Answers 0 with *pid set, or an errno.
using Starter = std::function<int(const StartRequest& request, pid_t* pid)>;

struct SpawnOptions {
    std::string program;                // a path, or a bare name looked up on the child's PATH
    std::vector<std::string> args;      // argv[1..], never a shell string
    std::vector<std::pair<std::string, std::optional<std::string>>> env;  // set (value) or remove (nullopt)
    std::optional<std::string> working_dir;  // nullopt: the program's own
    Stream stdout_mode = Stream::Pipe;  // Pipe: consumed by wait()
    Stream stderr_mode = Stream::Pipe;  // Pipe: taken and read by the caller
    int stdout_fd = -1, stderr_fd = -1;  // Stream::File: the caller's open descriptors
    // Set: the child enters it before exec (no network, only the granted files).
    std::shared_ptr<const tool_sandbox::Confinement> confinement;
    // Set: starts the child in place of clone and exec (never with Stream::Inherit).
    Starter starter;
    // standard input is always the null device
};

// The program a spawn would start: a name without "/" looked up on the
// child's PATH (the options' own PATH first), as a shell would; nullopt
// when none is found.
std::optional<std::string> find_program(const SpawnOptions& options);

// Starts a child the way Process::spawn does (own process group, signals
// reset, standard input empty) but outside every job and without pipes:
// the caller waits for it, reaps it and kills its group. Fails with the
// system's error text.
shell::Result<pid_t> start_unmanaged(const SpawnOptions& options);

struct ChildSlot;

struct ExitStatus {
    std::optional<int> code;  // nullopt when a signal ended the child
    int signal = 0;
    bool success() const { return code && *code == 0; }
};

struct Finished {
    ExitStatus status;
    std::string stdout_bytes;  // as the child wrote them
    std::string stderr_bytes;  // filled by wait_reading_stderr only
};

// A started child in a process group of its own. Dropping it without wait()
// kills the group and reaps the child, so no child outlives its Process.
class Process {
public:
    // With an id the child joins that job under the job lock: an unknown or
    // cancelled job starts nothing ("Conversion cancelled"). A failed start
    // is "Could not start {program}: {error}".
    static shell::Result<Process> spawn(const SpawnOptions& options, const std::string& label, const Id& id);

    Process(Process&&) noexcept;
    Process& operator=(Process&&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    // The standard-error pipe, for the caller to read; empty when not piped.
    UniqueFd take_stderr() { return std::move(stderr_); }

private:
    friend shell::Result<Finished> wait(Process process);
    Process() = default;
    void release();

    std::shared_ptr<ChildSlot> slot_;
    std::shared_ptr<Job> job_;
    UniqueFd stdout_, stderr_;
    pid_t pid_ = -1;
};

// Waits (polling every 20 ms, no time-out) while a thread drains standard
// output; when the child ends its whole group is killed. A job cancelled
// meanwhile turns the answer into "Conversion cancelled", even for a success.
shell::Result<Finished> wait(Process process);

// wait() while one more thread reads standard error as it comes, in pieces
// of at most 1024 bytes: each goes to on_piece (on that thread, may be
// empty) and all of them into stderr_bytes. The thread is joined before
// this returns, also on failure.
shell::Result<Finished> wait_reading_stderr(Process process,
                                            const std::function<void(std::string_view piece)>& on_piece = {});

}  // namespace conversion_jobs
