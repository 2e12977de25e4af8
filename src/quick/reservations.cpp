/*
 * Claims output names by creating them on disk, so the file system settles any race for a name.
 * reserve_output tries numbered candidates beside the source, creates the first free one, admits
 * it to the file-system scope and then stores a record under its normalised path. Releasing and
 * discarding take the record out of the same mutex-guarded map first, and discarding then deletes
 * the placeholder while it is still empty. Placeholders are created and removed outside the map's
 * lock.
 */
#include "quick/reservations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <glib.h>

#include "shell/fs_scope.h"

namespace quick {
namespace {

// Bounds the search, so a folder full of matching names ends in an error. The last name tried ends
// in " 9999".
constexpr int kMaxCandidates = 9999;

struct Record {
    std::string source;  // normalised
    std::string owner;   // the worker label that reserved it
};

// The output path is the key, so a path has one record at a time while an owner may have many.
struct Reservations {
    std::mutex mutex;
    std::map<std::string, Record> by_output;  // normalised output path -> record
};

// Built on first use and never destroyed, so a thread still running at exit can't meet a dead
// mutex.
Reservations& reservations() {
    static auto* s = new Reservations();
    return *s;
}

// Falls back to the raw text when the path can't be normalised, so storing and looking up still
// agree on a key.
std::string normalised(const std::string& path) { return shell::fs_scope::normalize(path).value_or(path); }

// "/v/a.mp4" gives "/v", "/a.mp4" gives "/", and a bare "a.mp4" gives "", which reserve_output
// refuses.
std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The last component without its last extension; a leading dot starts none.
std::string stem_of(const std::string& path) {
    // Without a slash, rfind returns npos and npos + 1 wraps to 0, which keeps the whole name.
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") return "converted";
    auto dot = name.rfind('.');
    // "clip.tar.gz" becomes "clip.tar"; ".profile" has its only dot at 0 and stays whole.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    g_autofree char* text = g_utf8_make_valid(name.c_str(), static_cast<gssize>(name.size()));
    std::string stem = text;
    return stem.empty() ? "converted" : stem;
}

// realpath resolves links but needs an existing path, so a name that is still free gives nullopt.
// Its buffer comes from malloc, hence the free.
std::optional<std::string> canonical(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string out = real;
    std::free(real);
    return out;
}

// When both paths exist their resolved forms decide, so a link to the source counts as the source.
// Otherwise the text is compared ignoring ASCII case, and "Clip.MP4" matches "clip.mp4".
bool is_source(const std::string& candidate, const std::string& source) {
    auto a = canonical(candidate), b = canonical(source);
    if (a && b) return *a == *b;
    return g_ascii_strcasecmp(candidate.c_str(), source.c_str()) == 0;
}

// 0 when claimed, else errno (EEXIST: try the next name).
int claim(const std::string& path, OutputKind kind) {
    // Like O_EXCL below, mkdir tests and creates in one step and gives EEXIST for anything already
    // there, even a dangling link.
    if (kind == OutputKind::Folder) return mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    // The empty file itself holds the name; the descriptor is not needed.
    close(fd);
    return 0;
}

void remove_if_empty(const std::string& path) {
    struct stat info {};
    // stat follows links but rmdir does not, so a link to a folder gets this far and still stays.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        (void)rmdir(path.c_str());  // fails, as wanted, when the folder has content
        return;
    }
    // lstat: a link put in the placeholder's place is not ours to remove.
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) (void)unlink(path.c_str());
}

// Lookup, owner check and removal share one lock, so of two calls for the same path only one gets
// the record.
std::optional<Record> take_record(const std::string& owner, const std::string& path) {
    auto& s = reservations();
    std::lock_guard lock(s.mutex);
    auto it = s.by_output.find(normalised(path));
    if (it == s.by_output.end() || it->second.owner != owner) return std::nullopt;
    Record record = std::move(it->second);
    s.by_output.erase(it);
    return record;
}

}  // namespace

