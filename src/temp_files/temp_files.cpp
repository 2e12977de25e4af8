/*
 * Makes, checks, reads and deletes temporary files marked by a name prefix, and offers this to
 * converting windows as commands. A path from a caller is resolved with realpath and then compared
 * with the resolved temporary directory, so links and ".." are judged by where they lead. Writing
 * picks a fresh name, notes it in the registry and creates the file exclusively; the command then
 * records the path under the calling window. No state is kept here: the registry holds the names
 * and the per-window lists. Separately, a sweep deletes folders whose names carry the pid of a
 * process that has ended.
 */
#include "temp_files/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "shell/commands.h"
#include "conversion_jobs/fd.h"
#include "shell/fs.h"
#include "shell/fs_scope.h"
#include "shell/paths.h"
#include "shell/window_roles.h"
#include "temp_files/registry.h"

namespace temp_files {
namespace {

using conversion_jobs::errno_text;

// With a null buffer realpath allocates the result, so it is copied and freed here. `error` is
// written only on failure, straight after the call, before anything else can change errno.
std::optional<std::string> real_path(const std::string& path, int* error = nullptr) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) {
        if (error) *error = errno;
        return std::nullopt;
    }
    std::string out = real;
    free(real);
    return out;
}

// "/a/b" -> {"/a", "b"}; "b" -> {"", "b"}; "/" -> {"", ""}.
std::pair<std::string, std::string> split(const std::string& path) {
    // Trailing slashes go first, so "/a/b/" splits like "/a/b". A file directly under the root
    // keeps its parent: "/b" gives {"/", "b"}. An empty parent means a bare name, which callers
    // resolve against ".".
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    if (trimmed == "/") return {"", ""};
    if (slash == std::string::npos) return {"", trimmed};
    return {slash == 0 ? "/" : trimmed.substr(0, slash), trimmed.substr(slash + 1)};
}

// The path as it will be once it exists: resolved, or its resolved parent
// joined with its name.
std::optional<std::string> resolve_for_check(const std::string& path) {
    int error = 0;
    if (auto real = real_path(path, &error)) return real;
    // Only a missing path may fall back to its parent. A permission error or a link loop says
    // nothing about where the path leads, so it ends the check.
    if (error != ENOENT) return std::nullopt;
    auto [parent, name] = split(path);
    // The name is joined on as plain text, so "." or ".." would leave a path that looks resolved
    // but is not.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    auto real_parent = real_path(parent.empty() ? "." : parent);
    if (!real_parent) return std::nullopt;
    // A root parent becomes "", so the result is "/name" and not "//name".
    return (*real_parent == "/" ? "" : *real_parent) + "/" + name;
}

// The part of `path` below `dir`, "" for the directory itself; nullopt when
// it lies outside.
std::optional<std::string> below(const std::string& path, const std::string& dir) {
    if (path == dir) return std::string();
    // The slash is part of the prefix, so a sibling that merely starts alike stays outside: with
    // dir "/tmp", "/tmp/a/b" gives "a/b" and "/tmpx/a" gives nullopt.
    std::string prefix = dir == "/" ? "/" : dir + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return path.substr(prefix.size());
}

bool starts_with_owned_prefix(std::string_view name) { return name.substr(0, kOwnedPrefix.size()) == kOwnedPrefix; }

}  // namespace

shell::Status may_use_conversion_files(const std::string& label) {
    if (shell::window_roles::is_converter(label)) return shell::ok();
    return shell::fail(kConverterWindowsOnly);
}

std::optional<std::string> canonical_temp_dir() { return real_path(shell::paths::temp_dir()); }

std::string new_owned_path(const std::string& extension) {
    g_autofree char* uuid = g_uuid_string_random();
    std::string dir = shell::paths::temp_dir();
    // The separator is added only when the directory does not already end in one, so both "/tmp"
    // and "/tmp/" give "/tmp/" followed by the name.
    std::string path = dir + (dir.empty() || dir.back() != '/' ? "/" : "") + std::string(kOwnedPrefix) + uuid + "." + extension;
    registry::note_made(path);  // the names the owned-preview test will accept
    return path;
}

