/*
 * Runs child programs on behalf of conversions that may be cancelled from another thread at any
 * moment. A job is opened by begin, collects running children through Process::spawn and files
 * through own_temporary_output, and stays registered, even when cancelled, until finish removes
 * it. Locks nest in one order, registry, then job, then child slot, and code that holds a later
 * one must not ask for an earlier one. Kills go to the process group named by a child's pid, so a
 * pid is cleared from its slot under the slot lock as soon as it is reaped.
 */
#include "conversion_jobs/jobs.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <mutex>
#include <thread>

extern char** environ;

namespace conversion_jobs {

// Walks inwards from both ends by whole characters, never by bytes. The text must already be valid
// UTF-8, because g_utf8_get_char does not check it; text of white space alone comes back empty.
std::string trim_unicode(const std::string& text) {
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    while (end > begin) {
        // Steps back to the first byte of the previous character. For a trailing U+2003, three
        // bytes long, end moves back by three at once, so no character is cut in half.
        const char* last = g_utf8_find_prev_char(begin, end);
        if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
        end = last;
    }
    return std::string(begin, end);
}

// Valid text is copied as it is. Otherwise GLib allocates a repaired copy, which g_autofree
// releases after the returned string has been built from it.
std::string lossy_utf8(std::string_view bytes) {
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::string(bytes);
    g_autofree char* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    return valid;
}

std::string errno_text(int error) { return std::strerror(error); }

namespace {

// A mutex that remembers a holder who left it by an exception: the state it
// guarded may be half-changed, so later users refuse instead of trusting it.
class PoisonMutex {
public:
    class Lock {
    public:
        // Stores how many exceptions are in flight now, so that a lock taken inside a destructor
        // during unwinding does not count that older exception as its own.
        explicit Lock(PoisonMutex& m) : lock_(m.mutex_), owner_(&m), exceptions_(std::uncaught_exceptions()) {}
        Lock(Lock&& other) noexcept = default;
        // The flag is written before lock_ is destroyed, so the mutex is still held. The owns_lock
        // test excludes a lock that was moved from, whose owner_ is still set, and one already
        // given up through unlock.
        ~Lock() {
            if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        void unlock() { lock_.unlock(); }

    private:
        std::unique_lock<std::mutex> lock_;
        PoisonMutex* owner_;
        int exceptions_;
    };