shell::Json to_json(const ReservedOutput& output) {
    // JSON text must be UTF-8. The stem was already made valid, but the folder part may still hold
    // other bytes.
    g_autofree char* path = g_utf8_make_valid(output.path.c_str(), static_cast<gssize>(output.path.size()));
    return shell::Json{{"path", path}, {"folder", output.folder}};
}

// Spaces go before dots: " ..MP4 " gives "mp4", while ". mp4" keeps its inner space and fails, as
// does "tar.gz" for its inner dot.
std::optional<std::string> normalize_extension(const std::string& extension) {
    std::string_view text = extension;
    while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
    while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::string out;
    for (char c : text) {
        if (!(g_ascii_isalnum(c) || c == '_')) return std::nullopt;
        out += g_ascii_tolower(c);
    }
    return out;
}

shell::Result<ReservedOutput> reserve_output(const std::string& owner, const std::string& source,
                                             const std::string& extension, Naming naming, OutputKind kind) {
    // Checked for folders too, although only file names use the extension.
    auto ext = normalize_extension(extension);
    if (!ext) return shell::fail("Unsupported output format");
    std::string folder = parent_of(source);
    if (folder.empty() || source == "/") return shell::fail("The original file has no folder");

    std::string base = stem_of(source);
    if (naming == Naming::Compressed) base += " (compressed)";
    std::string reserved;
    for (int n = 1; n <= kMaxCandidates && reserved.empty(); ++n) {
        std::string name = n == 1 ? base : base + " " + std::to_string(n);
        if (kind == OutputKind::File) name += "." + *ext;
        std::string candidate = (folder == "/" ? "" : folder) + "/" + name;
        // Converting "clip.mp4" to mp4 meets the source at n = 1, so "clip 2.mp4" is tried next.
        if (is_source(candidate, source)) continue;
        int error = claim(candidate, kind);
        // Only EEXIST is worth another name; an error such as a missing write permission ends the
        // search at once.
        if (error == 0) reserved = candidate;
        else if (error != EEXIST) return shell::fail(std::strerror(error));
    }
    if (reserved.empty()) return shell::fail("Couldn't find a free name for the converted file");

    // The placeholder is the program's own: the worker's commit replaces it.
    if (kind == OutputKind::Folder) shell::fs_scope::allow_directory(reserved, true, shell::fs_scope::Entry::Reservation);
    else shell::fs_scope::allow_path(reserved, shell::fs_scope::Entry::Reservation);
    {
        auto& s = reservations();
        std::lock_guard lock(s.mutex);
        // Assignment replaces a stale record, such as one whose placeholder was deleted from
        // outside and whose name was free again.
        s.by_output[normalised(reserved)] = Record{normalised(source), owner};
    }
    return ReservedOutput{reserved, kind == OutputKind::Folder};
}

void release_output(const std::string& owner, const std::string& path) { (void)take_record(owner, path); }

void discard_output(const std::string& owner, const std::string& path) {
    // Taking the record first means a caller that isn't the owner, or a second discard, deletes
    // nothing.
    if (take_record(owner, path)) remove_if_empty(normalised(path));
}

void discard_outputs_of(const std::string& owner) {
    std::vector<std::string> paths;
    {
        auto& s = reservations();
        std::lock_guard lock(s.mutex);
        for (auto it = s.by_output.begin(); it != s.by_output.end();) {
            if (it->second.owner == owner) {
                paths.push_back(it->first);
                // erase returns the next valid iterator; the paths are kept so that the disk work
                // can wait until the lock is gone.
                it = s.by_output.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& path : paths) remove_if_empty(path);
}

bool is_reserved_source(const std::string& source) {
    std::string clean = normalised(source);
    auto& s = reservations();
    std::lock_guard lock(s.mutex);
    // The map is keyed by output, so finding a source means scanning the records.
    for (const auto& [output, record] : s.by_output)
        if (record.source == clean) return true;
    return false;
}

void reset_reservations_for_tests() {
    auto& s = reservations();
    std::lock_guard lock(s.mutex);
    s.by_output.clear();
}

}  // namespace quick