namespace {

// The pid a leftover's name carries, or 0 when the name is no run's.
pid_t run_owner(const std::string& name) {
    auto digits = [](const std::string& text) -> pid_t {
        // Nine digits are at most 999999999, which fits a 32-bit pid, so stol can neither throw
        // nor overflow. Anything else gives 0, which the sweep skips.
        if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return g_ascii_isdigit(c); }))
            return 0;
        return static_cast<pid_t>(std::stol(text));
    };
    if (name.rfind(kOwnedPrefix, 0) == 0) {
        // The last ".run-" counts, and all that follows its five characters must be digits: a name
        // ending in ".run-4321" gives 4321, one ending in ".run-43a" gives 0.
        auto mark = name.rfind(".run-");
        return mark == std::string::npos ? 0 : digits(name.substr(mark + 5));
    }
    constexpr std::string_view kHelper = "mrv-helper-";
    if (name.rfind(kHelper, 0) == 0) {
        // The pid stands between the prefix and the next dash. In "mrv-helper-4321-ab" the prefix
        // is 11 long and the dash is at 15, so the four characters "4321" are read; without a
        // second dash the answer is 0.
        auto dash = name.find('-', kHelper.size());
        return dash == std::string::npos ? 0 : digits(name.substr(kHelper.size(), dash - kHelper.size()));
    }
    return 0;
}

}  // namespace

size_t remove_ended_runs_leftovers() {
    std::string dir = shell::paths::temp_dir();
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return 0;
    // Paths are gathered first and deleted after the listing is closed, so the directory does not
    // change under readdir.
    std::vector<std::string> ended;
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        pid_t owner = run_owner(name);
        // This also keeps 0 away from kill below, where it would mean the caller's process group
        // instead of one process.
        if (owner <= 0 || owner == ::getpid()) continue;
        struct stat st{};
        // Looked up relative to the open listing and without following links, so a link to a
        // folder is not a directory here and is passed over.
        if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH counts as
        // ended: EPERM means it runs under another user. A pid since reused by another program
        // also keeps the folder.
        if (::kill(owner, 0) != 0 && errno == ESRCH) ended.push_back(dir + (dir.back() == '/' ? "" : "/") + name);
    }
    ::closedir(listing);
    for (const auto& path : ended) {
        // The error_code overload keeps a failed removal from throwing, so the remaining folders
        // still get their turn.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    return ended.size();
}

bool is_in_temp_directory(const std::string& path) {
    auto resolved = resolve_for_check(path);
    auto temp = canonical_temp_dir();
    // has_value() matters: the directory itself yields an empty string, which is still a yes.
    return resolved && temp && below(*resolved, *temp).has_value();
}

bool is_owned_temp_path(const std::string& path) {
    auto resolved = resolve_for_check(path);
    auto temp = canonical_temp_dir();
    if (!resolved || !temp) return false;
    auto rest = below(*resolved, *temp);
    // The prefix must open the first component below the directory. A file inside an owned folder
    // passes, while an owned-looking name in "/tmp/sub" leaves "sub/…" and fails.
    return rest && starts_with_owned_prefix(*rest);
}

bool is_permitted_path(const std::string& path) { return is_owned_temp_path(path) || shell::fs_scope::is_allowed(path); }

shell::Result<std::string> write_temp_file(std::string_view bytes, const std::optional<std::string>& extension) {
    std::string dir = shell::paths::temp_dir();
    struct stat st{};
    // The mode is narrowed by the umask.
    if (stat(dir.c_str(), &st) != 0 && g_mkdir_with_parents(dir.c_str(), 0777) != 0)
        return shell::fail("Failed to create temp directory: " + errno_text(errno));
    std::string path = new_owned_path(extension.value_or("tmp"));
    // O_EXCL|O_NOFOLLOW: a name planted in a shared /tmp is never written through.
    conversion_jobs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return shell::fail("Failed to create temp file: " + errno_text(errno));
    size_t done = 0;
    // write may take only part of the bytes, so the loop goes on from `done`. Empty input skips it
    // and leaves an empty file.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because closing and unlinking can overwrite errno before the message is
            // built.
            int error = errno;
            fd.reset();
            ::unlink(path.c_str());  // a half file would look like a finished one
            return shell::fail("Failed to write temp file: " + errno_text(error));
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides success.
    // release() gives up ownership first, or the destructor would close the same descriptor number
    // again.
    if (::close(fd.release()) != 0) {
        int error = errno;
        ::unlink(path.c_str());
        return shell::fail("Failed to write temp file: " + errno_text(error));
    }
    return conversion_jobs::lossy_utf8(path);
}

