#include "tool_install/probe.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <thread>

#include "conversion_jobs/fd.h"
#include "conversion_jobs/jobs.h"
#include "temp_files/temp_files.h"

namespace tool_install {
namespace {

using conversion_jobs::UniqueFd;

std::string error_text(int error) { return std::strerror(error); }

// A file without a name in the temporary directory: the system removes it
// when the last descriptor closes, so no path is ever left behind.
shell::Result<UniqueFd> anonymous_file() {
    const char* dir = g_get_tmp_dir();
    UniqueFd fd(::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd) return shell::fail(error_text(errno));
    return fd;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}


off_t size_of(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 ? st.st_size : 0;  // unreadable counts as not over the cap
}

// The wait status of the reaped child.
int kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    conversion_jobs::forget_child(pid);
    return status;
}

// Waits for a started probe: its wait status once it ended, with its group
// killed then too, so nothing it started outlives it; "produced too much
// output" when a file in `capped` grows past kProbeOutputCap, "timed out"
// past the limit (measured from this call), or the system's error text.
// The child is reaped before any return.
shell::Result<int> wait_for_probe(pid_t pid, std::chrono::milliseconds limit, std::initializer_list<int> capped) {
    const auto started = std::chrono::steady_clock::now();
    // Wakes at the child's end; the 20 ms tick stays for the size and time checks.
    UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    while (true) {
        // WNOWAIT keeps the ended child unreaped, so its group id cannot name
        // another process when what it left behind is killed.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            int error = errno;
            kill_and_reap(pid);
            return shell::fail(error_text(error));
        }
        if (info.si_pid == pid) return kill_and_reap(pid);
        bool over_cap = false;
        for (int fd : capped) over_cap = over_cap || size_of(fd) > static_cast<off_t>(kProbeOutputCap);
        bool over_time = std::chrono::steady_clock::now() - started >= limit;
        if (over_cap || over_time) {
            kill_and_reap(pid);
            return shell::fail(over_cap ? std::string(kTooMuchOutput) : "timed out");
        }
        if (exited) {
            pollfd ready{exited.get(), POLLIN, 0};
            (void)::poll(&ready, 1, 20);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

}  // namespace

shell::Result<std::string> read_probe_output(int fd) {
    if (::lseek(fd, 0, SEEK_SET) < 0) return shell::fail(error_text(errno));
    std::string bytes;
    char buffer[8192];
    while (bytes.size() < kProbeOutputCap) {
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kProbeOutputCap - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return shell::fail(error_text(errno));
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return conversion_jobs::lossy_utf8(bytes);
}

shell::Result<std::string> run_first_line_with_timeout(const ProbeCommand& command, std::chrono::milliseconds limit,
                                                       const ProbeSandbox* sandbox) {
    if (limit.count() <= 0) return shell::fail("timed out");
    auto out = anonymous_file();
    if (!out) return out.take_error();
    auto err = anonymous_file();
    if (!err) return err.take_error();

    conversion_jobs::SpawnOptions options;
    options.program = command.program;
    options.args = command.args;
    for (const auto& [key, value] : command.env) options.env.emplace_back(key, value);
    if (sandbox) {
        options.confinement = sandbox->confinement;
        options.working_dir = sandbox->working_dir;
    }
    options.stdout_mode = options.stderr_mode = conversion_jobs::Stream::File;
    options.stdout_fd = out.value().get();
    options.stderr_fd = err.value().get();
    auto started_child = conversion_jobs::start_unmanaged(options);
    if (!started_child) return started_child.take_error();
    auto ended = wait_for_probe(started_child.value(), limit, {out.value().get(), err.value().get()});
    if (!ended) return ended.take_error();
    const int status = ended.value();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        auto text = read_probe_output(out.value().get());
        if (!text) return text.take_error();
        for (const auto& line : split_lines(text.value())) {
            std::string trimmed = conversion_jobs::trim_unicode(line);
            if (!trimmed.empty()) return trimmed;
        }
        return shell::fail("produced no output");
    }
    auto text = read_probe_output(err.value().get());
    if (!text) return text.take_error();
    auto lines = split_lines(text.value());
    std::string code = WIFEXITED(status) ? "Some(" + std::to_string(WEXITSTATUS(status)) + ")" : "None";
    return shell::fail("exited with " + code + ": " + (lines.empty() ? std::string() : lines.back()));
}

shell::Result<std::string> run_output_with_timeout(const ProbeCommand& command, std::chrono::milliseconds limit) {
    if (limit.count() <= 0) return shell::fail("timed out");
    auto out = anonymous_file();
    if (!out) return out.take_error();
    conversion_jobs::SpawnOptions options;
    options.program = command.program;
    options.args = command.args;
    for (const auto& [key, value] : command.env) options.env.emplace_back(key, value);
    options.stdout_mode = conversion_jobs::Stream::File;
    options.stdout_fd = out.value().get();
    options.stderr_mode = conversion_jobs::Stream::Null;
    auto started_child = conversion_jobs::start_unmanaged(options);
    if (!started_child) return started_child.take_error();
    auto ended = wait_for_probe(started_child.value(), limit, {out.value().get()});
    // Past the cap the child is stopped and its first bytes are the answer:
    // whether it would have ended by itself a moment later is a race on a
    // loaded machine, so the answer must not depend on it.
    if (!ended && ended.error() != kTooMuchOutput) return ended.take_error();
    return read_probe_output(out.value().get());
}

shell::Result<std::string> run_tool_version(std::string_view tool, const std::string& program) {
    ProbeCommand command{program, {}, {}};
    if (tool == "ffmpeg") command.args = {"-version"};
    else if (tool == "libreoffice") command.args = {"--headless", "--version"};
    else command.args = {"--version"};
    return run_first_line_with_timeout(command, kVersionProbeLimit);
}

shell::Result<std::string> run_picked_tool_version(std::string_view tool, const std::string& program) {
    std::string folder = temp_files::new_owned_path("run-" + std::to_string(::getpid()));
    if (::mkdir(folder.c_str(), 0700) != 0) return shell::fail(error_text(errno));
    struct Removed {
        std::string path;
        ~Removed() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removed{folder};
    auto parent = [](const std::string& path) {
        auto slash = path.rfind('/');
        return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    };
    tool_sandbox::Grants grants;
    grants.programs.push_back(parent(program));
    // A link runs the file it names, wherever that lies.
    if (g_autofree char* real = ::realpath(program.c_str(), nullptr)) grants.programs.push_back(parent(real));
    grants.writable.push_back(folder);
    // LibreOffice's single-instance pipe lies in /tmp whatever TMPDIR says.
    if (tool == "libreoffice") grants.sockets.push_back("/tmp");
    ProbeCommand command{program, {}, {{"HOME", folder}, {"TMPDIR", folder}}};
    if (tool == "ffmpeg") command.args = {"-version"};
    else if (tool == "libreoffice") command.args = {"--headless", "--version"};
    else command.args = {"--version"};
    ProbeSandbox sandbox{std::make_shared<tool_sandbox::Confinement>(tool_sandbox::prepare(grants)), folder};
    return run_first_line_with_timeout(command, kVersionProbeLimit, &sandbox);
}

bool matches_tool_version(std::string_view tool, std::string_view line) {
    std::string lower(line);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto begins = [&](std::string_view prefix) { return lower.rfind(prefix, 0) == 0; };
    auto contains = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    if (tool == "ffmpeg") return begins("ffmpeg version");
    if (tool == "magick") return contains("imagemagick");
    if (tool == "pandoc") return begins("pandoc ");
    if (tool == "libreoffice") return begins("libreoffice ");
    if (tool == "tex") return contains("pdftex") || contains("pdflatex");
    return false;
}

}  // namespace tool_install