    // The flag can only be read once the mutex is held. On refusal the local lock is released on
    // return, so later callers get the same refusal rather than a hang.
    shell::Result<Lock> lock() {
        Lock held(*this);
        if (poisoned_) return shell::fail(kPoisoned);
        return held;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace

// Shared by the Process that waits for the child and by the job that may kill it. An empty pid
// means the child has been reaped and its number may belong to another process, so the pid must be
// signalled only with this mutex held.
struct ChildSlot {
    PoisonMutex mutex;
    std::optional<pid_t> pid;  // from the start until reaped
};

// Its mutex also decides races with cancel: starting a child, recording an output and committing a
// result each test cancelled and act under the same lock.
struct Job {
    PoisonMutex mutex;
    std::vector<std::shared_ptr<ChildSlot>> processes;  // start order
    std::vector<std::string> outputs;                   // recording order
    bool cancelled = false;
};

namespace {

using Key = std::pair<std::string, std::string>;

struct Registry {
    PoisonMutex mutex;
    std::map<Key, std::shared_ptr<Job>> jobs;
};

// Allocated once and never destroyed, so threads still running while the program exits can go on
// using it.
Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

// Set by reserve_update_install and tested by begin, both under the registry lock. The
// reservation's destructor clears it without that lock, hence the atomic.
std::atomic<bool> update_installing{false};

// Every child's process group from its start until it is reaped, job or
// not, so that the program's exit ends them all.
std::mutex g_live_mutex;
// Callers must hold g_live_mutex. Like the registry, the set is never destroyed, so it stays
// usable during exit.
std::set<pid_t>& live_groups() {
    static auto* groups = new std::set<pid_t>();
    return *groups;
}
void note_live(pid_t pid) {
    std::lock_guard lock(g_live_mutex);
    live_groups().insert(pid);
}

// The caller must hold the job's mutex. Removing a slot that is already gone changes nothing,
// which lets both wait and Process::release call this for the same child.
void remove_slot(const std::shared_ptr<Job>& job, const std::shared_ptr<ChildSlot>& slot) {
    auto& list = job->processes;
    list.erase(std::remove(list.begin(), list.end(), slot), list.end());
}

}  // namespace

// A name with a slash is used as given, without a check here. Otherwise the PATH the child will
// get decides, not just the parent's; a PATH entry without a value counts as unset and leads to
// the default directories.
std::optional<std::string> find_program(const SpawnOptions& options) {
    if (options.program.find('/') != std::string::npos) return options.program;
    std::optional<std::string> path;
    if (const char* p = std::getenv("PATH")) path = p;
    for (const auto& [name, value] : options.env)
        if (name == "PATH") path = value;
    std::string dirs = path.value_or("/usr/local/bin:/usr/bin:/bin");
    size_t start = 0;
    // Uses <= so that an empty last entry is still tried. With PATH "/usr/bin:" and program "x",
    // the candidates are "/usr/bin/x" and then "./x", since an empty entry means the current
    // directory.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + options.program;
        struct stat st{};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

namespace {

// Inherited entries whose name is in the changes are dropped first, then the changes that have a
// value are added. A change to "/x" for TMPDIR thus replaces it without a duplicate, and a change
// without a value removes the variable.
std::vector<std::string> child_environment(const SpawnOptions& options) {
    std::map<std::string, std::optional<std::string>> changes(options.env.begin(), options.env.end());
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!changes.count(name)) out.push_back(std::move(entry));
    }
    for (const auto& [name, value] : changes)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

// The result points into the given strings, so that vector must outlive the start and stay
// unmodified. The closing null pointer is the end mark execve expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// What a child needs between clone and exec, all prepared before:
// it shares the parent's memory until exec, so it may not allocate.
struct ConfinedStart {
    const char* program;
    char** argv;
    char** envp;
    const char* working_dir;       // nullptr: stay
    Stream modes[2];
    int fds[2];                    // Pipe or File: the descriptor for 1 and 2
    const tool_sandbox::Confinement* confinement;
    int error = 0;                 // set by the child when it cannot exec
};

// Runs on a small stack of its own in the parent's memory: no sanitizer
// bookkeeping, which would take this stack for a stray one.
__attribute__((no_sanitize("address", "undefined"))) int confined_child(void* data) {
    auto* start = static_cast<ConfinedStart*>(data);
    auto fail = [&](int error) {
        // An error of 0 would look like a successful exec to start_confined, so it becomes EINVAL.
        // _exit is used because exit would run the parent's exit handlers and flush its buffers in
        // the shared memory.
        start->error = error ? error : EINVAL;
        ::_exit(127);
    };
    struct sigaction fallback {};
    // The child has its own table of handlers, since CLONE_SIGHAND is not set, so this leaves the
    // parent's alone. It also undoes ignored signals, which would otherwise stay ignored across
    // exec.
    fallback.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &fallback, nullptr);
    // Makes the group's number equal to the child's pid. kill_tree relies on this when it signals
    // -pid to reach the child and its descendants in that group.
    if (::setpgid(0, 0) != 0) fail(errno);
    int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0 || ::dup2(null_in, 0) < 0) fail(errno);
    for (int i = 0; i < 2; ++i) {
        int target = i + 1;
        if (start->modes[i] == Stream::Pipe || start->modes[i] == Stream::File) {
            // dup2 onto another number gives a copy without close-on-exec, so 1 and 2 survive exec
            // while the original descriptor closes. Stream::Inherit falls through both branches
            // and keeps the parent's descriptor.
            if (::dup2(start->fds[i], target) < 0) fail(errno);
        } else if (start->modes[i] == Stream::Null) {
            int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null_out < 0 || ::dup2(null_out, target) < 0) fail(errno);
        }
    }
    if (start->working_dir && ::chdir(start->working_dir) != 0) fail(errno);
    // The direct child goes with the program even when nothing else runs (a crash).
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) fail(errno);
    if (start->confinement)
        if (int error = tool_sandbox::enter(*start->confinement)) fail(error);
    // The signal mask survives exec, and the child was cloned with all signals blocked. Without
    // this the program would start deaf to signals such as SIGTERM; it comes after the handlers
    // were reset, so none of the parent's can run here.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(start->program, start->argv, start->envp);
    fail(errno);
    return 127;
}

// clone(CLONE_VM | CLONE_VFORK) as posix_spawn does, so a large parent costs
// no page-table copy; the namespaces are made by the same clone.
int start_confined(const SpawnOptions& options, const std::string& program, std::vector<char*>& argv,
                   std::vector<char*>& envp, const int fds[2], pid_t* pid) {
    // This object, the strings it points to and the stack below live in the parent's memory.
    // CLONE_VFORK suspends the calling thread until the child execs or exits, so they stay valid
    // for as long as the child needs them.
    ConfinedStart start{program.c_str(), argv.data(), envp.data(),
                        options.working_dir ? options.working_dir->c_str() : nullptr,
                        {options.stdout_mode, options.stderr_mode}, {fds[0], fds[1]}, options.confinement.get()};
    constexpr size_t kStack = 256 * 1024;
    std::unique_ptr<char[]> stack(new char[kStack]);
    int flags = CLONE_VM | CLONE_VFORK | SIGCHLD;
    // Creating the user namespace in the same call gives the child the rights to create the
    // network namespace without the parent being privileged.
    if (options.confinement && options.confinement->namespaces) flags |= CLONE_NEWUSER | CLONE_NEWNET;
    // No handler of ours may run on the child's stack before it resets them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    // The stack grows downwards, so clone gets the address just past its end.
    pid_t child = ::clone(confined_child, stack.get() + kStack, flags, &start);
    // Saved at once, because the following call could change errno.
    int clone_error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (child < 0) return clone_error;
    // The shared memory carries the child's error back: the parent resumes only after exec or
    // exit, so the field is final. A failed child has already left with 127 and is reaped here,
    // since the caller gets no pid to wait for.
    if (start.error) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return start.error;
    }
    *pid = child;
    return 0;
}

// Starts the child in a new process group. Returns the errno of a failure.
int start_child(const SpawnOptions& options, pid_t* pid, UniqueFd* out, UniqueFd* err) {
    auto program = find_program(options);
    if (!program) return ENOENT;
    // Every child starts this way: PR_SET_PDEATHSIG needs a step of ours before exec.
    UniqueFd pipes[2][2];
    int fds[2] = {options.stdout_fd, options.stderr_fd};
    const Stream modes[2] = {options.stdout_mode, options.stderr_mode};
    for (int i = 0; i < 2; ++i) {
        // Close-on-exec keeps other children from inheriting these ends; a stray copy of the write
        // end would hold back end of file. The parent's own write ends close when this function
        // returns.
        if (modes[i] != Stream::Pipe) continue;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return errno;
        pipes[i][0].reset(ends[0]);
        pipes[i][1].reset(ends[1]);
        fds[i] = ends[1];
    }
    // argv[0] stays the name as the caller wrote it, while start_confined executes the path found
    // for it.
    std::vector<std::string> argv_strings{options.program};
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env_strings = child_environment(options);
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);
    // A starter gets descriptors rather than stream modes: -1 stands for Stream::Null, and Inherit
    // has no such form, so it is refused with ENOTSUP before anything starts.
    if (options.starter) {
        if (modes[0] == Stream::Inherit || modes[1] == Stream::Inherit) return ENOTSUP;
        StartRequest request{argv_strings, env_strings, options.working_dir,
                             {modes[0] == Stream::Null ? -1 : fds[0], modes[1] == Stream::Null ? -1 : fds[1]},
                             options.confinement.get()};
        if (int rc = options.starter(request, pid)) return rc;
    } else if (int rc = start_confined(options, *program, argv, envp, fds, pid)) {
        return rc;
    }
    note_live(*pid);
    *out = std::move(pipes[0][0]);
    *err = std::move(pipes[1][0]);
    return 0;
}