// The name is judged as written and only the parent is resolved, because unlink acts on the entry
// itself and not on what a link points to.
shell::Result<bool> remove_owned_temp_file(const std::string& path) {
    int error = 0;
    auto temp = real_path(shell::paths::temp_dir(), &error);
    if (!temp) return shell::fail("Could not resolve the temporary directory: " + errno_text(error));
    auto [parent, name] = split(path);
    if (name.empty() || name == "." || name == ".." ||
        !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr))
        return shell::fail("Temporary output has no valid filename: " + path);
    if (!starts_with_owned_prefix(name)) return shell::fail("Refusing to remove a file not owned by the converter: " + path);
    if (parent.empty() && path.front() == '/') return shell::fail("Temporary output has no parent directory: " + path);
    auto real_parent = real_path(parent.empty() ? "." : parent, &error);
    if (!real_parent)
        return shell::fail("Could not resolve temporary output parent " + parent + ": " + errno_text(error));
    // Equality, not below(): an owned name in a subfolder of the temporary directory is refused.
    if (*real_parent != *temp)
        return shell::fail("Refusing to remove conversion-test output outside the top level of the temporary directory: " +
                           path);
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
        // Reached only after the name and parent have passed, so false means an acceptable path
        // with nothing there, while a bad path stays an error even when nothing exists.
        if (errno == ENOENT) return false;
        return shell::fail("Could not inspect temporary output " + path + ": " + errno_text(errno));
    }
    // A link must also lead somewhere inside the temporary directory. One that points outside is
    // refused, and one whose target is missing fails to resolve and stays.
    auto real = real_path(path, &error);
    if (!real) return shell::fail("Could not resolve temporary output " + path + ": " + errno_text(error));
    if (!below(*real, *temp))
        return shell::fail("Refusing to remove conversion-test output outside the temporary directory: " + path);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return shell::fail("Conversion-test output is not a file: " + path);
    if (::unlink(path.c_str()) != 0)
        return shell::fail("Could not remove temporary output " + path + ": " + errno_text(errno));
    // Success is answered only once the name is seen to be gone, so a file created again under it
    // in the meantime is reported as an error.
    if (lstat(path.c_str(), &st) == 0) return shell::fail("Temporary output still exists after cleanup: " + path);
    if (errno != ENOENT)
        return shell::fail("Could not verify removal of temporary output " + path + ": " + errno_text(errno));
    return true;
}

shell::Result<std::string> read_file_as_base64(const std::string& path) {
    const std::string prefix = "Could not read file " + path + ": ";
    if (!is_permitted_path(path)) return shell::fail(prefix + "the path is outside the permitted scope");
    // Opened where it was judged to lead, so a link swapped in since is refused.
    int error = 0;
    auto real = real_path(path, &error);
    if (!real) return shell::fail(prefix + errno_text(error));
    if (!is_permitted_path(*real)) return shell::fail(prefix + "the path is outside the permitted scope");
    auto opened = shell::fs::open_regular_file(*real, O_RDONLY);
    // Skips the length of the path plus two characters, the room a leading "path: " takes, as
    // `prefix` already names the file. The min keeps substr from throwing on a shorter message.
    if (!opened) return shell::fail(prefix + opened.error().substr(std::min(opened.error().size(), real->size() + 2)));
    conversion_jobs::UniqueFd fd(opened.value());
    std::string bytes;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return shell::fail(prefix + errno_text(errno));
        bytes.append(buffer, static_cast<size_t>(n));
    }
    g_autofree char* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    return std::string(encoded);
}

