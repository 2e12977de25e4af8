/*
 * Tests access by doing it: each source is opened and read, and a throwaway file is created in its
 * folder, so the answer comes from the kernel and not from permission bits. The public function
 * walks the sources in order, runs the read step before the folder step, and turns the first error
 * into a sentence, leaving later files untried.
 */
#include "quick/access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "shell/fs_scope.h"

namespace quick {
namespace {

constexpr int kNotRegular = -1;  // our own error code beside errno values

std::string error_text(int error) {
    return error == kNotRegular ? "This is not a regular file" : std::strerror(error);
}

// 0 or the failing step's error.
int read_source(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = kNotRegular;
    } else {
        // The read can fail where open succeeded. An empty file returns 0 bytes, which is no
        // error.
        char byte;
        if (read(fd, &byte, 1) < 0) error = errno;
    }
    close(fd);
    return error;
}

std::string probe_name() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    // sizeof counts the closing NUL and the range is inclusive: 63 - 2 = 61, the index of the last
    // of 62 characters.
    std::uniform_int_distribution<int> pick(0, sizeof kChars - 2);
    std::string name = ".morvane-access-";
    for (int i = 0; i < 6; ++i) name += kChars[pick(random)];
    return name;
}

int write_folder(const std::string& folder) {
    for (;;) {
        std::string probe = (folder == "/" ? "" : folder) + "/" + probe_name();
        int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // O_EXCL refuses a name that exists, so a clash draws a new name and leaves the found
            // file alone.
            if (errno == EEXIST) continue;
            return errno;
        }
        (void)unlink(probe.c_str());
        close(fd);
        return 0;
    }
}

}  // namespace

shell::Result<bool> prepare_file_access(const std::vector<std::string>& files) {
    std::vector<std::string> verified;
    for (const auto& file : files) {
        std::string clean = shell::fs_scope::normalize(file).value_or(file);
        if (clean == "/") return shell::fail("The original file has no folder");
        // "/a/b.mp4" gives "/a", while "/b.mp4" gives an empty string, which stands for the root.
        std::string folder = clean.substr(0, clean.rfind('/'));
        if (folder.empty()) folder = "/";

        int error = read_source(file);
        // A folder is probed once per call, but each source in it is still read.
        if (error == 0 && std::find(verified.begin(), verified.end(), folder) != verified.end()) continue;
        if (error == 0) error = write_folder(folder);
        if (error == 0) {
            verified.push_back(folder);
            continue;
        }
        if (error == EACCES || error == EPERM)
            return shell::fail("Morvane doesn't have permission to read files and save conversions in \u201C" + folder +
                               "\u201D.");
        return shell::fail("Couldn't access \u201C" + file + "\u201D: " + error_text(error));
    }
    return true;
}

}  // namespace quick