// A process either exits or is killed by a signal, so one of the two fields is set. On Linux a raw
// status of 768 gives code 3, and a raw status of 9 gives signal 9.
ExitStatus exit_status(int status) {
    ExitStatus out;
    if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
    return out;
}

}  // namespace

// The update flag and the duplicate key are tested under the lock that reserve_update_install also
// takes, so a job cannot slip in between its look at the registry and its setting of the flag.
shell::Status begin(const std::string& label, const std::string& id) {
    auto& r = registry();
    auto lock = r.mutex.lock();
    if (!lock) return lock.take_error();
    if (update_installing.load()) return shell::fail("An update is being installed. The app will reopen shortly.");
    if (r.jobs.count({label, id})) return shell::fail("Conversion already exists");
    r.jobs.emplace(Key{label, id}, std::make_shared<Job>());
    return shell::ok();
}

// Hands out shared ownership, so the job outlives its removal by finish while a caller still uses
// it. An unknown id answers as cancelled, which makes late work on a finished job stop the same
// way.
shell::Result<std::shared_ptr<Job>> lookup(const std::string& label, const std::string& id) {
    auto& r = registry();
    auto lock = r.mutex.lock();
    if (!lock) return lock.take_error();
    auto it = r.jobs.find({label, id});
    if (it == r.jobs.end()) return shell::fail(kCancelled);
    return it->second;
}

