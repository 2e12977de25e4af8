/*
 * Takes down the previously generated menu files and, when menus are wanted, puts a fresh set
 * under the home folder. write() holds one lock for the whole run: it removes what the record
 * lists, builds a plan from the catalogue, the program path and the MIME types, and passes that to
 * write_plan. Each file is staged beside its target and renamed into place; the record comes last,
 * and its existence is what status_in reports as enabled. A run that stops midway is undone by the
 * destructor of WrittenFiles.
 */
#include "shell_menu/writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "shell/paths.h"
#include "shell_menu/catalogue.h"
#include "shell_menu/mime_map.h"
#include "shell_menu/plan.h"

namespace shell_menu {
namespace {

// First start can ask for several writes at once (the nudge, the settings,
// the setup window); interleaved removals and writes would lose files.
std::mutex& run_lock() {
    static std::mutex lock;
    return lock;
}

// An absolute path is returned unchanged and ignores home. Otherwise one slash separates the two:
// "/home/u" and "/home/u/" joined with "a/b" both give "/home/u/a/b".
std::string join(const std::string& home, std::string_view relative) {
    if (!relative.empty() && relative.front() == '/') return std::string(relative);
    return home + (home.ends_with('/') ? "" : "/") + std::string(relative);
}

std::string os_error(int error) { return std::strerror(error); }

std::optional<std::string> read_utf8(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    std::string contents = text.str();
    // Given an explicit length, g_utf8_validate also refuses NUL bytes, so a file containing one
    // gives nullopt, just like a file that cannot be opened.
    if (!g_utf8_validate(contents.data(), static_cast<gssize>(contents.size()), nullptr)) return std::nullopt;
    return contents;
}

bool holds_marker(const std::string& path) {
    auto text = read_utf8(path);
    return text && text->find(kMarker) != std::string::npos;
}

// 0, or the errno of the failed write.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write may accept only part of the text: if 4 of 10 bytes go out, the next round sends
        // the remaining 6.
        text.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

void prune_nautilus_folder(const std::string& home) {
    const std::string folder = join(home, kNautilusFolder);
    if (DIR* dir = opendir(folder.c_str())) {
        std::vector<std::string> entries;
        // The names are collected before anything is removed, so the folder does not change while
        // readdir walks it.
        while (dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                entries.push_back(folder + "/" + entry->d_name);
        closedir(dir);
        for (const auto& entry : entries) rmdir(entry.c_str());  // only empty folders go
    }
    // rmdir refuses a folder that still has entries, so one holding the user's own files stays.
    // The result is ignored on purpose of the same rule: a folder that stays is no error.
    rmdir(folder.c_str());
}

// Steps that never fail the run: whatever cannot be read or deleted stays.
void remove_recorded(const std::string& home) {
    const std::string record = join(home, kRecordPath);
    if (auto contents = read_utf8(record)) {
        std::stringstream lines(*contents);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t\v\f\r") == std::string::npos) continue;
            const std::string path = join(home, line);
            // The marker is checked again at removal time, so a recorded path whose file has since
            // been replaced by one without the marker is kept.
            if (holds_marker(path)) unlink(path.c_str());
        }
    }
    unlink(record.c_str());
    prune_nautilus_folder(home);
}

shell::Status make_parent(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) return shell::fail(error.message());
    return shell::ok();
}

enum class Outcome { Written, LeftToUser };

// Writes beside the target and renames last, so a link at the path is
// replaced rather than followed and a failed write leaves the old file.
shell::Result<Outcome> write_generated(const std::string& path, const GeneratedFile& file) {
    struct stat existing {};
    // lstat looks at the entry itself, so a link or a folder counts as the user's before any
    // content is read. A regular file may be replaced only if it holds the marker.
    if (lstat(path.c_str(), &existing) == 0 && (!S_ISREG(existing.st_mode) || !holds_marker(path))) {
        std::fprintf(stderr, "Right-click menus: left %s alone: it is not one of ours\n", path.c_str());
        return Outcome::LeftToUser;
    }
    // Staging in the target's own folder keeps both names on one file system, which rename needs
    // to swap the file in a single step.
    std::string staged = std::filesystem::path(path).parent_path().string() + "/.morvane-XXXXXX";
    int fd = mkstemp(staged.data());
    if (fd < 0) return shell::fail(path + ": " + os_error(errno));
    // Callers build the message first, so errno is read before close and unlink can change it.
    auto failed = [&](std::string message) {
        close(fd);
        unlink(staged.c_str());
        return shell::fail(std::move(message));
    };
    if (int error = write_all(fd, file.contents)) return failed(path + ": " + os_error(error));
    // mkstemp creates the file with mode 0600, which would keep other accounts from reading it.
    // fchmod is not narrowed by the umask, so the result is exactly 0755 or 0644.
    if (fchmod(fd, file.executable == Executable::Yes ? 0755 : 0644) != 0) return failed(os_error(errno));
    // close can still report a failed write. The descriptor must not be closed a second time, so
    // this branch cleans up by itself instead of going through failed().
    if (close(fd) != 0) {
        int error = errno;
        unlink(staged.c_str());
        return shell::fail(path + ": " + os_error(error));
    }
    if (rename(staged.c_str(), path.c_str()) != 0) {
        int error = errno;
        unlink(staged.c_str());
        return shell::fail(path + ": " + os_error(error));
    }
    return Outcome::Written;
}

shell::Status write_record(const std::string& record, const std::vector<std::string>& paths) {
    if (auto made = make_parent(record); !made) return made;
    std::string text;
    for (const auto& path : paths) text += path + "\n";
    // O_NOFOLLOW makes the open fail when the record's name is a symbolic link, so the link's
    // target is not truncated. An empty list of paths still creates the record.
    int fd = open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return shell::fail(record + ": " + os_error(errno));
    if (int error = write_all(fd, text)) {
        close(fd);
        return shell::fail(record + ": " + os_error(error));
    }
    if (close(fd) != 0) return shell::fail(record + ": " + os_error(errno));
    return shell::ok();
}

// Armed while a run writes: unless disarmed, takes away every file this run
// wrote and the record, so a half-finished install leaves nothing unlisted.
class WrittenFiles {
public:
    explicit WrittenFiles(std::string home) : home_(std::move(home)) {}
    ~WrittenFiles() {
        if (!armed_) return;
        // No marker check is needed here: the list holds just the paths that write_generated
        // reported as Written in this run.
        for (const auto& path : relative_) unlink(join(home_, path).c_str());
        unlink(join(home_, kRecordPath).c_str());
        prune_nautilus_folder(home_);
    }
    void add(const std::string& relative) { relative_.push_back(relative); }
    const std::vector<std::string>& paths() const { return relative_; }
    void disarm() { armed_ = false; }

private:
    std::string home_;
    std::vector<std::string> relative_;
    bool armed_ = true;
};

// Every early return below runs the destructor of `written`, which undoes the files placed so far.
// Files left to the user are not added, so neither the undo nor a later removal touches them.
// disarm() must stay after write_record, or a failed record would leave files that no later run
// knows about.
shell::Status write_plan(const std::string& home, const std::vector<GeneratedFile>& files) {
    WrittenFiles written(home);
    for (const auto& file : files) {
        const std::string path = join(home, file.path);
        if (auto made = make_parent(path); !made) return made;
        auto outcome = write_generated(path, file);
        if (!outcome) return outcome.take_error();
        if (outcome.value() == Outcome::Written) written.add(file.path);
    }
    if (auto recorded = write_record(join(home, kRecordPath), written.paths()); !recorded) return recorded;
    written.disarm();
    return shell::ok();
}

ShellMenuStatus status_in(const std::optional<std::string>& home) {
    struct stat info {};
    return {home && stat(join(*home, kRecordPath).c_str(), &info) == 0};
}

}  // namespace

