/*
 * Judges a path twice, once as normalised text and once as resolved on disk, against pattern lists
 * handed in by the caller and three maps kept for the whole process. allow_path and
 * allow_directory fill the maps with both spellings; check, is_allowed and may_replace normalise
 * and resolve anew before looking anything up. The helpers that read the maps take no lock, so the
 * public functions hold the one mutex around them and do their disk work before taking it.
 * check_replace works on the result of check, so it comes second.
 */
#include "shell/fs_scope.h"

#include <glib.h>
#include <stdlib.h>

#include "shell/paths.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace shell::fs_scope {
namespace {

// Each admitted path with the ways it entered, one bit per Entry.
using Entries = std::map<std::string, unsigned>;

// Keys are normalised or resolved paths, compared as plain text. The mutex is not recursive: a
// function holding it must not call admits, is_allowed or may_replace, which take it themselves.
struct Scope {
    std::mutex mutex;
    Entries files;
    Entries recursive_dirs;
    Entries shallow_dirs;
};

// By the order of the enum this gives Opened 1, SaveDialog 2, FolderPick 4 and Reservation 8, so a
// path first opened and later chosen for saving holds 1 | 2 = 3.
unsigned bit(Entry entry) { return 1u << static_cast<unsigned>(entry); }

// Comes to 2 | 8 = 10. An entry of 3 passes, as 3 & 10 = 2; an entry of 1 or 4 gives 0 and does
// not.
constexpr unsigned kReplaceableFile = 1u << static_cast<unsigned>(Entry::SaveDialog) |
                                      1u << static_cast<unsigned>(Entry::Reservation);
constexpr unsigned kReplaceableBelow = 1u << static_cast<unsigned>(Entry::Reservation);

// Never freed, so a thread still running while the process exits finds a live mutex and maps.
Scope& scope() {
    static auto* s = new Scope();
    return *s;
}

// Expects a normalised path, which has a slash at position 0. Without the special case the parent
// of "/a" would be empty instead of "/".
std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The slash after the prefix matters: "/data/ab" starts with "/data/a" but is not under it. A
// folder is not under itself, except that "/" takes everything.
bool under(const std::string& path, const std::string& dir) {
    if (dir == "/") return true;
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// Call with the mutex held. With "/a" shallow, "/a" and "/a/b" match but "/a/b/c" does not,
// because only the immediate parent is looked up.
bool matches(const Scope& s, const std::string& path) {
    if (s.files.count(path) || s.recursive_dirs.count(path) || s.shallow_dirs.count(path)) return true;
    for (const auto& [dir, entries] : s.recursive_dirs)
        if (under(path, dir)) return true;
    return s.shallow_dirs.count(parent_of(path)) > 0;
}

bool has(const Entries& entries, const std::string& path, unsigned wanted) {
    auto it = entries.find(path);
    return it != entries.end() && (it->second & wanted) != 0;
}

// A folder itself is never "replaced" by a file; what counts is the file's
// own entry or a reserved folder above it.
bool replaceable(const Scope& s, const std::string& path) {
    if (has(s.files, path, kReplaceableFile)) return true;
    for (const auto& [dir, entries] : s.recursive_dirs)
        if ((entries & kReplaceableBelow) && under(path, dir)) return true;
    return has(s.shallow_dirs, parent_of(path), kReplaceableBelow);
}

// The real path of what exists: the longest existing prefix resolved, the
// rest appended, so a file about to be created is judged by its folder.
std::string resolve_existing(const std::string& path) {
    // If "/tmp/a" links to "/srv/x" and holds no "b", then "/tmp/a/b/f" moves "f" and then "b"
    // into the tail, resolves "/tmp/a" and gives "/srv/x/b/f".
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

// The views point into the caller's text, which must outlive them. Empty components are dropped,
// so "/" gives an empty list.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool components_match(const std::vector<std::string_view>& pattern, size_t p, const std::vector<std::string_view>& path,
                       size_t t) {
    if (p == pattern.size()) return t == path.size();
    if (pattern[p] == "**") {
        for (size_t skip = t; skip <= path.size(); ++skip)
            if (components_match(pattern, p + 1, path, skip)) return true;
        return false;
    }
    return t < path.size() && permissions::glob_match(pattern[p], path[t]) && components_match(pattern, p + 1, path, t + 1);
}

// "$TEMP" names the temporary directory both as configured and as it really
// is, so a path and where it leads can each be judged.
std::vector<std::string> expansions(std::string_view pattern) {
    // Only a whole first component counts as the variable: "$TEMP/x" expands, "$TEMPX/x" stays as
    // written.
    constexpr std::string_view var = "$TEMP";
    if (pattern.substr(0, var.size()) != var || (pattern.size() > var.size() && pattern[var.size()] != '/'))
        return {std::string(pattern)};
    std::string rest(pattern.substr(var.size()));
    std::string temp = normalize(paths::temp_dir()).value_or("/tmp");
    std::string real = resolve_existing(temp);
    if (real == temp) return {temp + rest};
    return {temp + rest, real + rest};
}

// The pointer leads into the entry and lives no longer than it. Null means the entry has neither
// shape, and lists_match then passes over it.
const Json* entry_pattern(const Json& entry) {
    if (entry.is_string()) return &entry;
    if (entry.is_object()) {
        auto it = entry.find("path");
        if (it != entry.end() && it->is_string()) return &*it;
    }
    return nullptr;
}

// Patterns cannot hand out the shared temporary directory or other programs'
// entries in it: a bare "$TEMP" or "$TEMP/*" would let a page list them or
// wipe the folder with one recursive removal.
bool foreign_temp_entry(const std::string& path) {
    // With "/tmp" as the directory, "/tmp" and "/tmp/other" give true, while "/tmp/vessa-temp-1/x"
    // and anything outside give false.
    std::string temp = normalize(paths::temp_dir()).value_or("/tmp");
    for (const auto& dir : {temp, resolve_existing(temp)}) {
        if (path == dir) return true;
        std::string prefix = dir == "/" ? "/" : dir + "/";
        if (path.compare(0, prefix.size(), prefix) == 0)
            return path.compare(prefix.size(), kOwnedTempPrefix.size(), kOwnedTempPrefix) != 0;
    }
    return false;
}

bool lists_match(const std::vector<const permissions::ScopeLists*>& lists, bool deny, const std::string& path) {
    for (const auto* scope : lists) {
        for (const Json& entry : deny ? scope->deny : scope->allow) {
            const Json* pattern = entry_pattern(entry);
            if (pattern && pattern_matches(pattern->get_ref<const std::string&>(), path)) return true;
        }
    }
    return false;
}

}  // namespace

// A pattern that is relative or not UTF-8 once expanded matches nothing. The path is taken as
// already normalised.
bool pattern_matches(std::string_view pattern, const std::string& path) {
    auto target = components(path);
    for (const auto& expanded : expansions(pattern)) {
        auto clean = normalize(expanded);
        if (!clean) continue;
        if (components_match(components(*clean), 0, target, 0)) return true;
    }
    return false;
}

// The deny lists come first, so they also override a dialog pick. The temporary directory rule
// holds back only the allow lists; a foreign file there can still be admitted by the run-time
// scope.
bool admits(const std::string& path, const std::vector<const permissions::ScopeLists*>& lists) {
    if (lists_match(lists, true, path)) return false;
    if (!foreign_temp_entry(path) && lists_match(lists, false, path)) return true;
    std::lock_guard lock(scope().mutex);
    return matches(scope(), path);
}

Result<Checked> check(const std::string& path, const std::vector<const permissions::ScopeLists*>& lists) {
    auto clean = normalize(path);
    if (!clean) return fail("forbidden path: " + path);
    Checked checked{*clean, resolve_existing(*clean)};
    // Each of the two may be admitted by either kind of scope.
    if (admits(checked.path, lists) && admits(checked.real, lists)) return checked;
    return fail("forbidden path: " + path);
}

std::optional<std::string> normalize(const std::string& path) {
    // The explicit length makes GLib reject embedded zero bytes too, so realpath later sees the
    // same whole path that was judged here.
    if (path.empty() || path.front() != '/' || !g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
        return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        // At the root ".." has nothing to drop and is ignored: "/../a" gives "/a", and
        // "/a/./b//../c/" gives "/a/c".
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

void allow_path(const std::string& path, Entry entry) {
    auto clean = normalize(path);
    if (!clean) return;
    // Both names are stored because is_allowed and check ask for both. If a picked link is later
    // pointed elsewhere, the new target has no entry from this pick.
    std::string real = resolve_existing(*clean);
    std::lock_guard lock(scope().mutex);
    scope().files[*clean] |= bit(entry);
    scope().files[real] |= bit(entry);
}

void allow_directory(const std::string& path, bool recursive, Entry entry) {
    auto clean = normalize(path);
    if (!clean) return;
    std::string real = resolve_existing(*clean);
    std::lock_guard lock(scope().mutex);
    auto& dirs = recursive ? scope().recursive_dirs : scope().shallow_dirs;
    dirs[*clean] |= bit(entry);
    dirs[real] |= bit(entry);
}

bool is_allowed(const std::string& path) {
    auto clean = normalize(path);
    if (!clean) return false;
    std::string real = resolve_existing(*clean);
    std::lock_guard lock(scope().mutex);
    // Both the path as given and where it really leads must be inside.
    return matches(scope(), *clean) && matches(scope(), real);
}

bool may_replace(const std::string& path) {
    auto clean = normalize(path);
    if (!clean) return false;
    std::string real = resolve_existing(*clean);
    std::lock_guard lock(scope().mutex);
    return replaceable(scope(), *clean) && replaceable(scope(), real);
}

Status check_replace(const Checked& checked, const std::vector<const permissions::ScopeLists*>& lists) {
    // What the fixed scopes admit is the program's own (its temporary files);
    // both names must be admitted there, as check() would.
    if (lists_match(lists, false, checked.path) && lists_match(lists, false, checked.real)) return ok();
    // A file merely opened, or lying in a picked folder, passes check() but ends here, since its
    // bits miss both replace masks.
    if (may_replace(checked.path)) return ok();
    return fail(kNotReplaceable + checked.path);
}

void reset_for_tests() {
    std::lock_guard lock(scope().mutex);
    scope().files.clear();
    scope().recursive_dirs.clear();
    scope().shallow_dirs.clear();
}

}  // namespace shell::fs_scope
