/*
 * Serves the pages' file commands: probing, reading, listing, writing, copying, moving, deleting,
 * making folders and truncating. A handler first puts each page path through the scope check in
 * target, which yields two spellings of it: `real`, used to reach contents, and `path`, used where
 * the entry itself is meant, as when a link is deleted or moved. Writing, copying, moving,
 * removing and truncating also ask whether an existing entry may be replaced. Reads, appends and
 * truncation share one opener that accepts regular files only, while whole-file writes go to a
 * temporary file that is renamed into place. Failures travel back as values that name the path
 * wherever the helper knows it.
 */
#include "shell/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "shell/fs_scope.h"
#include "shell/router.h"

namespace shell::fs {
namespace {

// The error number comes in by value, so callers can save errno before a cleanup call such as
// close overwrites it.
Error os_error(const std::string& path, int error) { return fail(path + ": " + std::strerror(error)); }

// Regular files have no case here because the caller has already ruled them out.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "something else";
}

Error not_regular(const std::string& path, mode_t mode) {
    return fail(path + ": not a regular file (" + kind_of(mode) + ")");
}

// A folder the page named, opened without following a last link and without
// waiting on whatever else sits under that name.
Result<int> open_folder(const std::string& real) {
    int fd;
    // O_NONBLOCK keeps a named pipe under that name from stalling the pool thread, and O_CLOEXEC
    // keeps the descriptor out of child programs. A signal may interrupt the open, which is no
    // failure, so it is tried again.
    do fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    // The lstat below may set errno itself, so the reason for the failed open is kept first.
    int error = errno;
    struct stat st{};
    // A link in last place can show up as ELOOP or ENOTDIR, so both lead to a second look. The
    // plain sentence is used only when lstat confirms that something other than a folder is there;
    // otherwise the system's own reason stands.
    if ((error == ENOTDIR || error == ELOOP) && ::lstat(real.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return fail(real + ": not a folder");
    return os_error(real, error);
}

Status write_all(int fd, const char* data, size_t size) {
    // One write may take fewer bytes than offered, so the rest is offered again from where it
    // stopped: of 100000 bytes, if the first call takes 65536, the next starts at offset 65536
    // with 34464 left. Empty data makes no call and succeeds.
    for (size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    return ok();
}

// Reads until the system reports the end instead of relying on a size from stat, so a file that
// grows or shrinks meanwhile is still read to its actual end. The whole content is held in memory.
Result<std::string> read_all(const std::string& real) {
    auto fd = open_regular_file(real, O_RDONLY);
    if (!fd) return fd.take_error();
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.value(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before close, which may overwrite errno.
            int error = errno;
            ::close(fd.value());
            return os_error(real, error);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd.value());
    return bytes;
}

Json stat_json(const struct stat& st, bool is_link) {
    // Milliseconds as a fraction-bearing number: 5 s and 250000000 ns give 5250.0.
    auto ms = [](const timespec& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_nsec / 1e6; };
    // The type flags come from the stat the caller made, so whether a link or its target is
    // described is decided there. "birthtime" is null because struct stat carries no creation
    // time, and "readonly" looks at the owner's write bit alone: mode 0444 gives true, 0600 gives
    // false, whoever is asking.
    return Json{{"isFile", S_ISREG(st.st_mode)},
                {"isDirectory", S_ISDIR(st.st_mode)},
                {"isSymlink", is_link},
                {"size", st.st_size},
                {"mtime", ms(st.st_mtim)},
                {"atime", ms(st.st_atim)},
                {"birthtime", nullptr},
                {"readonly", (st.st_mode & S_IWUSR) == 0},
                {"mode", st.st_mode},
                {"uid", st.st_uid},
                {"gid", st.st_gid},
                {"ino", st.st_ino},
                {"dev", st.st_dev},
                {"nlink", st.st_nlink},
                {"blksize", st.st_blksize},
                {"blocks", st.st_blocks}};
}

// The page sends bytes as a list of numbers or as base64 text, or as a
// request body (shell/body_command.h), which arrives as plain bytes.
Result<std::string> bytes_of(const router::Call& call, const char* name) {
    const Json& data = call.arg(name);
    // A request body carries no subtype; binary that has one falls through to the type error
    // below.
    if (data.is_binary() && !data.get_binary().has_subtype()) {
        const auto& raw = data.get_binary();
        return std::string(raw.begin(), raw.end());
    }
    if (data.is_string()) {
        gsize size = 0;
        // The length must come from `size`, not from a terminator, since decoded bytes may include
        // zeros. The buffer is freed on return, after the string has copied it.
        g_autofree guchar* raw = g_base64_decode(data.get_ref<const std::string&>().c_str(), &size);
        return std::string(reinterpret_cast<const char*>(raw), size);
    }
    if (!data.is_array()) return call.invalid(name, "invalid type, expected bytes");
    std::string bytes;
    bytes.reserve(data.size());
    for (const auto& b : data) {
        // Negative and fractional numbers fail the type test and 256 fails the range test, while
        // 255 is stored as the byte 0xFF. One bad element refuses the whole list, so nothing is
        // written from a partly valid one.
        if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return call.invalid(name, "invalid value, expected a byte");
        bytes.push_back(static_cast<char>(b.get<unsigned>()));
    }
    return bytes;
}

// The one way from a page's argument to a usable path: handlers take `real` and `path` from the
// checked result and never use the raw argument to reach a file.
Result<fs_scope::Checked> target(const router::Call& call, const char* name) {
    auto path = call.string(name);
    if (!path) return path.take_error();
    return fs_scope::check(path.value(), call.scopes);
}

// A value of the wrong type counts as not given: "append": "yes" yields the fallback, not an
// error.
bool flag(const router::Call& call, const char* name, bool fallback) {
    const Json& value = call.option(name);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

// A target that exists may be changed only where a write may replace it.
Status replace_allowed_if_present(const fs_scope::Checked& checked,
                                  const std::vector<const permissions::ScopeLists*>& scopes) {
    struct stat st{};
    // lstat also sees a link whose target is gone, so such a link still needs permission to be
    // replaced. With nothing to replace there is nothing to ask.
    if (::lstat(checked.real.c_str(), &st) != 0) return ok();
    return fs_scope::check_replace(checked, scopes);
}

Result<Json> write_command(const router::Call& call, std::string bytes) {
    auto checked = target(call, "path");
    if (!checked) return checked.take_error();
    const std::string& real = checked.value().real;
    // Appending changes an existing file as much as replacing it does.
    struct stat st{};
    // Looked up once and used for the permission check and for the create rules further down.
    bool exists = ::lstat(real.c_str(), &st) == 0;
    if (exists) {
        if (auto replaceable = fs_scope::check_replace(checked.value(), call.scopes); !replaceable)
            return replaceable.take_error();
    }
    // Appending writes into the existing file, so a failure midway can leave part of the new bytes
    // behind; the whole-file path below does not have that effect.
    if (flag(call, "append", false)) {
        // Without O_CREAT a missing file makes the open fail, which is how "create": false is
        // honoured when appending.
        int flags = O_WRONLY | O_APPEND | (flag(call, "create", true) ? O_CREAT : 0);
        auto fd = open_regular_file(real, flags);
        if (!fd) return fd.take_error();
        Status written = write_all(fd.value(), bytes.data(), bytes.size());
        ::close(fd.value());
        if (!written) return fail(real + ": " + written.error());
        return Json(nullptr);
    }
    // replace_file would create a missing file and overwrite a present one without complaint, so
    // "create" and "createNew" have to be settled before it runs. The system's own error numbers
    // give the usual wording.
    if (!exists && !flag(call, "create", true)) return os_error(real, ENOENT);
    if (exists && flag(call, "createNew", false)) return os_error(real, EEXIST);
    // Renaming over a pipe, socket or device would succeed and put an ordinary file in its place,
    // so the type is tested here and not left to the rename.
    if (exists && !S_ISREG(st.st_mode)) return fail(real + ": not a regular file");
    Status replaced = replace_file(real, bytes);
    if (!replaced) return replaced.take_error();
    return Json(nullptr);
}

// The same walk serves both uses: Check only judges entries, Remove judges them again and then
// unlinks them.
enum class Pass { Check, Remove };
using Admit = std::function<bool(const std::string&)>;

// The root already ends in a slash: "/" and "etc" give "/etc", while "/a" and "b" give "/a/b".
std::string join(const std::string& dir, const std::string& name) { return (dir == "/" ? "" : dir) + "/" + name; }

// Everything below the open folder `dir`, depth first, never through a link:
// a link is an entry like any other and goes by its own name. Every entry is
// judged by `admit` under both its names (as reached from the page's path and
// from the real one), so a removal admitted through one scope stays in it.
Status visit_below(int dir, const std::string& path, const std::string& real, const Admit& admit, Pass pass) {
    // `dir` itself must outlive the listing, because the lookups and removals below are made
    // relative to it.
    int copy = ::dup(dir);  // fdopendir owns what it is given
    if (copy < 0) return os_error(path, errno);
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return os_error(path, errno);
    }
    ::rewinddir(listing);  // the copy shares its position with `dir`, which an earlier pass read to the end
    // Names are collected before any is acted on, since deleting entries while a listing is being
    // read can upset what it returns. It also lets the listing close before the recursion goes
    // deeper.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(listing);
    for (const auto& name : names) {
        std::string child = join(path, name);
        // If the page's "/link/a" is really "/data/a", an entry "x" must be admitted both as
        // "/link/a/x" and as "/data/a/x". The removing pass asks again, so an entry that appeared
        // after the checking pass is judged too before it goes.
        if (!admit(child) || !admit(join(real, name))) return fail("forbidden path: " + child);
        struct stat st{};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since it was listed, which is what a removal wants anyway.
            if (errno == ENOENT) continue;
            return os_error(child, errno);
        }
        if (S_ISDIR(st.st_mode)) {
            // Opened relative to `dir` and without following links: if the folder is swapped for a
            // link after the lookup above, the open fails and the walk does not wander into the
            // link's target.
            int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (sub < 0) return os_error(child, errno);
            Status inner = visit_below(sub, child, join(real, name), admit, pass);
            ::close(sub);
            if (!inner) return inner;
        }
        // Reached only after the folder's contents were handled, because a folder must be empty
        // before AT_REMOVEDIR can take it. An entry that has vanished by now counts as removed.
        if (pass == Pass::Remove && ::unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
            errno != ENOENT)
            return os_error(child, errno);
    }
    return ok();
}

// Removes the checked entry by its own name (a link goes, not its target).
// Recursive: the whole tree is judged before anything goes, so a refusal
// anywhere removes nothing; a missing entry is then no failure.
Status remove_entry(const fs_scope::Checked& checked, bool recursive, const Admit& admit) {
    // The unresolved spelling is used on purpose; `real` would name a link's target.
    const std::string& path = checked.path;
    if (path == "/") return fail("forbidden path: " + path);
    // "/a/b" splits into "/a" and "b". For "/a" the parent comes out empty, which the open below
    // turns into "/".
    std::string parent = path.substr(0, path.rfind('/'));
    std::string name = path.substr(path.rfind('/') + 1);
    int dir = ::open(parent.empty() ? "/" : parent.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (dir < 0) return recursive && errno == ENOENT ? ok() : os_error(path, errno);
    struct stat st{};
    Status status = ok();
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        status = recursive && errno == ENOENT ? ok() : os_error(path, errno);
        ::close(dir);
        return status;
    }
    // The lookup did not follow links, so a link to a folder is not a folder here: it skips the
    // walk and is unlinked by itself.
    if (recursive && S_ISDIR(st.st_mode)) {
        int self = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (self < 0) status = os_error(path, errno);
        // The order matters: the checking pass must finish over the whole tree before the removing
        // pass starts. Any failure, including that of opening the folder, leaves `status` bad and
        // skips the passes that remain.
        for (Pass pass : {Pass::Check, Pass::Remove}) {
            if (status) status = visit_below(self, path, checked.real, admit, pass);
        }
        if (self >= 0) ::close(self);
    }
    // The entry itself goes last, once it is empty. Without "recursive" a folder that still has
    // contents is refused by the system here.
    if (status && ::unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
        status = os_error(path, errno);
    ::close(dir);
    return status;
}

}  // namespace

// On success the caller owns the descriptor and must close it; on failure none is left open.
// `mode` matters only when the flags include O_CREAT.
Result<int> open_regular_file(const std::string& path, int flags, Links links, mode_t mode) {
    // O_NONBLOCK keeps the open from waiting for the other end of a named pipe, and O_NOCTTY keeps
    // a terminal from becoming the process's controlling one. Both are needed because the type is
    // known only after opening.
    int extra = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
    int fd;
    do fd = ::open(path.c_str(), flags | extra, mode);
    while (fd < 0 && errno == EINTR);
    struct stat st{};
    if (fd < 0) {
        // A pipe without a reader (ENXIO), a link (ELOOP), a folder (EISDIR):
        // say what is there rather than the system's puzzle.
        int error = errno;
        // The second look treats a last link as the open did: when links are refused it must see
        // the link itself, otherwise what the link leads to. A regular file that failed for
        // another reason, such as permissions, keeps the system's error.
        int rc = links == Links::Refuse ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
        if (rc == 0 && !S_ISREG(st.st_mode)) return not_regular(path, st.st_mode);
        return os_error(path, error);
    }
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        return os_error(path, error);
    }
    // Judged through the descriptor, not the name, so the file tested is the very one the caller
    // will use even if the name has since been given to something else.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return not_regular(path, st.st_mode);
    }
    // Regular files never wait anyway; callers get the flags they asked for.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Readers of `path` see either the old content or the complete new one, because the name changes
// over in a single rename. The name then belongs to a new file, so other hard links to the old one
// keep the old bytes.
Status replace_file(const std::string& path, const std::string& bytes) {
    std::string dir = path.substr(0, path.rfind('/'));
    if (dir.empty()) dir = "/";
    // Placed in the target's own folder because rename cannot cross file systems.
    std::string temp = dir + "/.morvane-XXXXXX";
    struct stat old{};
    // An existing file's permission bits are carried over: st_mode 0100600 masked with 07777
    // leaves 0600. A new file gets 0644.
    mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    // The X's are overwritten in the string itself, so from here on `temp` holds the actual name
    // that the rename and the cleanup need.
    int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return os_error(path, errno);
    Status written = write_all(fd, bytes.data(), bytes.size());
    // The umask may have trimmed the mode at creation: with umask 077, 0644 starts out as 0600.
    // This sets the exact bits before the file becomes visible under its final name.
    if (written && ::fchmod(fd, mode) != 0) written = fail(std::strerror(errno));
    // The data must reach the disk before the rename; otherwise a crash could leave the name
    // pointing at an empty or partial file.
    if (written && ::fsync(fd) != 0) written = fail(std::strerror(errno));
    ::close(fd);
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(std::strerror(errno));
    // Each step above runs only if those before it succeeded, so on a failure the old file is
    // still in place and only the temporary one has to go.
    if (!written) {
        ::unlink(temp.c_str());
        return fail(path + ": " + written.error());
    }
    return ok();
}

// Like replace_file, but the result is always readable by the owner alone, whatever mode the old
// file had, and missing parent folders are made with 0700. Folders that already exist keep their
// mode. `path` must contain a slash, since the folder is cut off there, and the failure text does
// not include the path.
Status write_private_file(const std::string& path, const std::string& bytes) {
    std::string dir = path.substr(0, path.rfind('/'));
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return fail(std::strerror(errno));
    std::string temp = path + ".XXXXXX";
    int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::strerror(errno));
    Status written = write_all(fd, bytes.data(), bytes.size());
    if (written && ::fsync(fd) != 0) written = fail(std::strerror(errno));
    ::close(fd);
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(std::strerror(errno));
    if (!written) ::unlink(temp.c_str());
    return written;
}

}  // namespace shell::fs

