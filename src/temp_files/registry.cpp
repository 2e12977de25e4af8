#include "temp_files/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "shell/paths.h"
#include "temp_files/temp_files.h"

namespace temp_files::registry {
namespace {

struct Entry {
    std::string dir;   // the folder write_temp_file wrote into, as it named it
    std::string name;  // "vessa-temp-…", no slash
};

struct Window {
    std::vector<Entry> files;
    size_t prune_at = 64;  // doubles, so pruning costs O(1) per record
};

// Commands on the worker threads note files until the process is gone, also
// while the main thread runs the exit handlers: these are never destroyed.
std::mutex& g_mutex = *new std::mutex();
std::map<std::string, Window>& g_windows = *new std::map<std::string, Window>();

bool owned_name(const std::string& name) {
    return name.size() > kOwnedPrefix.size() && name.compare(0, kOwnedPrefix.size(), kOwnedPrefix) == 0 &&
           name.find('/') == std::string::npos && name != "." && name != "..";
}

// Whether `entry` is a recorded name or a name a tool made from one: the
// recorded name followed by "-" or "." and more ("…passlog-0.log",
// "…passlog.cutree"). The owned names carry a random UUID, so no other
// owned file starts with one of them.
bool belongs(const std::string& entry, const std::set<std::string>& names) {
    if (names.count(entry)) return true;
    for (size_t at = kOwnedPrefix.size(); at < entry.size(); ++at) {
        if ((entry[at] == '-' || entry[at] == '.') && names.count(entry.substr(0, at))) return true;
    }
    return false;
}

bool exists(const Entry& entry) {
    struct stat st{};
    return fstatat(AT_FDCWD, (entry.dir + "/" + entry.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// One pass over each folder: the names are matched against its listing and
// removed relative to the folder's descriptor, so a folder swapped in under
// the path after the open is never written to.
size_t remove_entries(const std::vector<Entry>& entries) {
    std::map<std::string, std::set<std::string>> by_dir;
    for (const auto& entry : entries) by_dir[entry.dir].insert(entry.name);
    size_t removed = 0;
    for (const auto& [dir, names] : by_dir) {
        int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd < 0) continue;
        std::vector<std::string> doomed;
        int list_fd = ::dup(dir_fd);
        if (DIR* listing = list_fd >= 0 ? fdopendir(list_fd) : nullptr) {
            while (dirent* item = readdir(listing)) {
                std::string name = item->d_name;
                if (owned_name(name) && belongs(name, names)) doomed.push_back(std::move(name));
            }
            closedir(listing);
        } else if (list_fd >= 0) {
            ::close(list_fd);
        }
        for (const auto& name : doomed) {
            struct stat st{};
            if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // A link goes, its target stays; a folder is never ours to remove.
            if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
            if (unlinkat(dir_fd, name.c_str(), 0) == 0) ++removed;
        }
        ::close(dir_fd);
    }
    return removed;
}

// Made names: a name is noted before its file exists (a tool may create it
// much later), so only names both gone and old are forgotten.
struct Made {
    std::map<std::string, std::chrono::steady_clock::time_point> names;
    size_t prune_at = 1024;
};
std::mutex& g_made_mutex = *new std::mutex();
Made& g_made = *new Made();
constexpr std::chrono::hours kForgetGoneAfter{1};

}  // namespace

void record(const std::string& label, const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    Entry entry{path.substr(0, slash), path.substr(slash + 1)};
    if (!owned_name(entry.name) || !is_owned_temp_path(path)) return;
    std::lock_guard lock(g_mutex);
    Window& window = g_windows[label];
    window.files.push_back(std::move(entry));
    if (window.files.size() < window.prune_at) return;
    std::vector<Entry> live;
    for (auto& file : window.files)
        if (exists(file)) live.push_back(std::move(file));
    window.files = std::move(live);
    window.prune_at = std::max<size_t>(64, 2 * window.files.size());
}

size_t remove_window(const std::string& label) {
    std::vector<Entry> files;
    {
        std::lock_guard lock(g_mutex);
        auto found = g_windows.find(label);
        if (found == g_windows.end()) return 0;
        files = std::move(found->second.files);
        g_windows.erase(found);
    }
    return remove_entries(files);
}

size_t remove_all() {
    std::vector<Entry> files;
    {
        std::lock_guard lock(g_mutex);
        for (auto& [label, window] : g_windows)
            for (auto& file : window.files) files.push_back(std::move(file));
        g_windows.clear();
    }
    return remove_entries(files);
}

size_t recorded(const std::string& label) {
    std::lock_guard lock(g_mutex);
    auto found = g_windows.find(label);
    return found == g_windows.end() ? 0 : found->second.files.size();
}

void note_made(const std::string& path) {
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!owned_name(name)) return;
    const auto now = std::chrono::steady_clock::now();
    std::string dir = shell::paths::temp_dir();
    std::lock_guard lock(g_made_mutex);
    g_made.names.insert_or_assign(std::move(name), now);
    if (g_made.names.size() < g_made.prune_at) return;
    for (auto it = g_made.names.begin(); it != g_made.names.end();) {
        bool old = now - it->second > kForgetGoneAfter;
        if (old && !exists(Entry{dir, it->first}))
            it = g_made.names.erase(it);
        else
            ++it;
    }
    g_made.prune_at = std::max<size_t>(1024, 2 * g_made.names.size());
}

bool was_made_here(const std::string& name) {
    std::lock_guard lock(g_made_mutex);
    return g_made.names.count(name) != 0;
}

}  // namespace temp_files::registry