// Only signals the children; reaping and removing their slots is left to wait or Process::release.
// Files are deleted even when a kill failed, and the failures are then joined with "; " into one
// sentence.
shell::Status cancel(const std::string& label, const std::string& id) {
    auto job = lookup(label, id);
    if (!job) return job.take_error();
    auto lock = job.value()->mutex.lock();
    if (!lock) return lock.take_error();
    // Set before the list is walked and under the lock that spawn holds while it starts and
    // records a child. A child is therefore either in the list below or refused by spawn.
    job.value()->cancelled = true;
    std::vector<std::string> failures;
    for (const auto& slot : job.value()->processes) {
        auto child = slot->mutex.lock();
        if (!child) return child.take_error();
        if (slot->pid)
            if (auto failure = kill_tree(*slot->pid)) failures.push_back(*failure);
    }
    for (const auto& path : job.value()->outputs) ::unlink(path.c_str());
    if (failures.empty()) return shell::ok();
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    return shell::fail(joined);
}

// An unknown job counts as finished, so repeating the call is harmless. A job with child slots
// left is refused, so callers must let their waits return first. Recorded outputs are not deleted
// here.
shell::Status finish(const std::string& label, const std::string& id) {
    auto& r = registry();
    auto lock = r.mutex.lock();
    if (!lock) return lock.take_error();
    auto it = r.jobs.find({label, id});
    if (it == r.jobs.end()) return shell::ok();
    auto job_lock = it->second->mutex.lock();
    if (!job_lock) return job_lock.take_error();
    if (!it->second->processes.empty()) return shell::fail("Conversion processes are still stopping");
    // Released before the erase, which may destroy the job together with this mutex; a locked
    // mutex must not be destroyed.
    job_lock.value().unlock();
    r.jobs.erase(it);
    return shell::ok();
}

// Collects the ids first and lets go of the registry, because cancel looks each job up under that
// same non-recursive mutex. Failures are ignored, and the jobs remain registered until finish.
void cancel_window(const std::string& label) {
    std::vector<std::string> ids;
    {
        auto& r = registry();
        auto lock = r.mutex.lock();
        if (!lock) return;
        for (const auto& [key, job] : r.jobs)
            if (key.first == label) ids.push_back(key.second);
    }
    for (const auto& id : ids) (void)cancel(label, id);
}

shell::Status own_temporary_output(const std::string& label, const std::string& id, const std::string& path) {
    auto job = lookup(label, id);
    if (!job) return job.take_error();
    auto lock = job.value()->mutex.lock();
    if (!lock) return lock.take_error();
    // cancel has already walked the list of outputs, so a file recorded now would never be deleted
    // by it. It is removed here instead.
    if (job.value()->cancelled) {
        ::unlink(path.c_str());
        return shell::fail(kCancelled);
    }
    job.value()->outputs.push_back(path);
    return shell::ok();
}

// The step runs with the job's mutex held, so a cancel comes either wholly before it, and the step
// is skipped, or wholly after it. The step must not call back into functions that lock the same
// job, or it would deadlock. Without an id it runs unlocked.
shell::Status commit(const std::string& label, const Id& id, const std::function<shell::Status()>& step) {
    if (!id) return step ? step() : shell::ok();
    auto job = lookup(label, *id);
    if (!job) return job.take_error();
    auto lock = job.value()->mutex.lock();
    if (!lock) return lock.take_error();
    if (job.value()->cancelled) return shell::fail(kCancelled);
    return step ? step() : shell::ok();
}

bool any_job_registered() {
    auto& r = registry();
    auto lock = r.mutex.lock();
    // A poisoned registry may hold jobs we cannot see; assume it does.
    return !lock || !r.jobs.empty();
}

UpdateReservation::~UpdateReservation() {
    if (held_) update_installing.store(false);
}

shell::Result<UpdateReservation> reserve_update_install() {
    auto& r = registry();
    auto lock = r.mutex.lock();
    if (!lock) return lock.take_error();
    if (!r.jobs.empty()) return shell::fail("A conversion or preview is still processing. Try updating in a moment.");
    // exchange returns the previous value, so of two callers only the first gets a reservation;
    // the second sees true and is refused.
    if (update_installing.exchange(true)) return shell::fail("An update is already being installed.");
    return UpdateReservation();
}