namespace shell::router {

// These commands run on pool threads because disk calls can block, which would freeze the event
// loop.
void register_fs() {
    using namespace shell::fs;
    add({"plugin:fs|exists", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto checked = target(call, "path");
             if (!checked) return checked.take_error();
             struct stat st{};
             // A link counts as existing even if its target does not, and a lookup that fails for
             // any reason answers false.
             return Json(::lstat(checked.value().real.c_str(), &st) == 0);
         }});
    for (const char* verb : {"stat", "lstat"}) {
        bool follow = std::string_view(verb) == "stat";
        add({std::string("plugin:fs|") + verb, Runs::Pool, [follow](const Call& call) -> Result<Json> {
                 auto checked = target(call, "path");
                 if (!checked) return checked.take_error();
                 // "stat" describes what the resolved path leads to, "lstat" the entry under its
                 // own name, so a link is reported as a link only by the latter.
                 const std::string& where = follow ? checked.value().real : checked.value().path;
                 struct stat st{};
                 // The message repeats the path as the page wrote it; target has already
                 // established that the argument is a string.
                 if (::lstat(where.c_str(), &st) != 0) return os_error(call.arg("path").get<std::string>(), errno);
                 return stat_json(st, S_ISLNK(st.st_mode));
             }});
    }
    add({"plugin:fs|read_file", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto checked = target(call, "path");
             if (!checked) return checked.take_error();
             auto bytes = read_all(checked.value().real);
             if (!bytes) return bytes.take_error();
             return bytes_value(std::move(bytes).value());
         }});
    add({"plugin:fs|read_text_file", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto checked = target(call, "path");
             if (!checked) return checked.take_error();
             auto bytes = read_all(checked.value().real);
             if (!bytes) return bytes.take_error();
             // JSON strings must be UTF-8, so other encodings are refused and not altered. With an
             // explicit length a zero byte also fails the test, while an empty file passes.
             if (!g_utf8_validate(bytes.value().data(), static_cast<gssize>(bytes.value().size()), nullptr))
                 return fail(checked.value().path + ": the file is not valid UTF-8 text");
             return Json(std::move(bytes).value());
         }});
    add({"plugin:fs|read_dir", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto checked = target(call, "path");
             if (!checked) return checked.take_error();
             auto fd = open_folder(checked.value().real);
             if (!fd) return fd.take_error();
             // On success the listing owns the descriptor and closedir releases it; only on
             // failure does it have to be closed by hand.
             DIR* dir = ::fdopendir(fd.value());
             if (!dir) {
                 ::close(fd.value());
                 return os_error(checked.value().real, errno);
             }
             Json entries = Json::array();
             while (dirent* entry = ::readdir(dir)) {
                 std::string name = entry->d_name;
                 if (name == "." || name == "..") continue;
                 struct stat st{};
                 // An entry deleted between listing and lookup is left out, so one vanished name
                 // does not fail the whole listing.
                 if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                 // Links are not followed, so a link to a folder has isDirectory false and
                 // isSymlink true, and a named pipe has all three false.
                 entries.push_back({{"name", name},
                                    {"isDirectory", S_ISDIR(st.st_mode)},
                                    {"isFile", S_ISREG(st.st_mode)},
                                    {"isSymlink", S_ISLNK(st.st_mode)}});
             }
             ::closedir(dir);
             return entries;
         }});
    add({"plugin:fs|write_file", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto bytes = bytes_of(call, "data");
             if (!bytes) return bytes.take_error();
             return write_command(call, std::move(bytes).value());
         }});
    add({"plugin:fs|write_text_file", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto text = call.string("data");
             if (!text) return text.take_error();
             return write_command(call, std::move(text).value());
         }});
    add({"plugin:fs|remove", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto checked = target(call, "path");
             if (!checked) return checked.take_error();
             // Deleting a file the user only opened loses it as surely as replacing it.
             if (auto may = fs_scope::check_replace(checked.value(), call.scopes); !may) return may.take_error();
             // Holds a reference to `call`, which is enough because it is used only while
             // remove_entry runs.
             auto admit = [&call](const std::string& p) { return fs_scope::admits(p, call.scopes); };
             Status removed = remove_entry(checked.value(), flag(call, "recursive", false), admit);
             if (!removed) return removed.take_error();
             return Json(nullptr);
         }});
    add({"plugin:fs|rename", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto from = target(call, "oldPath");
             if (!from) return from.take_error();
             auto to = target(call, "newPath");
             if (!to) return to.take_error();
             // Moving a file away or over another changes both as a write would.
             if (auto may = fs_scope::check_replace(from.value(), call.scopes); !may) return may.take_error();
             if (auto may = replace_allowed_if_present(to.value(), call.scopes); !may) return may.take_error();
             // The source goes by its own name, so moving a link moves the link and not its
             // target. A move to another file system fails, as rename does not copy.
             if (::rename(from.value().path.c_str(), to.value().real.c_str()) != 0)
                 return os_error(from.value().path, errno);
             return Json(nullptr);
         }});
    add({"plugin:fs|copy_file", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto from = target(call, "fromPath");
             if (!from) return from.take_error();
             auto to = target(call, "toPath");
             if (!to) return to.take_error();
             if (auto may = replace_allowed_if_present(to.value(), call.scopes); !may) return may.take_error();
             auto bytes = read_all(from.value().real);
             if (!bytes) return bytes.take_error();
             // The copy gets the mode of the file it replaces, or 0644 when new, not the source's.
             // The source was read completely first, so a failed read leaves the destination
             // untouched.
             Status copied = replace_file(to.value().real, bytes.value());
             if (!copied) return copied.take_error();
             return Json(nullptr);
         }});
    add({"plugin:fs|mkdir", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto checked = target(call, "path");
             if (!checked) return checked.take_error();
             const std::string& real = checked.value().real;
             // A private folder (a tool's profile) asks for 0700; set-id and sticky bits are never given.
             const Json& mode_arg = call.option("mode");
             mode_t mode = 0755;
             if (!mode_arg.is_null()) {
                 // The upper bound 0777 is 511 in decimal, so 511 is accepted and 512, the sticky
                 // bit, is refused.
                 if (!mode_arg.is_number_integer() || mode_arg.get<int64_t>() < 0 || mode_arg.get<int64_t>() > 0777)
                     return call.invalid("mode", "invalid type, expected permission bits up to 0o777");
                 mode = static_cast<mode_t>(mode_arg.get<int64_t>());
             }
             // With "recursive" missing parents are made too and an existing folder is a success;
             // without it an existing folder is an error. The chmod below touches only the last
             // folder, so parents made on the way keep what the umask left them.
             int rc = flag(call, "recursive", false) ? g_mkdir_with_parents(real.c_str(), static_cast<int>(mode)) : ::mkdir(real.c_str(), mode);
             if (rc != 0) return os_error(real, errno);
             // The umask may have taken bits away, never added them; the folder gets exactly what was asked.
             if (!mode_arg.is_null() && ::chmod(real.c_str(), mode) != 0) return os_error(real, errno);
             return Json(nullptr);
         }});
    add({"plugin:fs|truncate", Runs::Pool, [](const Call& call) -> Result<Json> {
             auto checked = target(call, "path");
             if (!checked) return checked.take_error();
             const Json& len = call.arg("len");
             // A missing length means 0, which empties the file.
             if (!len.is_null() && !len.is_number_unsigned()) return call.invalid("len", "invalid type, expected a length");
             if (auto may = fs_scope::check_replace(checked.value(), call.scopes); !may) return may.take_error();
             // No O_CREAT, so truncating a missing file is an error and does not create one.
             auto fd = open_regular_file(checked.value().real, O_WRONLY);
             if (!fd) return fd.take_error();
             // A length beyond the current end extends the file with zero bytes: 10 bytes cut to 4
             // keep the first 4, and set to 16 gain 6 zeros.
             int rc = ::ftruncate(fd.value(), len.is_null() ? 0 : len.get<off_t>());
             int error = errno;
             ::close(fd.value());
             if (rc != 0) return os_error(checked.value().real, error);
             return Json(nullptr);
         }});
}

}  // namespace shell::router