shell::Json to_json(const ShellMenuStatus& status) {
    return shell::Json{{"platform", "linux"}, {"supported", true}, {"enabled", status.enabled}, {"reason", nullptr}};
}

shell::Result<std::string> program_path() {
    // An AppImage runs from a temporary mount, so /proc/self/exe would name a path that is gone
    // after exit; APPIMAGE names the image file itself.
    if (const char* image = std::getenv("APPIMAGE"); image && g_utf8_validate(image, -1, nullptr)) {
        struct stat info {};
        if (stat(image, &info) == 0 && S_ISREG(info.st_mode)) return std::string(image);
    }
    std::vector<char> buffer(4096);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no terminating NUL and cuts a long path silently, so a result that fills all
    // 4096 bytes is treated as failure, and the length n is passed on explicitly.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return shell::fail("Couldn't find the Morvane program");
    g_autofree char* valid = g_utf8_make_valid(buffer.data(), n);
    return std::string(valid);
}

shell::Result<ShellMenuStatus> write(Menus menus, const shell::Json& menu) {
    std::lock_guard hold(run_lock());
    auto home = shell::paths::home_dir();
    if (!home) return shell::fail("No home folder");
    // Removal comes before the catalogue is read, so an unreadable catalogue or an unknown program
    // path ends the run with the old menus already gone and no record.
    remove_recorded(*home);
    if (menus == Menus::Removed) return status_in(home);

    auto catalogue = read_shell_menu(menu);
    if (!catalogue) return catalogue.take_error();
    auto program = program_path();
    if (!program) return program.take_error();
    auto files = plan(catalogue.value(), *home, program.value(), mime_types_by_extension(*home));
    if (auto written = write_plan(*home, files); !written) return written.take_error();
    return status_in(home);
}

// Waits for a running write(), so it does not see the moment between removal and the new record.
// write() calls status_in instead, because locking this mutex twice on one thread would deadlock.
ShellMenuStatus status() {
    std::lock_guard hold(run_lock());
    return status_in(shell::paths::home_dir());
}

}  // namespace shell_menu