void forget_child(pid_t pid) {
    std::lock_guard lock(g_live_mutex);
    live_groups().erase(pid);
}

// The count is of groups recorded, not of kills that succeeded. Nothing is reaped or removed from
// the set here.
size_t kill_every_child() {
    std::lock_guard lock(g_live_mutex);
    for (pid_t pid : live_groups()) (void)::kill(-pid, SIGKILL);
    return live_groups().size();
}

// An empty result means success, and ESRCH counts as that because the group is already gone. The
// guard matters for 0: kill(0) would signal the caller's own group.
std::optional<std::string> kill_tree(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    if (::kill(-pid, SIGKILL) == 0 || errno == ESRCH) return std::nullopt;
    return errno_text(errno);
}

// The read ends of any pipes close on return, so output has to go to a descriptor or elsewhere.
// Nothing here reaps the child; its pid stays in the live set until forget_child.
shell::Result<pid_t> start_unmanaged(const SpawnOptions& options) {
    pid_t pid = -1;
    UniqueFd out, err;
    if (int rc = start_child(options, &pid, &out, &err)) return shell::fail(errno_text(rc));
    return pid;
}

shell::Result<Process> Process::spawn(const SpawnOptions& options, const std::string& label, const Id& id) {
    std::shared_ptr<Job> job;
    // Kept locked until the child is in the job's list, so cancel cannot run between the start and
    // the recording. Without an id there is no job, no lock, and only the Process owns the child.
    std::optional<PoisonMutex::Lock> job_lock;
    if (id) {
        auto found = lookup(label, *id);
        if (!found) return found.take_error();
        job = found.value();
        auto locked = job->mutex.lock();
        if (!locked) return locked.take_error();
        job_lock.emplace(std::move(locked.value()));
        if (job->cancelled) return shell::fail(kCancelled);
    }
    Process process;
    pid_t pid = -1;
    int rc = start_child(options, &pid, &process.stdout_, &process.stderr_);
    if (rc != 0) return shell::fail("Could not start " + lossy_utf8(options.program) + ": " + errno_text(rc));
    process.pid_ = pid;
    process.slot_ = std::make_shared<ChildSlot>();
    process.slot_->pid = pid;
    if (job) {
        job->processes.push_back(process.slot_);
        process.job_ = job;
    }
    return process;
}

