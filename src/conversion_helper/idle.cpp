/*
 * Keeps one preloaded process waiting on a socket and forks it for each helper run. On the
 * program's side, a request and its descriptors are sent as one message and the reply is awaited
 * under a mutex, so requests and replies pair up by order alone. On the helper's side, a loop
 * receives a message, checks it, clones a child and replies once that child has finished its
 * set-up or failed in it. The helper announces readiness before its first request. When the
 * exchange breaks, the program ends the helper, lets the run start the usual way and posts a
 * replacement.
 */
#include "conversion_helper/idle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "conversion_helper/helper.h"
#include "shell/main_thread.h"
#include "tool_sandbox/sandbox.h"

namespace conversion_helper {
namespace {

using conversion_jobs::UniqueFd;

// One request is a run's arguments and environment: far below this.
constexpr size_t kMaxRequest = 256 * 1024;
// The idle helper's answers: {0, 0} once when it is ready, then per
// request the fork's pid (0 when none was made) and an errno.
struct Reply {
    // Positive even when the fork's set-up failed, because the program must still reap that child.
    int32_t pid;
    int32_t error;
};

// Set only in a fork's own memory, after its set-up is done; the idle helper itself keeps false.
bool g_forked = false;

// ---- the helper side ----

bool single_threaded() {
    // The kernel lists one numbered entry per thread here. When the folder can't be opened the
    // answer is false, which refuses the fork instead of risking it.
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return false;
    int threads = 0;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++threads;
    ::closedir(dir);
    return threads == 1;
}

// MSG_NOSIGNAL turns a closed peer into a failed send, where SIGPIPE would otherwise end the
// process.
bool send_reply(int channel, Reply reply) {
    return ::send(channel, &reply, sizeof reply, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof reply);
}

// A request: NUL-ended fields "cwd" (empty: stay), "out/err/rules" as three
// '0'/'1' (which descriptors came along, in that order), namespaces '0'/'1',
// the uid map, the gid map, the argument count, the arguments, and then the
// whole environment to the end.
struct Request {
    std::string cwd;
    bool has[3] = {};
    bool namespaces = false;
    std::string uid_map, gid_map;
    std::vector<std::string> argv, env;
};

// Splits the message at its NULs and refuses one whose last field is not ended. For example, the
// nine fields "", "110", "0", "", "", "2", "app", kFlag, "A=1" give output and error descriptors
// but no rules, an argv of two, and an environment of one entry.
std::optional<Request> parse_request(const char* data, size_t size) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < size) {
        const void* end = std::memchr(data + at, '\0', size - at);
        if (!end) return std::nullopt;
        size_t length = static_cast<const char*>(end) - (data + at);
        fields.emplace_back(data + at, length);
        at += length + 1;
    }
    // Six fields come before the arguments; this check also keeps the subtraction of 6 below from
    // wrapping.
    if (fields.size() < 6 || fields[1].size() != 3 || fields[2].size() != 1) return std::nullopt;
    Request r;
    r.cwd = fields[0];
    for (int i = 0; i < 3; ++i) r.has[i] = fields[1][i] == '1';
    r.namespaces = fields[2] == "1";
    r.uid_map = fields[3];
    r.gid_map = fields[4];
    // A map must be shorter than its array, since run_fork copies it together with its ending NUL.
    if (r.uid_map.size() >= sizeof(tool_sandbox::Confinement::uid_map) ||
        r.gid_map.size() >= sizeof(tool_sandbox::Confinement::gid_map))
        return std::nullopt;
    char* rest = nullptr;
    unsigned long count = std::strtoul(fields[5].c_str(), &rest, 10);
    // Refuses trailing characters and a count larger than the fields that are left, so the
    // iterators below stay in range.
    if (!rest || *rest || count > fields.size() - 6) return std::nullopt;
    r.argv.assign(fields.begin() + 6, fields.begin() + 6 + static_cast<long>(count));
    r.env.assign(fields.begin() + 6 + static_cast<long>(count), fields.end());
    // Only helper runs: the idle helper runs nothing else.
    if (r.argv.size() < 2 || r.argv[1] != kFlag) return std::nullopt;
    return r;
}

