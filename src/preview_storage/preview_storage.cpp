/*
 * Makes, checks and removes preview files in the temporary directory, and turns a failed run into
 * a sentence for the user. A caller checks the space, creates an empty file for a tool to fill,
 * then tests that it has content. CreatedPreviews remembers the paths of one call and removes them
 * unless they are kept. The free space is measured anew each time.
 */
#include "preview_storage/preview_storage.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "conversion_jobs/fd.h"
#include "shell/paths.h"
#include "temp_files/temp_files.h"

namespace preview_storage {
namespace {

bool contains(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles) {
    for (auto needle : needles)
        if (contains(text, needle)) return true;
    return false;
}

// g_utf8_strdown needs valid UTF-8, so broken bytes are replaced first. The returned string is
// copied before g_autofree frees the buffer.
std::string unicode_lower(std::string_view text) {
    std::string valid = conversion_jobs::lossy_utf8(text);
    g_autofree char* lower = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
    return lower;
}

bool valid_utf8(const std::string& text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

}  // namespace

std::optional<uint64_t> available_bytes() {
    std::string dir = shell::paths::temp_dir();
    // c_str() would stop at the NUL and measure a different folder.
    if (dir.find('\0') != std::string::npos) return std::nullopt;
    struct statvfs info{};
    if (::statvfs(dir.c_str(), &info) != 0) return std::nullopt;
    uint64_t blocks = info.f_bavail, fragment = info.f_frsize;
    // Dividing tests for overflow without causing it, and the zero test guards the division. In
    // the plain case 16384 blocks of 4096 bytes give exactly 64 MiB, which is not low; one block
    // fewer is.
    if (fragment != 0 && blocks > std::numeric_limits<uint64_t>::max() / fragment)
        return std::numeric_limits<uint64_t>::max();
    return blocks * fragment;
}

bool is_low_space(std::optional<uint64_t> free_bytes) { return free_bytes && *free_bytes < kLowSpaceBytes; }

shell::Status check_space() {
    if (is_low_space(available_bytes())) return shell::fail(kLowSpace);
    return shell::ok();
}

std::string failure(std::string_view error_text) {
    std::fprintf(stderr, "[WARN] Preview generation failed: %.*s\n", static_cast<int>(error_text.size()), error_text.data());
    return failure(error_text, available_bytes());
}

// The needles must be lower case, as the text is lowered first. "Permission denied" with 10 MiB
// free gives kLowSpace, but with 1 GiB or unknown space kWriteFailed.
std::string failure(std::string_view error_text, std::optional<uint64_t> free_bytes) {
    // First rule that holds. Low space comes before the write and size rules:
    // on a nearly full disk those are usually its symptoms.
    const std::string text = unicode_lower(error_text);
    if (contains_any(text, {"no space left", "disk quota exceeded"})) return kLowSpace;
    if (is_low_space(free_bytes)) return kLowSpace;
    if (contains_any(text, {"unabletowrite", "permission denied"})) return kWriteFailed;
    if (contains_any(text, {"cache resources exhausted", "memory allocation", "exceeds limit"})) return kTooLarge;
    return kDecodeFailed;
}

shell::Result<std::string> create_preview_file(std::string_view extension) {
    if (!valid_utf8(shell::paths::temp_dir())) return shell::fail(kTempDirNotUtf8);
    std::string path = temp_files::new_owned_path(std::string(extension));
    conversion_jobs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        std::fprintf(stderr, "[WARN] Preview file %s: %s\n", path.c_str(), conversion_jobs::errno_text(errno).c_str());
        return shell::fail(kWriteFailed);
    }
    // A strict umask must not leave the tool unable to write it.
    if (::fchmod(fd.get(), 0600) != 0) {
        // The caller gets no path on this branch, so the empty file must be removed here.
        fd.reset();
        ::unlink(path.c_str());
        return shell::fail(kWriteFailed);
    }
    return path;
}

// lstat looks at the link itself, and unlink removes the link and leaves its target.
void remove_preview(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ::unlink(path.c_str());
}

// The file exists from its creation, so only its size shows that a tool wrote to it.
bool has_content(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

CreatedPreviews::~CreatedPreviews() { remove_all(); }

shell::Result<std::string> CreatedPreviews::create(std::string_view extension) {
    auto made = create_preview_file(extension);
    // Only a success is remembered; a failed creation leaves nothing to remove.
    if (made) paths_.push_back(made.value());
    return made;
}

void CreatedPreviews::remove_all() {
    for (const auto& path : paths_) remove_preview(path);
    // Clearing keeps the destructor from removing the same names again after an explicit call.
    paths_.clear();
}

}  // namespace preview_storage