namespace {

// fileBytes is a JSON array of numbers 0..255; the table only knows it is a list.
shell::Result<std::string> byte_values(const shell::Json& list) {
    std::string bytes;
    bytes.reserve(list.size());
    for (const auto& item : list) {
        const std::string prefix = "invalid args `fileBytes` for command `write_temp_file`: ";
        // A number written as 1.0 is not an integer here and is refused, as are strings, booleans
        // and null. The first bad item ends the whole conversion.
        if (!item.is_number_integer()) return shell::fail(prefix + "invalid type: " + item.dump() + ", expected u8");
        auto value = item.get<int64_t>();
        if (value < 0 || value > 255)
            return shell::fail(prefix + "invalid value: integer `" + item.dump() + "`, expected u8");
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

shell::commands::Body always_fails(const char* sentence) {
    // Only the pointer is captured, so the sentence must outlive the registered command; the
    // string literals passed below do.
    return [sentence](const shell::commands::Call&) -> shell::Result<shell::Json> { return shell::fail(sentence); };
}

// Every command here acts on conversion files, so only converting windows reach the body.
shell::commands::Body converters_only(shell::commands::Body body) {
    return [body = std::move(body)](const shell::commands::Call& call) -> shell::Result<shell::Json> {
        // Checked on each call and before the body reads any argument, so a refused window gets
        // the same answer whatever it sent.
        if (auto allowed = may_use_conversion_files(call.label); !allowed) return allowed.take_error();
        return body(call);
    };
}

}  // namespace

void register_commands() {
    using shell::commands::ArgType;
    using shell::commands::Call;
    using shell::commands::Mode;
    using shell::commands::Need;
    using shell::commands::register_command;
    // Async: each touches whole files, which must never hold up the event loop.
    register_command({"write_temp_file",
                      Mode::Async,
                      {{"fileBytes", ArgType::List}, {"extension", ArgType::String, Need::Optional}},
                      converters_only([](const Call& call) -> shell::Result<shell::Json> {
                          // Converted before anything is created, so a bad list leaves no file
                          // behind.
                          auto bytes = byte_values(call.json("fileBytes"));
                          if (!bytes) return bytes.take_error();
                          auto path = write_temp_file(bytes.value(), call.optional_string("extension"));
                          if (!path) return path.take_error();
                          registry::record(call.label, path.value());  // removed with its window at the latest
                          return shell::Json(path.value());
                      })});
    register_command({"read_file_as_base64",
                      Mode::Async,
                      {{"filePath", ArgType::String}},
                      converters_only([](const Call& call) -> shell::Result<shell::Json> {
                          auto text = read_file_as_base64(call.string("filePath"));
                          if (!text) return text.take_error();
                          return shell::Json(text.value());
                      })});
    register_command({"remove_owned_temp_file",
                      Mode::Async,
                      {{"filePath", ArgType::String}},
                      converters_only([](const Call& call) -> shell::Result<shell::Json> {
                          // A file already gone is a JSON false, not a failure. The registry entry
                          // made at writing is left alone: clearing the window later finds no such
                          // name in the folder, and pruning drops it.
                          auto removed = remove_owned_temp_file(call.string("filePath"));
                          if (!removed) return removed.take_error();
                          return shell::Json(removed.value());
                      })});
    // This command and the two after it are registered only to answer with a fixed sentence. A
    // window that does not convert still gets the refusal of converters_only instead.
    register_command({"list_conversion_test_temp_files", Mode::Sync, {},
                      converters_only(always_fails("Conversion-test temp snapshots are only available in debug builds"))});
    register_command({"remove_conversion_test_temp_file",
                      Mode::Sync,
                      {{"filePath", ArgType::String}, {"protectedPath", ArgType::String, Need::Optional}},
                      converters_only(always_fails("Conversion-test cleanup is only available in debug builds"))});
    register_command({"conversion_test_temp_file_exists",
                      Mode::Sync,
                      {{"filePath", ArgType::String}},
                      converters_only(always_fails("Conversion-test temp-file inspection is only available in debug builds"))});
}

}  // namespace temp_files