// The fork: the steps a started helper gets between clone and exec, in the
// same order, then the request is served in place of the exec.
[[noreturn]] void run_fork(int channel, const Request& request, UniqueFd descriptors[3], int report) {
    // Reports the errno to fork_for through the pipe. Zero would be read there as success, so it
    // becomes EINVAL. _exit skips the exit handlers and buffered output inherited from the idle
    // helper.
    auto fail = [&](int error) {
        if (error == 0) error = EINVAL;
        (void)!::write(report, &error, sizeof error);
        ::_exit(127);
    };
    // An exec would have dropped installed handlers, but a clone inherits them, so they are put
    // back to default here.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &fallback, nullptr);
    // Its own process group, numbered by its pid, keeps signals sent to the idle helper's group
    // away from it.
    if (::setpgid(0, 0) != 0) fail(errno);
    ::close(channel);
    int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0 || ::dup2(null_in, 0) < 0) fail(errno);
    // Slots 0 and 1 become descriptors 1 and 2; a stream that did not come along goes to the null
    // device. Slot 2 is the ruleset and is left for the confinement below.
    for (int i = 0; i < 2; ++i) {
        if (!descriptors[i]) descriptors[i].reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (!descriptors[i] || ::dup2(descriptors[i].get(), i + 1) < 0) fail(errno);
        descriptors[i].reset();
    }
    if (!request.cwd.empty() && ::chdir(request.cwd.c_str()) != 0) fail(errno);
    // A cloned child starts without a parent-death signal, so it must be set again. The parent
    // here is the program, not the idle helper, because of CLONE_PARENT.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) fail(errno);
    {
        // Entered after the folder change and the opening of the null device, so the ruleset does
        // not apply to those steps.
        tool_sandbox::Confinement confinement;
        confinement.ruleset = std::move(descriptors[2]);
        confinement.namespaces = request.namespaces;
        std::memcpy(confinement.uid_map, request.uid_map.c_str(), request.uid_map.size() + 1);
        std::memcpy(confinement.gid_map, request.gid_map.c_str(), request.gid_map.size() + 1);
        if (confinement.namespaces || confinement.ruleset)
            if (int error = tool_sandbox::enter(confinement)) fail(error);
    }
    // The signal mask is inherited too; an empty one lets signals such as SIGTERM reach the run.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::clearenv();
    // putenv keeps the pointer it is given, so each entry is a copy that is never freed.
    for (const auto& entry : request.env) ::putenv(::strdup(entry.c_str()));
    // Zero tells fork_for that the set-up succeeded. It is sent before the request is served, so
    // the idle helper does not wait for the conversion itself.
    int entered = 0;
    (void)!::write(report, &entered, sizeof entered);
    ::close(report);
    g_forked = true;
    // Always takes the kFlag branch, as parse_request has checked argv[1]. The exit status is 0
    // even for an Err answer, because the outcome travels in the result line.
    run_conversion_helper_if_requested(request.argv);
    std::fflush(stdout);
    std::exit(0);
}

// Makes one fork for a request: answers its pid, or 0 and an errno.
Reply fork_for(int channel, const Request& request, UniqueFd descriptors[3]) {
    // A fork of a process with other threads could inherit their locks held.
    if (!single_threaded()) return {0, EAGAIN};
    // Carries the fork's set-up result back, so a reply can tell a running fork from one that
    // failed on the way.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return {0, errno};
    long flags = CLONE_PARENT | SIGCHLD;
    if (request.namespaces) flags |= CLONE_NEWUSER | CLONE_NEWNET;
    // As fork(), but the program becomes the parent: it waits for the run,
    // reaps it and is told when it ends.
    long pid = ::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, 0L);
    // With a null stack the child goes on from here on its own copy of this one, as after fork().
    if (pid == 0) {
        ::close(report[0]);
        run_fork(channel, request, descriptors, report[1]);
    }
    // errno is kept before close can change it. Closing the write end leaves the fork as its only
    // holder, so the read below sees end of file if the fork dies silently.
    int clone_error = errno;
    ::close(report[1]);
    UniqueFd answer(report[0]);
    if (pid < 0) return {0, clone_error};
    int error = 0;
    ssize_t n;
    while ((n = ::read(answer.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof error)) error = EIO;  // ended before it could say
    // A failed fork is not waited for here: it is the program's child, so only the program can
    // reap it.
    return {static_cast<int32_t>(pid), error};
}

// ---- the program's side ----

struct Idle {
    // Guards all the fields below and is held through a whole request and reply, so stopping the
    // helper waits for an exchange under way.
    std::mutex mutex;
    // Above zero exactly while a helper is recorded; the channel and executable belong to that
    // helper.
    pid_t pid = -1;
    UniqueFd channel;
    std::string executable;
    bool ready = false;
};

Idle& idle() {
    static auto* state = new Idle();
    return *state;
}

