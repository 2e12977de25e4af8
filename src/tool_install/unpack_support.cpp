/*
 * Turns entry names into components, judges symbolic links, counts unpacked bytes against two
 * bounds and runs work inside a chosen folder. The link check reads the disk through relative
 * paths, so its answer depends on the calling thread's working folder, which in_folder sets for
 * the work it runs. It sees just the links that exist at the time of the call.
 */
#include "tool_install/unpack_support.h"

#include <glib.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

namespace tool_install::unpack {
namespace {

constexpr int kMaxLinkHops = 40;  // what the kernel allows when it resolves a path

// Keeps empty parts, so "a//b/" gives "a", "", "b", "" and an empty text gives one empty part;
// both callers skip them.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::optional<std::string> read_link(const std::string& path) {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target without an error, so a full buffer counts as a failure.
    if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

// Walks the target from the folder in `stack`, replacing each link met on
// disk by its own target; false as soon as a step would leave stack[0].
bool resolve(std::vector<std::string>& stack, const std::string& target, int& hops) {
    if (target.empty() || target[0] == '/') return false;
    for (const std::string& part : split(target)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (stack.size() <= 1) return false;
            stack.pop_back();
            continue;
        }
        stack.push_back(part);
        const std::string here = join(stack);
        struct stat st{};
        if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        // The count is shared by the nested calls, so links that point at each other end here
        // instead of recursing forever.
        if (++hops > kMaxLinkHops) return false;
        auto next = read_link(here);
        if (!next) return false;
        // A link's target is relative to the folder that holds the link, so its own name goes
        // first.
        stack.pop_back();
        if (!resolve(stack, *next, hops)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> plain_components(const std::string& name) {
    if (name.empty() || name[0] == '/') return std::nullopt;
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::nullopt;
    std::vector<std::string> parts;
    for (std::string& part : split(name)) {
        if (part.empty()) continue;
        if (part == "." || part == "..") return std::nullopt;
        parts.push_back(std::move(part));
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

std::string join(const std::vector<std::string>& parts, size_t from) {
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) {
        if (!out.empty()) out += '/';
        out += parts[i];
    }
    return out;
}

// The ratio must not be zero, as it divides here to detect an overflow before multiplying.
SizeBudget::SizeBudget(uint64_t archive_size, uint64_t ratio, std::optional<uint64_t> free_bytes)
    : by_ratio_(archive_size > std::numeric_limits<uint64_t>::max() / ratio ? std::numeric_limits<uint64_t>::max()
                                                                            : archive_size * ratio),
      free_(free_bytes) {}

// Reaching a bound exactly is allowed: with 10 bytes at ratio 3, add(30) gives No and a further
// add(1) gives Ratio. The total is never lowered, so later calls report an overrun too.
SizeBudget::Over SizeBudget::add(uint64_t bytes) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    total_ = bytes > max - total_ ? max : total_ + bytes;
    if (total_ > by_ratio_) return Over::Ratio;
    if (free_ && total_ > *free_) return Over::Space;
    return Over::No;
}

shell::Status in_folder(const std::string& folder, const std::function<shell::Status()>& work) {
    shell::Status result = shell::ok();
    // A working folder of the thread's own: the archive writer resolves
    // every entry from it (and may change it for very deep names) without
    // touching the folder of any other thread.
    std::thread worker([&] {
        // unshare must come first, or chdir would move the whole process. An exception leaving the
        // work would end the process.
        if (::unshare(CLONE_FS) != 0 || ::chdir(folder.c_str()) != 0) {
            result = shell::fail(std::strerror(errno));
            return;
        }
        result = work();
    });
    worker.join();
    return result;
}

bool link_stays_inside(const std::vector<std::string>& link, const std::string& target) {
    // A link needs a folder above it to stay in. For a/b/c the walk starts at a/b, so "../x"
    // passes and "../../x" fails.
    if (link.size() < 2) return false;
    std::vector<std::string> stack(link.begin(), link.end() - 1);
    int hops = 0;
    return resolve(stack, target, hops);
}

std::string random_uuid() {
    g_autofree char* uuid = g_uuid_string_random();
    return uuid;
}

}  // namespace tool_install::unpack
