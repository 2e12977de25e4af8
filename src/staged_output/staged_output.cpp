#include "staged_output/staged_output.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <vector>

#include <glib.h>

#include "shell/commands.h"
#include "shell/fs.h"
#include "shell/fs_scope.h"
#include "shell/store.h"
#include "staged_output/export_folder.h"
#include "temp_files/temp_files.h"

namespace staged_output {
namespace {

using busy_file::StepError;
using conversion_jobs::errno_text;
using conversion_jobs::UniqueFd;

constexpr size_t kChunk = 1 << 20;

std::string parent_dir(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A hidden file beside the destination, removed unless disarmed.
struct HiddenFile {
    std::string path;
    UniqueFd fd;
    bool armed = false;

    HiddenFile() = default;
    HiddenFile(HiddenFile&& o) noexcept : path(std::move(o.path)), fd(std::move(o.fd)), armed(std::exchange(o.armed, false)) {}
    HiddenFile& operator=(HiddenFile&& o) noexcept {
        if (armed) ::unlink(path.c_str());
        path = std::move(o.path);
        fd = std::move(o.fd);
        armed = std::exchange(o.armed, false);
        return *this;
    }
    ~HiddenFile() {
        if (armed) ::unlink(path.c_str());
    }
};

// mkostemp draws six letters and digits, creates exclusively, mode 0600.
shell::Result<HiddenFile> create_hidden(const std::string& dir) {
    std::vector<char> name_template;
    std::string pattern = (dir == "/" ? "" : dir) + "/.morvane-XXXXXX";
    name_template.assign(pattern.begin(), pattern.end());
    name_template.push_back('\0');
    int fd = mkostemp(name_template.data(), O_CLOEXEC);
    if (fd < 0) return shell::fail(errno_text(errno));
    HiddenFile file;
    file.path = name_template.data();
    file.fd.reset(fd);
    file.armed = true;
    return file;
}

int write_all(int fd, const char* data, size_t size, off_t offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return 0;
}

// Copies the whole of `from` over the start of `to` and cuts `to` to that
// length, flushed to disk unless `durable` is false. 0 or the errno of the
// first failure.
int copy_contents(int from, int to, bool durable = true) {
    std::vector<char> buffer(kChunk);
    off_t offset = 0;
    while (true) {
        ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        if (int rc = write_all(to, buffer.data(), static_cast<size_t>(n), offset)) return rc;
        offset += n;
    }
    if (::ftruncate(to, offset) != 0) return errno;
    if (durable && ::fsync(to) != 0) return errno;
    return 0;
}

void sync_dir(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// Copies source into a new hidden file in dir, checking the job before each
// chunk; flushed once at the end. Failures are the system's text (or the
// job's sentence); the hidden file is gone then.
std::function<void(off_t)>& copy_hook() {
    static std::function<void(off_t)> hook;
    return hook;
}

shell::Result<HiddenFile> stage_copy(const std::string& label, const conversion_jobs::Id& id, const std::string& source,
                                     const std::string& dir) {
    // Opened without waiting: a named pipe planted under an owned name must
    // not hold a worker thread until someone writes to it.
    auto opened = shell::fs::open_regular_file(source, O_RDONLY, shell::fs::Links::Follow);
    if (!opened) return opened.take_error();
    UniqueFd in(opened.value());
    auto staged = create_hidden(dir);
    if (!staged) return staged.take_error();
    std::vector<char> buffer(kChunk);
    off_t offset = 0;
    while (true) {
        if (auto checked = conversion_jobs::commit(label, id); !checked) return checked.take_error();
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return shell::fail(errno_text(errno));
        if (n == 0) break;
        if (int rc = write_all(staged.value().fd.get(), buffer.data(), static_cast<size_t>(n), offset))
            return shell::fail(errno_text(rc));
        offset += n;
        if (copy_hook()) copy_hook()(offset);
    }
    if (::fsync(staged.value().fd.get()) != 0) return shell::fail(errno_text(errno));
    return std::move(staged.value());
}

// A step under the job lock; the job's refusal becomes a passed-through sentence.
std::optional<StepError> guarded(const std::string& label, const conversion_jobs::Id& id,
                                 const std::function<std::optional<StepError>()>& body) {
    std::optional<StepError> failure;
    auto status = conversion_jobs::commit(label, id, [&] {
        failure = body();
        return shell::ok();
    });
    if (!status) return StepError{0, status.error()};
    return failure;
}

constexpr int kMaxFreeNames = 10000;

// "name (n).ext" for n > 0; the extension starts at the last dot that is not the first character.
std::string numbered_name(const std::string& name, int n) {
    if (n == 0) return name;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + " (" + std::to_string(n) + ")";
    return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

// Places staged at target unless something of that name exists: 0, EEXIST
// for a taken name, else the errno.
int place_without_replacing(const std::string& staged, const std::string& target) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // File systems without the flag: a hard link refuses a taken name as well.
    if (::link(staged.c_str(), target.c_str()) != 0) return errno;
    ::unlink(staged.c_str());
    return 0;
}

bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
}

// The preference default_export_location ({value} in settings.json), normalised; nullopt when unset.
std::optional<std::string> export_location() {
    auto stored = shell::store::get("settings.json", "default_export_location");
    if (!stored || !stored.value()) return std::nullopt;
    const shell::Json& entry = *stored.value();
    const shell::Json* value = entry.is_object() && entry.contains("value") ? &entry["value"] : &entry;
    if (!value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
    return shell::fs_scope::normalize(value->get<std::string>());
}

// Where a page may save without a dialog (see register_commands): the folder
// of a handed-over file, a folder the scope admits every name in, or the
// recorded export folder.
shell::Result<std::string> save_folder(const std::optional<std::string>& beside, const std::optional<std::string>& given,
                                       const std::vector<std::string>& names) {
    if (beside.has_value() == given.has_value()) return shell::fail("Name either a folder or the source to save beside");
    if (beside) {
        auto clean = shell::fs_scope::normalize(*beside);
        if (clean && shell::fs_scope::is_allowed(*clean)) return parent_dir(*clean);
        return shell::fail(kOutsideScope);
    }
    auto clean = shell::fs_scope::normalize(*given);
    if (!clean) return shell::fail(kOutsideScope);
    bool admitted = !names.empty();
    for (const auto& name : names) admitted = admitted && shell::fs_scope::is_allowed(*clean + "/" + name);
    if (admitted) return *clean;
    if (*clean == export_location()) {
        if (!export_folder::is_recorded(*clean)) return shell::fail(export_folder::not_chosen(*clean));
        return *clean;
    }
    return shell::fail(kOutsideScope);
}

// ---- bundles ----

constexpr int kMaxCollisionFolders = 9999;

// A name saved without a dialog: plain, not hidden (".bash_profile" beside a
// handed-over file in the home folder would be a start-up file), and ending
// in an extension, as every converted output does.
bool is_saved_name(const std::string& name) {
    if (!is_plain_name(name) || name[0] == '.') return false;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size() || name.size() - dot > 11) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                       [](char c) { return g_ascii_isalnum(c); });
}

bool is_bundle_name(const std::string& name) { return is_saved_name(name) && name.find('\\') == std::string::npos; }

std::string folded(const std::string& name) {
    g_autofree char* lower = g_utf8_strdown(name.data(), static_cast<gssize>(name.size()));
    return lower ? lower : name;
}

bool name_taken(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string join(const std::string& folder, const std::string& name) { return (folder == "/" ? "" : folder) + "/" + name; }

// "<base>-files", then " (2)" … " (9999)": the first that mkdir creates.
// A failed mkdir whose name exists anyway lost a race: the next is tried.
shell::Result<std::string> make_collision_folder(const std::string& folder, const std::string& base,
                                                 const std::string& document) {
    for (int n = 1; n <= kMaxCollisionFolders; ++n) {
        std::string path = join(folder, base + "-files" + (n == 1 ? "" : " (" + std::to_string(n) + ")"));
        if (::mkdir(path.c_str(), 0777) == 0) {
            sync_dir(folder);
            return path;
        }
        int error = errno;
        if (error == EEXIST || name_taken(path)) continue;
        return shell::fail(errno_text(error));
    }
    return shell::fail("Could not allocate a destination folder for " + document);
}

// The files placed so far, removed unless disarmed.
struct PlacedFiles {
    std::vector<std::string> paths;
    bool armed = true;
    ~PlacedFiles() {
        if (!armed) return;
        for (const auto& path : paths) ::unlink(path.c_str());
    }
};

// Stages and places each file as a new file in dir, in order. A taken name
// answers code EEXIST; a job refusal code 0.
std::optional<StepError> place_bundle(const std::string& label, const conversion_jobs::Id& id, const BundleFiles& files,
                                      const std::string& dir, PlacedFiles& placed) {
    for (size_t i = 0; i < files.sources.size(); ++i) {
        auto staged = stage_copy(label, id, files.sources[i], dir);
        if (!staged) return StepError{EIO, staged.error()};
        HiddenFile& file = staged.value();
        if (::fchmod(file.fd.get(), new_file_mode()) != 0) return StepError{errno, errno_text(errno)};
        file.fd.reset();
        std::string target = join(dir, files.file_names[i]);
        auto failure = guarded(label, id, [&]() -> std::optional<StepError> {
            if (int rc = place_without_replacing(file.path, target)) return StepError{rc, errno_text(rc)};
            file.armed = false;
            placed.paths.push_back(target);
            return std::nullopt;
        });
        if (!failure) continue;
        if (failure->code == EEXIST) return StepError{EEXIST, shell::fs_scope::kNotReplaceable + target};
        if (failure->code == 0) return failure;
        return StepError{failure->code, "failed to persist temporary file: " + failure->text};
    }
    return std::nullopt;
}

}  // namespace

std::string safe_name(const std::string& text, const std::string& fallback) {
    std::string out;
    bool in_run = false;
    for (unsigned char c : text) {
        bool kept = g_ascii_isalnum(c) || c == '.' || c == '_' || c == '-';
        if (kept) {
            out.push_back(static_cast<char>(c));
            in_run = false;
        } else if (!in_run) {
            out.push_back('-');
            in_run = true;
        }
    }
    size_t first = out.find_first_not_of('-');
    if (first == std::string::npos) return fallback;
    out = out.substr(first, out.find_last_not_of('-') - first + 1).substr(0, 100);
    return out.empty() ? fallback : out;
}

namespace {

// The counts and names a bundle must have, before anything else is looked at.
shell::Status check_bundle(const BundleFiles& files) {
    if (files.sources.empty()) return shell::fail("Pandoc resource output did not contain any files");
    if (files.sources.size() != files.file_names.size()) return shell::fail("Invalid Pandoc output files");
    std::set<std::string> seen;
    for (const auto& name : files.file_names) {
        if (!is_bundle_name(name)) return shell::fail("Unsafe Pandoc output filename: " + (name.empty() ? "(missing)" : name));
        if (!seen.insert(folded(name)).second) return shell::fail("Duplicate Pandoc output filename: " + name);
    }
    return shell::ok();
}

}  // namespace

shell::Result<BundleSaved> commit_bundle(const std::string& label, const conversion_jobs::Id& id, const BundleFiles& files) {
    if (auto checked = check_bundle(files); !checked) return checked.take_error();
    if (files.folder.empty()) return shell::fail("A destination folder is required for the Pandoc output files");
    // Every source must be readable before the first file appears anywhere.
    for (const auto& source : files.sources) {
        auto opened = shell::fs::open_regular_file(source, O_RDONLY, shell::fs::Links::Follow);
        if (!opened) return opened.take_error();
        UniqueFd closing(opened.value());
    }
    const std::string& document = files.file_names.front();
    const std::string base = safe_name(files.folder_name, "converted");
    bool clash = false;
    for (const auto& name : files.file_names) clash = clash || name_taken(join(files.folder, name));

    for (int attempt = 0;; ++attempt) {
        std::string dir = files.folder;
        if (clash) {
            auto made = make_collision_folder(files.folder, base, document);
            if (!made) return made.take_error();
            dir = made.value();
        }
        PlacedFiles placed;
        auto failure = place_bundle(label, id, files, dir, placed);
        if (!failure) {
            placed.armed = false;
            sync_dir(dir);
            return BundleSaved{dir, placed.paths, clash};
        }
        for (const auto& path : placed.paths) ::unlink(path.c_str());
        placed.paths.clear();
        // Only an empty folder goes: anything another program put there stays.
        if (clash) ::rmdir(dir.c_str());
        if (clash || failure->code != EEXIST || attempt > 0) return shell::fail(failure->text);
        clash = true;  // a name got taken meanwhile: once more, into a folder of its own
    }
}

void set_copy_hook_for_tests(std::function<void(off_t)> hook) { copy_hook() = std::move(hook); }

shell::Result<std::string> commit_to_free_name(const std::string& label, const conversion_jobs::Id& id,
                                               const std::string& source, const std::string& folder,
                                               const std::string& file_name) {
    if (folder.empty()) return shell::fail("Missing destination directory");
    if (!is_plain_name(file_name)) return shell::fail("Invalid output file name: " + file_name);
    auto staged = stage_copy(label, id, source, folder);
    if (!staged) return staged.take_error();
    HiddenFile& file = staged.value();
    // Always a new file: it gets what the umask gives, not the staged file's privacy.
    if (::fchmod(file.fd.get(), new_file_mode()) != 0) return shell::fail(errno_text(errno));
    file.fd.reset();
    const std::string base = folder == "/" ? "" : folder;
    for (int n = 0; n < kMaxFreeNames; ++n) {
        std::string target = base + "/" + numbered_name(file_name, n);
        auto failure = guarded(label, id, [&]() -> std::optional<StepError> {
            if (int rc = place_without_replacing(file.path, target)) return StepError{rc, errno_text(rc)};
            file.armed = false;
            return std::nullopt;
        });
        if (!failure) {
            sync_dir(folder);
            return target;
        }
        if (failure->code == 0) return shell::fail(failure->text);
        if (failure->code != EEXIST) return shell::fail("failed to persist temporary file: " + failure->text);
    }
    return shell::fail("Couldn't find a free name for " + file_name);
}

mode_t new_file_mode() {
    // umask() itself would change the mask for every thread while it is read.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0) continue;
        try {
            return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        } catch (const std::exception&) {
            break;
        }
    }
    return 0600;  // unknown: stay private
}

std::optional<StepError> copy_into_place(int staged_fd, const std::string& destination, Replace replace) {
    struct stat before{};
    bool existed = replace == Replace::Allowed && ::stat(destination.c_str(), &before) == 0;
    // No O_TRUNC: until the new bytes are in, the old ones must survive. A new
    // file's 0666 is narrowed by the umask, as new_file_mode() says.
    int exclusive = replace == Replace::Never ? O_EXCL : 0;
    UniqueFd out(::open(destination.c_str(), O_RDWR | O_CREAT | exclusive | O_CLOEXEC, 0666));
    if (!out && errno == EEXIST && replace == Replace::Never)
        return StepError{0, shell::fs_scope::kNotReplaceable + destination};
    if (!out) return StepError{errno, errno_text(errno)};
    HiddenFile backup;
    if (existed && before.st_size > 0) {
        auto made = create_hidden(parent_dir(destination));
        if (!made) return StepError{EIO, made.error()};
        backup = std::move(made.value());
        if (int rc = copy_contents(out.get(), backup.fd.get())) return StepError{rc, errno_text(rc)};
    }
    int rc = copy_contents(staged_fd, out.get());
    // Written in place the old bits stay, but set-id bits never come along
    // onto converted bytes (a writer with CAP_FSETID keeps them otherwise).
    if (rc == 0 && existed && (before.st_mode & 07000) && ::fchmod(out.get(), before.st_mode & 0777) != 0) rc = errno;
    if (rc == 0) return std::nullopt;
    StepError failure{rc, errno_text(rc)};
    if (!existed) {
        out.reset();
        ::unlink(destination.c_str());
    } else if (backup.armed && copy_contents(backup.fd.get(), out.get()) != 0) {
        backup.armed = false;  // the only whole copy of the user's file now
        failure.text += "; the previous content is kept in " + backup.path;
    } else if (!backup.armed && ::ftruncate(out.get(), 0) != 0) {
        failure.text += "; the previous empty file could not be restored";
    }
    return failure;
}

shell::Result<busy_file::Placed> commit_completed_file(const std::string& label, const conversion_jobs::Id& id,
                                                       const std::string& source, const std::string& destination,
                                                       Replace replace) {
    std::string dir = parent_dir(destination);
    if (dir.empty()) return shell::fail("Missing destination directory");
    struct stat existing{};
    if (replace == Replace::Never && ::lstat(destination.c_str(), &existing) == 0)
        return shell::fail(shell::fs_scope::kNotReplaceable + destination);
    auto staged = stage_copy(label, id, source, dir);
    if (!staged) return staged.take_error();
    HiddenFile& file = staged.value();

    auto attempt = [&] {
        return guarded(label, id, [&]() -> std::optional<StepError> {
            // The mode is settled as the file is placed: the old file's bits
            // when one is replaced, else what the umask gives.
            struct stat old{};
            bool replacing = ::stat(destination.c_str(), &old) == 0 && S_ISREG(old.st_mode);
            mode_t mode = replacing ? (old.st_mode & 0777) : new_file_mode();
            if (::fchmod(file.fd.get(), mode) != 0) return StepError{errno, errno_text(errno)};
            if (replace == Replace::Never) {
                int rc = place_without_replacing(file.path, destination);
                if (rc == EEXIST) return StepError{0, shell::fs_scope::kNotReplaceable + destination};
                if (rc != 0) return StepError{rc, errno_text(rc)};
            } else if (::rename(file.path.c_str(), destination.c_str()) != 0) {
                return StepError{errno, errno_text(errno)};
            }
            file.armed = false;
            return std::nullopt;
        });
    };
    auto fallback = [&] {
        return guarded(label, id, [&] { return copy_into_place(file.fd.get(), destination, replace); });
    };
    auto placed = busy_file::place(busy_file::kDelays, attempt, fallback);
    if (auto* failure = std::get_if<StepError>(&placed)) {
        if (failure->code == 0) return shell::fail(failure->text);
        return shell::fail("failed to persist temporary file: " + failure->text);
    }
    if (std::get<busy_file::Placed>(placed).copied && file.armed) {
        file.fd.reset();
        struct stat st{};
        if (::unlink(file.path.c_str()) != 0 && ::lstat(file.path.c_str(), &st) == 0)
            busy_file::remove_when_released(file.path);
        file.armed = false;
    }
    sync_dir(dir);
    return std::get<busy_file::Placed>(placed);
}

std::optional<std::string> notice(const busy_file::Placed& placed) {
    if (placed.copied)
        return "Another program kept using the new file through " + std::to_string(placed.retries) +
               " retries. Saved it by copying instead of renaming.";
    if (placed.retries == 0) return std::nullopt;
    return "Another program was using the new file. Saved it by renaming after " + std::to_string(placed.retries) +
           (placed.retries == 1 ? " retry." : " retries.");
}

shell::Status copy_file_preserving_resources(const std::string& source, const std::string& destination) {
    const std::string prefix = "Failed to copy file: ";
    if (!temp_files::is_permitted_path(source) || !temp_files::is_permitted_path(destination))
        return shell::fail(prefix + "the path is outside the permitted scope");
    struct stat st{};
    if (::stat(source.c_str(), &st) != 0) return shell::fail(prefix + errno_text(errno));
    if (!S_ISREG(st.st_mode)) return shell::fail(prefix + "the source is not a file");
    std::string dir = parent_dir(destination);
    if (dir.empty()) return shell::fail(prefix + "Missing destination directory");
    // Opened without waiting: a named pipe swapped in after the stat is
    // refused, never read from; the mode is the opened file's own.
    auto opened = shell::fs::open_regular_file(source, O_RDONLY, shell::fs::Links::Follow);
    if (!opened) return shell::fail(prefix + opened.error());
    UniqueFd in(opened.value());
    if (::fstat(in.get(), &st) != 0) return shell::fail(prefix + errno_text(errno));
    auto staged = create_hidden(dir);
    if (!staged) return shell::fail(prefix + staged.error());
    HiddenFile& file = staged.value();
    // A copy into the program's own temporary file (a step's input or a
    // media file on its way to being committed) needs no flush: a crash
    // loses only what the next start removes anyway.
    const bool durable = !temp_files::is_owned_temp_path(destination);
    if (int rc = copy_contents(in.get(), file.fd.get(), durable)) return shell::fail(prefix + errno_text(rc));
    if (::fchmod(file.fd.get(), st.st_mode & 07777) != 0) return shell::fail(prefix + errno_text(errno));
    // Only the program's own temporary files and a save dialog's answer may
    // be written over; anything else the user merely opened stays as it is.
    if (temp_files::is_owned_temp_path(destination) || shell::fs_scope::may_replace(destination)) {
        if (::rename(file.path.c_str(), destination.c_str()) != 0) return shell::fail(prefix + errno_text(errno));
    } else if (int rc = place_without_replacing(file.path, destination)) {
        if (rc == EEXIST) return shell::fail(prefix + shell::fs_scope::kNotReplaceable + destination);
        return shell::fail(prefix + errno_text(rc));
    }
    file.armed = false;
    if (durable) sync_dir(dir);
    return shell::ok();
}

void register_commands() {
    using shell::commands::ArgType;
    using shell::commands::Call;
    using shell::commands::Mode;
    using shell::commands::Need;
    shell::commands::register_command({"commit_conversion_output",
                           Mode::Async,
                           {{"source", ArgType::String},
                            {"destination", ArgType::String},
                            {"conversionId", ArgType::String, Need::Optional}},
                           [](const Call& call) -> shell::Result<shell::Json> {
                               if (auto allowed = temp_files::may_use_conversion_files(call.label); !allowed) return allowed.take_error();
                               std::string source = call.string("source");
                               // Judged and used as the same lexical path: the kernel would
                               // resolve "link/.." elsewhere than the scope check did.
                               auto clean = shell::fs_scope::normalize(call.string("destination"));
                               if (!clean) return shell::fail(kOutsideScope);
                               const std::string& destination = *clean;
                               // Only the program's own temporary files move; anything else in
                               // the shared temporary directory belongs to someone else.
                               if (!temp_files::is_owned_temp_path(source)) return shell::fail(kOutsideScope);
                               Replace replace = Replace::Allowed;
                               if (!temp_files::is_owned_temp_path(destination)) {
                                   if (!shell::fs_scope::is_allowed(destination)) return shell::fail(kOutsideScope);
                                   // A file that was only opened (handed over, dropped, picked
                                   // to open) is the user's, not the page's to replace.
                                   if (!shell::fs_scope::may_replace(destination)) replace = Replace::Never;
                               }
                               auto placed = commit_completed_file(call.label, call.optional_string("conversionId"),
                                                                   source, destination, replace);
                               if (!placed) return placed.take_error();
                               auto text = notice(placed.value());
                               return text ? shell::Json(*text) : shell::Json(nullptr);
                           }});
    // Where a page may save without a dialog: beside a file the user handed
    // over, into a folder the scope admits with its contents, or into the
    // export folder of the preferences when the user chose it in the native
    // folder dialog (export_folder's record; the page can write the
    // preference, never the record).
    shell::commands::register_command({"commit_conversion_output_to_free_name",
                           Mode::Async,
                           {{"source", ArgType::String},
                            {"fileName", ArgType::String},
                            {"folder", ArgType::String, Need::Optional},
                            {"besideSource", ArgType::String, Need::Optional},
                            {"conversionId", ArgType::String, Need::Optional}},
                           [](const Call& call) -> shell::Result<shell::Json> {
                               if (auto allowed = temp_files::may_use_conversion_files(call.label); !allowed) return allowed.take_error();
                               std::string source = call.string("source");
                               std::string name = call.string("fileName");
                               if (!temp_files::is_owned_temp_path(source)) return shell::fail(kOutsideScope);
                               if (!is_saved_name(name)) return shell::fail("Invalid output file name: " + name);
                               auto folder = save_folder(call.optional_string("besideSource"),
                                                         call.optional_string("folder"), {name});
                               if (!folder) return folder.take_error();
                               auto placed = commit_to_free_name(call.label, call.optional_string("conversionId"),
                                                                 source, folder.value(), name);
                               if (!placed) return placed.take_error();
                               return shell::Json{{"path", placed.value()}};
                           }});
    // A document with the pictures it names: saved together under their own
    // names, in the same places and on the same terms as above.
    shell::commands::register_command({"commit_conversion_bundle",
                           Mode::Async,
                           {{"sources", ArgType::StringList},
                            {"fileNames", ArgType::StringList},
                            {"folder", ArgType::String, Need::Optional},
                            {"besideSource", ArgType::String, Need::Optional},
                            {"folderName", ArgType::String},
                            {"conversionId", ArgType::String, Need::Optional}},
                           [](const Call& call) -> shell::Result<shell::Json> {
                               if (auto allowed = temp_files::may_use_conversion_files(call.label); !allowed) return allowed.take_error();
                               BundleFiles files{call.strings("sources"), call.strings("fileNames"), "", call.string("folderName")};
                               if (auto checked = check_bundle(files); !checked) return checked.take_error();
                               for (const auto& source : files.sources)
                                   if (!temp_files::is_owned_temp_path(source)) return shell::fail(kOutsideScope);
                               auto folder = save_folder(call.optional_string("besideSource"), call.optional_string("folder"),
                                                         files.file_names);
                               if (!folder) return folder.take_error();
                               files.folder = folder.value();
                               auto saved = commit_bundle(call.label, call.optional_string("conversionId"), files);
                               if (!saved) return saved.take_error();
                               return shell::Json{{"destinationDirectory", saved.value().destination_directory},
                                                  {"savedPaths", saved.value().saved_paths},
                                                  {"usedCollisionDirectory", saved.value().used_collision_directory}};
                           }});
    export_folder::register_commands();
    shell::commands::register_command({"copy_file_preserving_resources",
                           Mode::Async,
                           {{"source", ArgType::String}, {"destination", ArgType::String}},
                           [](const Call& call) -> shell::Result<shell::Json> {
                               if (auto allowed = temp_files::may_use_conversion_files(call.label); !allowed)
                                   return allowed.take_error();
                               auto copied =
                                   copy_file_preserving_resources(call.string("source"), call.string("destination"));
                               if (!copied) return copied.take_error();
                               return shell::Json(nullptr);
                           }});
}

}  // namespace staged_output