// The caller holds the mutex. The tree is killed before the wait, which would otherwise block on a
// live helper, and the pid is forgotten only once it is reaped. Without a helper this just resets
// the fields.
void end_locked(Idle& s) {
    if (s.pid > 0) {
        (void)conversion_jobs::kill_tree(s.pid);
        while (::waitpid(s.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        conversion_jobs::forget_child(s.pid);
    }
    s.pid = -1;
    s.channel.reset();
    s.ready = false;
}

// False when the helper is gone (it is ended and reaped then).
bool check_ready_locked(Idle& s) {
    // The first message on the channel is the {0, 0} greeting, and it must be taken off before any
    // request, or it would be read as that request's reply. True also covers a helper that is
    // still loading, so callers must look at ready as well.
    if (s.ready) return true;
    Reply reply{};
    ssize_t n = ::recv(s.channel.get(), &reply, sizeof reply, MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof reply) && reply.pid == 0) return s.ready = true;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    end_locked(s);
    return false;
}

// The order of fields must match parse_request. Only the arguments are counted; the environment is
// whatever follows them.
std::string encode(const conversion_jobs::StartRequest& r, const bool has[3]) {
    std::string out;
    auto field = [&](const std::string& text) {
        out += text;
        out += '\0';
    };
    field(r.working_dir.value_or(""));
    field(std::string{has[0] ? '1' : '0', has[1] ? '1' : '0', has[2] ? '1' : '0'});
    field(r.confinement && r.confinement->namespaces ? "1" : "0");
    field(r.confinement ? r.confinement->uid_map : "");
    field(r.confinement ? r.confinement->gid_map : "");
    field(std::to_string(r.argv.size()));
    for (const auto& arg : r.argv) field(arg);
    for (const auto& entry : r.env) field(entry);
    return out;
}

// *fall_back stays true unless a run was started or its own start failed.
int start_through_idle(const std::string& executable, const conversion_jobs::StartRequest& r, pid_t* pid,
                       bool* fall_back) {
    *fall_back = true;
    bool lost = false;
    int result = 0;
    {
        Idle& s = idle();
        std::lock_guard lock(s.mutex);
        // Checked again because the helper may have been stopped or replaced since idle_starter
        // handed out the starter.
        if (s.pid <= 0 || s.executable != executable) return ESRCH;
        if (!check_ready_locked(s)) {
            lost = true;
            result = EPIPE;
        } else if (!s.ready) {
            return EAGAIN;
        } else {
            // Only the descriptors that exist are sent, closed up in order. With no output, error
            // 7 and rules 9, the flags are "011" and {7, 9} is sent; the helper puts the first
            // into slot 1 and the second into slot 2.
            int fds[3] = {r.fds[0], r.fds[1], r.confinement ? r.confinement->ruleset.get() : -1};
            bool has[3];
            std::vector<int> sent;
            for (int i = 0; i < 3; ++i)
                if ((has[i] = fds[i] >= 0)) sent.push_back(fds[i]);
            std::string message = encode(r, has);
            if (message.size() > kMaxRequest) return E2BIG;
            iovec part{message.data(), message.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
            msghdr header{};
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            if (!sent.empty()) {
                header.msg_control = control;
                // The buffer length includes alignment padding, while cmsg_len below leaves it
                // out; the receiver counts descriptors from cmsg_len.
                header.msg_controllen = CMSG_SPACE(sent.size() * sizeof(int));
                cmsghdr* rights = CMSG_FIRSTHDR(&header);
                rights->cmsg_level = SOL_SOCKET;
                rights->cmsg_type = SCM_RIGHTS;
                rights->cmsg_len = CMSG_LEN(sent.size() * sizeof(int));
                std::memcpy(CMSG_DATA(rights), sent.data(), sent.size() * sizeof(int));
            }
            ssize_t n;
            while ((n = ::sendmsg(s.channel.get(), &header, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
            }
            // The message was too large for the socket and none of it was sent, so the channel
            // stays in step and the helper is kept.
            if (n < 0 && errno == EMSGSIZE) return EMSGSIZE;
            Reply reply{};
            if (n == static_cast<ssize_t>(message.size())) {
                // Blocks until the fork has reported on its set-up, with the mutex still held.
                while ((n = ::recv(s.channel.get(), &reply, sizeof reply, 0)) < 0 && errno == EINTR) {
                }
            }
            // n comes from whichever call ran last, so this covers a failed send and a failed
            // receive. After either, later replies could no longer be matched to requests, so the
            // helper is ended.
            if (n != static_cast<ssize_t>(sizeof reply)) {
                end_locked(s);
                lost = true;
                result = EPIPE;
            } else if (reply.pid <= 0) {
                return reply.error ? reply.error : EINVAL;  // refused: nothing was made
            } else if (reply.error) {
                // The fork could not enter its confinement and has ended: a
                // failed start, as when a started helper fails before its exec.
                while (::waitpid(reply.pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                *fall_back = false;
                return reply.error;
            } else {
                *pid = reply.pid;
                *fall_back = false;
                return 0;
            }
        }
    }
    // Runs after the lock is released, since start_idle_helper takes the same mutex, and is posted
    // because the helper must be started on the event-loop thread.
    if (lost) shell::post_to_main([executable] { (void)start_idle_helper(executable); });
    return result;
}

}  // namespace

shell::Result<std::string> running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return shell::fail(error.message());
    return path.string();
}

shell::Status start_idle_helper(const std::string& executable) {
    std::string program = executable;
    if (program.empty()) {
        auto found = running_executable();
        if (!found) return found.take_error();
        program = found.value();
    }
    Idle& s = idle();
    std::lock_guard lock(s.mutex);
    // A recorded helper is kept even when it belongs to another executable; idle_starter then
    // answers an empty starter for this one.
    if (s.pid > 0) return shell::ok();
    int ends[2];
    // SOCK_SEQPACKET keeps message boundaries, so one receive gives one whole request or reply and
    // no length prefix is needed.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return shell::fail(conversion_jobs::errno_text(errno));
    // The helper's end is closed here on every return. Once the helper alone holds it, its death
    // shows up as the end of the channel.
    UniqueFd ours(ends[0]), theirs(ends[1]);
    conversion_jobs::SpawnOptions options;
    options.program = program;
    options.args = {kIdleFlag};
    options.stdout_mode = conversion_jobs::Stream::File;  // the channel
    options.stdout_fd = theirs.get();
    options.stderr_mode = conversion_jobs::Stream::Inherit;
    // The web engine's allocator starts a thread as its library loads; a fork
    // must come from a process of one thread, and the idle helper never runs
    // the engine. Each fork gets its run's own environment back.
    options.env = {{"Malloc", "1"}};
    auto pid = conversion_jobs::start_unmanaged(options);
    if (!pid) return pid.take_error();
    s.pid = pid.value();
    s.channel = std::move(ours);
    s.executable = program;
    // Stays false until check_ready_locked reads the greeting.
    s.ready = false;
    return shell::ok();
}

void stop_idle_helper() {
    Idle& s = idle();
    std::lock_guard lock(s.mutex);
    end_locked(s);
}

std::optional<pid_t> idle_helper_pid() {
    Idle& s = idle();
    std::lock_guard lock(s.mutex);
    if (s.pid <= 0) return std::nullopt;
    return s.pid;
}

bool idle_helper_ready() {
    Idle& s = idle();
    std::lock_guard lock(s.mutex);
    // The last test is needed because check_ready_locked also answers true while the helper is
    // still loading.
    return s.pid > 0 && check_ready_locked(s) && s.ready;
}

bool forked_from_idle_helper() { return g_forked; }

conversion_jobs::Starter idle_starter(const std::string& executable, std::shared_ptr<bool> fall_back) {
    {
        Idle& s = idle();
        std::lock_guard lock(s.mutex);
        if (s.pid <= 0 || s.executable != executable) return {};
    }
    // The flag is shared with the caller, who reads it after the starter has answered.
    return [executable, fall_back](const conversion_jobs::StartRequest& request, pid_t* pid) {
        return start_through_idle(executable, request, pid, fall_back.get());
    };
}

// The duplicate is numbered 3 or higher, so the fork's dup2 calls onto 0, 1 and 2 can't overwrite
// the channel.
int serve_idle_helper() {
    // The channel moves off standard output, which becomes the null device.
    int channel = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (channel < 0) return 1;
    int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_out < 0 || ::dup2(null_out, 1) < 0) return 1;
    ::close(null_out);
    if (!send_reply(channel, {0, 0})) return 0;
    // Senders refuse anything above kMaxRequest, so a request they do send fits without being cut.
    std::vector<char> buffer(kMaxRequest + 1);
    while (true) {
        iovec part{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(channel, &header, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;  // the program has gone
        // Descriptors are owned as soon as they arrive, so those of a refused request are closed
        // as well.
        std::vector<UniqueFd> received;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            // The header's share is taken off first: two descriptors leave 8 bytes of data, and 8
            // / 4 gives 2.
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                received.emplace_back(fd);
            }
        }
        std::optional<Request> request;
        if (!(header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
            request = parse_request(buffer.data(), static_cast<size_t>(n));
        size_t wanted = request ? static_cast<size_t>(request->has[0] + request->has[1] + request->has[2]) : 0;
        // This answer stands for a cut or malformed request and for a descriptor count that
        // differs from the flags; pid 0 tells the program that nothing was made.
        Reply reply{0, EINVAL};
        if (request && received.size() == wanted) {
            // The fork works on its own copies of these; the idle helper's are closed when this
            // block ends.
            UniqueFd descriptors[3];
            size_t next = 0;
            for (int i = 0; i < 3; ++i)
                if (request->has[i]) descriptors[i] = std::move(received[next++]);
            reply = fork_for(channel, *request, descriptors);
        }
        received.clear();
        if (!send_reply(channel, reply)) return 0;
    }
}

}  // namespace conversion_helper
