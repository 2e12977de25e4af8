// A scratch folder for one test, removed afterwards.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace quick_test {

namespace fs = std::filesystem;

struct Scratch {
    fs::path root;
    Scratch() {
        // In /tmp itself, not the run's TMPDIR: the permission tests switch a
        // child to "nobody", who cannot pass a private temporary folder.
        char pattern[] = "/tmp/morvane-quick-XXXXXX";
        root = mkdtemp(pattern);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }
    std::string file(const std::string& name, const std::string& content = "x") const {
        fs::path path = root / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << content;
        return path.string();
    }
    std::string path(const std::string& name) const { return (root / name).string(); }
};

// Permission bits mean nothing to root: as root, runs fn in a child that
// became "nobody" (the scratch folder is opened up for it first) and hands
// back its text; otherwise runs fn here. nullopt when no child could run.
inline std::optional<std::string> unprivileged(const Scratch& scratch, const std::function<std::string()>& fn) {
    if (geteuid() != 0) return fn();
    chmod(scratch.root.c_str(), 0777);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return std::nullopt;
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        std::string text = fn();
        ssize_t written = write(pipe_fds[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 4);
    }
    close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

}  // namespace quick_test