Process::Process(Process&& other) noexcept
    : slot_(std::move(other.slot_)),
      job_(std::move(other.job_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      pid_(std::exchange(other.pid_, -1)) {}

Process::~Process() { release(); }

// Dropping a Process that was never waited for kills its group and blocks until the child is
// reaped. After a completed wait the pid is empty, and after a move the slot is null, so those
// steps are skipped.
void Process::release() {
    if (slot_) {
        auto lock = slot_->mutex.lock();
        if (lock && slot_->pid) {
            kill_tree(*slot_->pid);
            int status;
            while (waitpid(*slot_->pid, &status, 0) < 0 && errno == EINTR) {
            }
            forget_child(*slot_->pid);
            slot_->pid.reset();
        }
    }
    stdout_.reset();
    stderr_.reset();
    // Taken only after the slot lock's scope has ended: cancel holds the job while it locks slots,
    // so the opposite order could deadlock.
    if (job_ && slot_) {
        auto lock = job_->mutex.lock();
        if (lock) remove_slot(job_, slot_);
    }
    job_.reset();
    slot_.reset();
}

shell::Result<Finished> wait(Process process) {
    struct Reader {
        std::string bytes;
        int error = 0;
        bool failed = false;
    };
    auto reader = std::make_shared<Reader>();
    std::thread thread;
    if (process.stdout_) {
        // Reads alongside the wait, because a child that fills the pipe would block in write and
        // never exit. Exceptions such as a failed allocation are caught, as one leaving a thread
        // would end the program.
        thread = std::thread([reader, fd = std::move(process.stdout_)]() mutable {
            try {
                char buffer[65536];
                while (true) {
                    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
                    if (n > 0) {
                        reader->bytes.append(buffer, static_cast<size_t>(n));
                    } else if (n == 0) {
                        break;
                    } else if (errno != EINTR) {
                        reader->error = errno;
                        break;
                    }
                }
            } catch (...) {
                reader->failed = true;
            }
        });
    }
    // Joins the reader on every path out, so no thread outlives the wait.
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable()) t.join();
        }
    } join{thread};

    // Woken the moment the child ends (the pid stays ours until we reap it,
    // so the descriptor names this child); the short timeout stays as the
    // fallback where the kernel has no process descriptors.
    UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, process.pid_, 0)));
    ExitStatus status;
    while (true) {
        auto lock = process.slot_->mutex.lock();
        if (!lock) return lock.take_error();
        auto& slot = *process.slot_;
        if (!slot.pid) return shell::fail("Missing conversion process");
        // Zeroed because WNOHANG returns success with si_pid 0 while the child is still running;
        // that is how the loop tells "not yet" from "ended".
        siginfo_t info{};
        // WNOWAIT keeps the zombie, so its pid cannot be reused before the
        // group kill below.
        if (waitid(P_PID, static_cast<id_t>(*slot.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return shell::fail(errno_text(errno));
        }
        if (info.si_pid != 0) {
            // Also closes copies of stdout held by the group, so the reader reaches end of file.
            // Kill, reap and reset all happen under the slot lock, so cancel sees either a pid
            // still reserved or none.
            kill_tree(*slot.pid);  // what the child left behind in its group
            int raw = 0;
            while (waitpid(*slot.pid, &raw, 0) < 0 && errno == EINTR) {
            }
            forget_child(*slot.pid);
            status = exit_status(raw);
            slot.pid.reset();
            break;
        }
        // Lets cancel reach the slot while this thread sleeps; holding the lock through the pause
        // would delay the kill.
        lock.value().unlock();
        if (exited) {
            pollfd ready{exited.get(), POLLIN, 0};
            (void)::poll(&ready, 1, 20);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Joined before the reader's fields are looked at, since the thread writes them without a
    // lock.
    if (thread.joinable()) thread.join();
    if (reader->failed) return shell::fail("Conversion stdout reader failed");
    if (reader->error) return shell::fail(errno_text(reader->error));

    if (process.job_) {
        auto lock = process.job_->mutex.lock();
        if (!lock) return lock.take_error();
        remove_slot(process.job_, process.slot_);
        // Checked even after a normal exit, so a conversion cancelled in its last moments does not
        // hand its output on.
        if (process.job_->cancelled) return shell::fail(kCancelled);
    }
    return Finished{status, std::move(reader->bytes), {}};
}

shell::Result<Finished> wait_reading_stderr(Process process, const std::function<void(std::string_view)>& on_piece) {
    std::string collected;
    bool reader_failed = false;
    // The descriptor is taken on the calling thread, before the Process is moved into wait. The
    // callback runs on the reader thread and its view is valid only during the call, as the next
    // read overwrites the buffer.
    std::thread reader([&, fd = process.take_stderr()] {
        try {
            // Large reads: a tool printing fast is drained in few calls. It
            // writes a line at a time, so a reader that read each as it came
            // would wake (and wake the tool) once a line: a read that follows
            // the last one closely first lets the pipe fill a little. A quiet
            // tool's line is still read the moment it comes.
            constexpr auto kBurstGap = std::chrono::milliseconds(2);
            constexpr auto kBurstPause = std::chrono::milliseconds(3);
            if (fd) (void)::fcntl(fd.get(), F_SETPIPE_SZ, 1 << 18);  // room for the pause; a refusal keeps the default
            std::vector<char> buffer(1 << 18);
            auto last = std::chrono::steady_clock::time_point{};
            while (fd) {
                ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                auto now = std::chrono::steady_clock::now();
                std::string_view piece(buffer.data(), static_cast<size_t>(n));
                collected.append(piece);
                if (on_piece) on_piece(piece);
                // Reads at 0, 1 and 50 ms pause only after the second. Since last holds the time
                // before the pause, the next read is at least 3 ms later and does not pause, so in
                // a steady stream at most every other read waits.
                if (now - last < kBurstGap) std::this_thread::sleep_for(kBurstPause);
                last = now;
            }
        } catch (...) {
            reader_failed = true;  // the answer goes on without the error output
        }
    });
    auto finished = wait(std::move(process));  // the group is gone after this, so the pipe ends
    // Must come before any return, because the thread refers to this function's locals, and before
    // collected is moved out. If the reader threw, the partial text is dropped and stderr_bytes is
    // empty.
    reader.join();
    if (!finished) return finished;
    finished.value().stderr_bytes = reader_failed ? std::string() : std::move(collected);
    return finished;
}

}  // namespace conversion_jobs
