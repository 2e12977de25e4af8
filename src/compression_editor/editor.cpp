/*
 * Decides which paths and windows the editor accepts, finds the tools and runs them under a
 * deadline. The path checks look at the file system on each call and keep nothing, so an answer
 * holds only for that moment. Tool lookup goes through detect_program, whose replaceable detector
 * is the state shared between threads. Both ways of running a tool end in the editor_command that
 * takes a limit: it confines the child, reads both pipes and watches for the exit in one poll
 * loop, and returns once the child is reaped and both pipes are closed.
 */
#include "compression_editor/editor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>

#include "conversion_jobs/fd.h"
#include "media_probe/alpha.h"
#include "shell/fs_scope.h"
#include "shell/window_roles.h"
#include "temp_files/registry.h"
#include "temp_files/temp_files.h"
#include "tool_install/detection.h"
#include "tool_runner/confinement.h"

namespace compression_editor {
namespace {

using conversion_jobs::UniqueFd;

std::string os_error(int error) { return std::strerror(error) + std::string(" (os error ") + std::to_string(error) + ")"; }

// Process::spawn reports "Could not start {program}: {strerror}"; the
// editor's sentence is the system's own text with its number, so the number
// is found again from the text.
std::string start_failure(const std::string& spawn_error, const std::string& program) {
    // For example, "Could not start ffmpeg: No such file or directory" loses its prefix, matches
    // strerror(2) and gains " (os error 2)". Text that matches no error number is returned without
    // one.
    std::string description = spawn_error;
    std::string prefix = "Could not start " + conversion_jobs::lossy_utf8(program) + ": ";
    if (description.starts_with(prefix)) description.erase(0, prefix.size());
    for (int error = 1; error < 4096; ++error)
        if (description == std::strerror(error)) return os_error(error);
    return description;
}

// Guards g_detector, which one thread may replace while another looks up a tool.
std::mutex g_detector_mutex;
std::function<std::optional<std::string>(std::string_view)> g_detector;

// One output of the child, read as it comes so the child never blocks on a
// full pipe.
struct Drain {
    UniqueFd fd;
    std::string bytes;
    bool open() const { return static_cast<bool>(fd); }
    // false with errno set on a read error; closes the end at end of file.
    bool read_some() {
        // Takes at most 64 KiB per call; the poll loop comes back for the rest. An interrupted
        // read counts as success and leaves the descriptor open, so it is tried again. End of file
        // closes it, which is how open() turns false and lets the loop finish.
        char buffer[65536];
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
        if (n == 0) fd.reset();
        return n >= 0 || errno == EINTR || errno == EAGAIN;
    }
};

}  // namespace

bool is_owned_preview(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.back() == '/') return false;
    const auto slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    // For "/a" the last slash is at 0 and the parent must be "/", since the substring before it
    // would be empty.
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    if (name == "." || name == "..") return false;
    // Only the parent is resolved. Resolving the whole path would follow a link in the last
    // component and hide it from the lstat below.
    char* real_parent = ::realpath(parent.c_str(), nullptr);
    if (!real_parent) return false;
    const std::string resolved = real_parent;
    ::free(real_parent);
    auto temp = temp_files::canonical_temp_dir();
    if (!temp || resolved != *temp) return false;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
    const std::string text = conversion_jobs::lossy_utf8(name);
    // The name alone would admit anything planted in a shared folder; it
    // must be one this process chose.
    return text.starts_with(temp_files::kOwnedPrefix) && temp_files::registry::was_made_here(name);
}

bool is_converter_window(std::string_view label) { return shell::window_roles::is_converter(label); }

bool is_selected_file(const std::string& path) {
    // A path that normalizing would change is refused, not corrected, so the string checked here
    // is the same one the tool later receives.
    if (shell::fs_scope::normalize(path) != path) return false;
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && shell::fs_scope::is_allowed(path);
}

shell::Status validate_selection(const std::string& label, const std::vector<std::string>& selection) {
    if (!is_converter_window(label) || selection.empty()) return shell::fail(kSelectionGone);
    // One bad path rejects the whole selection, with the same message as a wrong window or an
    // empty list.
    for (const auto& path : selection)
        if (!is_selected_file(path)) return shell::fail(kSelectionGone);
    return shell::ok();
}

std::optional<std::string> detect_program(std::string_view tool) {
    std::function<std::optional<std::string>(std::string_view)> detector;
    {
        // The detector is copied under the lock and called after it is released, so a slow
        // detection does not hold up other threads and a detector may itself call
        // set_detector_for_tests without deadlock.
        std::lock_guard lock(g_detector_mutex);
        detector = g_detector;
    }
    if (detector) return detector(tool);
    auto found = tool_install::detect_tool(tool);
    if (!found) return std::nullopt;
    return found->path;
}

shell::Result<std::string> required_program(std::string_view tool, const char* missing) {
    std::optional<std::string> found;
    try {
        found = detect_program(tool);
    } catch (const std::exception& e) {
        return shell::fail(e.what());
    }
    if (!found) return shell::fail(missing);
    return *found;
}

shell::Result<std::string> editor_tool(ToolSlot& slot, std::string_view tool) {
    if (slot) return *slot;
    auto found = required_program(tool, tool == "ffmpeg" ? kFfmpegNeededToInspect : kMagickNeededToInspect);
    // Only a found program is stored; a failure leaves the slot empty.
    if (found) slot = found.value();
    return found;
}

shell::Result<ToolRun> editor_command(const std::string& program, const std::vector<std::string>& args,
                                      const ToolFiles& files) {
    return editor_command(program, args, files, kToolTimeLimit);
}

