#include "shell/fs_scope.h"

#include <glib.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace shell::fs_scope {
namespace {

struct Scope {
    std::mutex mutex;
    std::set<std::string> files;
    std::set<std::string> recursive_dirs;
    std::set<std::string> shallow_dirs;
};

Scope& scope() {
    static auto* s = new Scope();
    return *s;
}

std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool under(const std::string& path, const std::string& dir) {
    if (dir == "/") return true;
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

bool matches(const Scope& s, const std::string& path) {
    if (s.files.count(path) || s.recursive_dirs.count(path) || s.shallow_dirs.count(path)) return true;
    for (const auto& dir : s.recursive_dirs)
        if (under(path, dir)) return true;
    return s.shallow_dirs.count(parent_of(path)) > 0;
}

// The real path of what exists: the longest existing prefix resolved, the
// rest appended, so a file about to be created is judged by its folder.
std::string resolve_existing(const std::string& path) {
    std::string head = path;
    std::string tail;
    while (true) {
        char* real = realpath(head.c_str(), nullptr);
        if (real) {
            std::string out = real;
            free(real);
            if (!tail.empty()) out += (out == "/" ? "" : "/") + tail;
            return out;
        }
        if (head == "/" || head.empty()) return path;
        auto slash = head.rfind('/');
        std::string name = head.substr(slash + 1);
        tail = tail.empty() ? name : name + "/" + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

}  // namespace

std::optional<std::string> normalize(const std::string& path) {
    if (path.empty() || path.front() != '/' || !g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
        return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

void allow_path(const std::string& path) {
    auto clean = normalize(path);
    if (!clean) return;
    std::lock_guard lock(scope().mutex);
    scope().files.insert(*clean);
    scope().files.insert(resolve_existing(*clean));
}

void allow_directory(const std::string& path, bool recursive) {
    auto clean = normalize(path);
    if (!clean) return;
    std::lock_guard lock(scope().mutex);
    auto& set = recursive ? scope().recursive_dirs : scope().shallow_dirs;
    set.insert(*clean);
    set.insert(resolve_existing(*clean));
}

bool is_allowed(const std::string& path) {
    auto clean = normalize(path);
    if (!clean) return false;
    std::string real = resolve_existing(*clean);
    std::lock_guard lock(scope().mutex);
    // Both the path as given and where it really leads must be inside.
    return matches(scope(), *clean) && matches(scope(), real);
}

void reset_for_tests() {
    std::lock_guard lock(scope().mutex);
    scope().files.clear();
    scope().recursive_dirs.clear();
    scope().shallow_dirs.clear();
}

}  // namespace shell::fs_scope