shell::Result<ToolRun> editor_command(const std::string& program, const std::vector<std::string>& args,
                                      const ToolFiles& files, std::chrono::milliseconds limit) {
    // Taken before the sandbox and the spawn, so time spent on setup counts against the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The source may be hostile: the tool gets only its files, in the sandbox.
    auto confined = tool_runner::RunFolder::make(files.tool, program, files.paths, std::nullopt);
    if (!confined) return shell::fail(confined.error());
    // Our own pipes handed over as files: the Process then holds none, and
    // this thread reads both outputs and watches the clock at once.
    int out_fds[2], err_fds[2];
    // O_CLOEXEC keeps these ends out of children that other threads start meanwhile. A stray copy
    // of a write end would hold back end of file here.
    if (::pipe2(out_fds, O_CLOEXEC) != 0) return shell::fail(os_error(errno));
    UniqueFd out_read(out_fds[0]), out_write(out_fds[1]);
    if (::pipe2(err_fds, O_CLOEXEC) != 0) return shell::fail(os_error(errno));
    UniqueFd err_read(err_fds[0]), err_write(err_fds[1]);

    conversion_jobs::SpawnOptions options;
    options.program = program;
    options.args = args;
    options.stdout_mode = conversion_jobs::Stream::File;
    options.stdout_fd = out_write.get();
    options.stderr_mode = conversion_jobs::Stream::File;
    options.stderr_fd = err_write.get();
    confined.value().apply(options);
    auto spawned = conversion_jobs::Process::spawn(options, "", std::nullopt);
    if (!spawned) return shell::fail(start_failure(spawned.error(), program));
    // Dropping the Process kills its group and reaps the child on every way out.
    std::optional<conversion_jobs::Process> process(std::move(spawned.value()));
    const pid_t pid = process->pid();
    // The parent's write ends must be closed once the child has its own. Otherwise neither pipe
    // would reach end of file and each run would last until the deadline.
    out_write.reset();
    err_write.reset();

    Drain out{std::move(out_read), {}}, err{std::move(err_read), {}};
    // This descriptor becomes readable when the child exits, so poll wakes for the exit as well as
    // for output.
    UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    std::optional<conversion_jobs::ExitStatus> status;

    // Reaps the child after killing what is left of its group. Until then
    // the pid (and so the group id) cannot be reused, so the kill is safe.
    auto reap = [&]() -> shell::Status {
        // Descendants left in the group may still hold the pipes' write ends. Killing them lets
        // both pipes reach end of file, while output already written stays readable.
        conversion_jobs::kill_tree(pid);
        auto finished = conversion_jobs::wait(std::move(*process));
        process.reset();
        exited.reset();
        if (!finished) return finished.take_error();
        status = finished.value().status;
        return shell::ok();
    };

    // The child may exit before its output is drained, or close its outputs and keep running, so
    // all three conditions are needed.
    while (!status || out.open() || err.open()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            if (!status) (void)reap();
            return shell::fail(kTookTooLong);
        }
        // The cast rounds down, so 0.4 ms left would become a timeout of 0 and the loop would
        // spin; adding 1 makes poll wait past the deadline instead.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd fds[3];
        nfds_t count = 0;
        Drain* drains[2] = {nullptr, nullptr};
        for (Drain* drain : {&out, &err}) {
            if (!drain->open()) continue;
            // Open drains are packed from index 0 so that drains[i] belongs to fds[i]. If stdout
            // is closed, stderr takes slot 0.
            drains[count] = drain;
            fds[count++] = {drain->fd.get(), POLLIN, 0};
        }
        // Fixed before the exit descriptor is added, so the read loop below never treats that
        // descriptor as output.
        nfds_t watch = count;
        if (!status && exited) fds[count++] = {exited.get(), POLLIN, 0};
        // Without process descriptors the exit is noticed by polling.
        int timeout = static_cast<int>(!status && !exited ? std::min<long long>(left, 20) : left);
        if (::poll(fds, count, timeout) < 0 && errno != EINTR) {
            int error = errno;
            if (!status) (void)reap();
            return shell::fail(os_error(error));
        }
        for (nfds_t i = 0; i < watch; ++i) {
            // Any event leads to a read, including a hang-up without data, because only the read
            // can report end of file.
            if (!fds[i].revents) continue;
            if (!drains[i]->read_some()) {
                // Saved first, because the calls inside reap may overwrite errno.
                int error = errno;
                if (!status) (void)reap();
                return shell::fail(os_error(error));
            }
        }
        if (!status) {
            siginfo_t info{};
            // WNOWAIT leaves the exited child unreaped, which keeps its pid reserved until reap
            // has killed the group. With WNOHANG a child still running leaves si_pid at the 0 set
            // above.
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) {
                int error = errno;
                (void)reap();
                return shell::fail(os_error(error));
            }
            if (info.si_pid != 0)
                if (auto reaped = reap(); !reaped) return reaped.take_error();
        }
    }
    // An unsuccessful exit skips this step but still returns its status and output to the caller.
    if (status->success()) confined.value().bring_back();
    return ToolRun{*status, std::move(out.bytes), std::move(err.bytes)};
}

shell::Result<ToolRun> ffmpeg_editor_command(const std::string& program, const std::vector<std::string>& args,
                                             const ToolFiles& files) {
    // A placeholder, since the result is assigned inside the try: preserve_alpha replaces it, or
    // the catch returns its own error.
    shell::Result<std::vector<std::string>> prepared = shell::fail("");
    try {
        prepared = media_probe::preserve_alpha(program, args);
    } catch (const std::exception& e) {
        return shell::fail(e.what());
    }
    if (!prepared) return prepared.take_error();
    return editor_command(program, prepared.value(), files);
}

void set_detector_for_tests(std::function<std::optional<std::string>(std::string_view tool)> detector) {
    std::lock_guard lock(g_detector_mutex);
    g_detector = std::move(detector);
}

}  // namespace compression_editor
