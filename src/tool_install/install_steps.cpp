/*
 * Turns a downloaded tool archive into an installed folder that can still be undone. unpack_step
 * drives it: extract_tool_archive opens the archive and the staging folder, unpack_entries checks
 * and writes each entry with staging as the working folder, and swap_into_place renames the result
 * into position. The returned SwapInProgress owns the parked old tree until the caller, usually
 * after check_step, commits or rolls back. Results travel as Status or Result values, and guard
 * objects clean up on early returns.
 */
#include "tool_install/install_steps.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "conversion_jobs/fd.h"
#include "tool_install/probe.h"
#include "tool_install/unpack_support.h"

namespace tool_install {
namespace {

namespace fs = std::filesystem;
using conversion_jobs::lossy_utf8;

constexpr size_t kReadBlock = 32 * 1024;
constexpr mode_t kPlainBits = 0777;  // no set-uid, set-gid or sticky bit survives

// Frees the reader on each of the many early returns of unpack_entries.
struct ReadArchive {
    archive* handle = archive_read_new();
    ~ReadArchive() { archive_read_free(handle); }
};
// Freed before the reader, as it is declared after it in unpack_entries.
struct DiskWriter {
    archive* handle = archive_write_disk_new();
    ~DiskWriter() { archive_write_free(handle); }
};

// libarchive may have no text for an error, and its text can quote raw file names, hence the
// fallback and the UTF-8 conversion.
std::string error_of(archive* a) {
    const char* text = archive_error_string(a);
    return text ? lossy_utf8(text) : "unknown archive error";
}

// Looks at the path itself without following it. A path that doesn't exist counts as no link.
bool is_link(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The name must form exactly one path component, so "a/b" fails. The first character is read only
// after that test has passed.
bool is_plain_name(const std::string& name) {
    auto parts = unpack::plain_components(name);
    return parts && parts->size() == 1 && name[0] != '.';
}

// Every link in the finished tree, followed through the others, still ends
// inside the tool's folder: a later entry may have replaced a folder that an
// earlier link went through.
shell::Status check_links(const std::string& tool) {
    struct stat st{};
    if (::lstat(tool.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return shell::ok();  // an empty archive, said later
    std::error_code error;
    // The iterator doesn't descend into linked folders, so the walk stays in the tree. A failed
    // step also ends the loop, which is why `error` is checked again after it.
    for (auto it = fs::recursive_directory_iterator(tool, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_symlink()) continue;
        const std::string path = it->path().string();
        auto target = fs::read_symlink(it->path(), error);
        // The path is relative to the staging folder, so its first component is the tool's folder,
        // as it is for archive entries.
        auto parts = unpack::plain_components(path);
        if (error || !parts || !unpack::link_stays_inside(*parts, target.string()))
            return shell::fail("Refused to unpack " + lossy_utf8(path));
    }
    if (error) return shell::fail(error.message());
    return shell::ok();
}

// Inside the staging folder (the thread's working folder): every entry in
// archive order, then the links of the whole tree.
shell::Status unpack_entries(int fd, const std::string& archive_path, const std::string& tool,
                             unpack::SizeBudget budget) {
    ReadArchive reader;
    // Appending the filter fixes the decompression instead of letting libarchive detect it from
    // the data.
    archive_read_append_filter(reader.handle, ARCHIVE_FILTER_GZIP);  // gzip and nothing else
    archive_read_support_format_tar(reader.handle);
    if (archive_read_open_fd(reader.handle, fd, kReadBlock) != ARCHIVE_OK)
        return shell::fail("Couldn't read " + lossy_utf8(archive_path) + ": " + error_of(reader.handle));

    DiskWriter disk;
    // No owner, extended attributes, ACLs or file flags are restored.
    archive_write_disk_set_options(disk.handle, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                    ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                    ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
    const std::string unexpected_tail = " in the " + tool + " archive";
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.handle, &entry);
        if (status == ARCHIVE_EOF) break;
        // libarchive's codes fall as severity rises: below ARCHIVE_WARN means failed or fatal,
        // while a mere warning lets the entry go on. The same test is used for the writer.
        if (status < ARCHIVE_WARN) return shell::fail(error_of(reader.handle));
        const char* raw = archive_entry_pathname(entry);
        if (!raw) return shell::fail(error_of(reader.handle));
        const std::string name = raw;
        const std::string shown = lossy_utf8(name);
        auto parts = unpack::plain_components(name);
        // For a tool "abc", "abc/bin/x" passes and "other/x" ends the whole unpacking.
        if (!parts || (*parts)[0] != tool) return shell::fail("Unexpected entry " + shown + unexpected_tail);
        const std::string path = unpack::join(*parts);
        // The entry is renamed to the joined components, so the writer creates exactly the path
        // that was checked.
        archive_entry_set_pathname(entry, path.c_str());
        const auto refused = [&] { return shell::fail("Refused to unpack " + shown); };

        const mode_t type = archive_entry_filetype(entry);
        // A hard link is recognised by its link name and not by its file type, so it is handled
        // before the type tests.
        if (const char* hard = archive_entry_hardlink(entry)) {
            auto target = unpack::plain_components(hard);
            if (!target || (*target)[0] != tool) return refused();
            // A hard link's target counts from the archive's root, not from the link's folder, so
            // it must start with the tool's folder as well.
            const std::string target_path = unpack::join(*target);
            // A hard link to a link would carry that link's target to a new folder.
            if (is_link(target_path)) return refused();
            archive_entry_set_hardlink(entry, target_path.c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            // A symbolic link's target counts from the folder the link is in, so the link's own
            // components go into the test.
            if (!target || !unpack::link_stays_inside(*parts, target)) return refused();
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return refused();  // devices, FIFOs, sockets
        }

        // Keeps the nine permission bits: 04755 becomes 0755.
        mode_t perm = archive_entry_perm(entry) & kPlainBits;
        // A folder stored as 0555 becomes 0755. Without the owner's write bit, remove_tree
        // couldn't delete its contents.
        if (type == AE_IFDIR) perm |= S_IRWXU;  // the installer must be able to empty and remove it
        archive_entry_set_perm(entry, perm);

        // An entry without a stated size counts as 0 for the budget and also skips the data loop
        // below.
        const uint64_t size = archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
        // Charged with the announced size before the entry is written, so an oversized one is
        // stopped before it uses the disk.
        switch (budget.add(size)) {
            case unpack::SizeBudget::Over::Ratio:
                return shell::fail("The " + tool + " archive unpacks to more than " + std::to_string(kUnpackRatioLimit) +
                                   " times its size");
            case unpack::SizeBudget::Over::Space:
                return shell::fail("Not enough free disk space to unpack the " + tool + " archive");
            case unpack::SizeBudget::Over::No:
                break;
        }

        status = archive_write_header(disk.handle, entry);
        if (status < ARCHIVE_WARN) {
            // The writer's own refusals (a path through a link, a "..") carry
            // no system error; a failing disk does.
            if (archive_errno(disk.handle) <= 0) return refused();
            return shell::fail("Couldn't unpack " + shown + ": " + error_of(disk.handle));
        }
        if (size > 0) {
            for (;;) {
                const void* block = nullptr;
                size_t length = 0;
                la_int64_t offset = 0;
                int read = archive_read_data_block(reader.handle, &block, &length, &offset);
                if (read == ARCHIVE_EOF) break;
                if (read < ARCHIVE_WARN) return shell::fail(error_of(reader.handle));
                // Each block carries its offset, so holes in a sparse file are kept as gaps.
                if (archive_write_data_block(disk.handle, block, length, offset) < ARCHIVE_WARN)
                    return shell::fail("Couldn't unpack " + shown + ": " + error_of(disk.handle));
            }
        }
        // Finishing each entry here ties a late write error to the right name instead of the next
        // entry's.
        if (archive_write_finish_entry(disk.handle) < ARCHIVE_WARN)
            return shell::fail("Couldn't unpack " + shown + ": " + error_of(disk.handle));
    }
    // Folder times and modes are applied here, after their contents.
    if (archive_write_close(disk.handle) < ARCHIVE_WARN)
        return shell::fail("Couldn't unpack " + tool + ": " + error_of(disk.handle));
    // Runs after the writer is closed, when no later entry can change where a link leads.
    return check_links(tool);
}

// The path beside `target` named ".{name}{infix}{uuid}".
std::string sibling(const std::string& target, const char* infix) {
    // Staying in the same parent folder keeps the rename on one file system, and the random part
    // avoids a clash with a tree left from an earlier run. "/t/abc" with "-previous-" gives
    // "/t/.abc-previous-" and the uuid.
    fs::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + infix + unpack::random_uuid())).string();
}

// Takes an error code so that a failed removal doesn't throw; it is called from destructors. Links
// in the tree are removed, not followed.
void remove_tree(const std::string& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

}  // namespace

std::optional<uint64_t> free_space(const std::string& path) {
    struct statvfs st{};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    const uint64_t fragment = st.f_frsize, available = st.f_bavail;
    // The zero test protects the division, and a product too large for 64 bits becomes the maximum
    // instead of wrapping to a small number.
    if (fragment != 0 && available > std::numeric_limits<uint64_t>::max() / fragment)
        return std::numeric_limits<uint64_t>::max();
    return fragment * available;
}

shell::Status check_free_space(const std::string& name, uint64_t asset_size, std::optional<uint64_t> free) {
    if (!free) return shell::ok();
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // Divides first so that the multiplication can't overflow. An asset of 104,857,600 bytes needs
    // 314,572,800, reported as about 300 MB.
    const uint64_t required = asset_size > max / 3 ? max : asset_size * 3;
    if (*free >= required) return shell::ok();
    return shell::fail("Not enough free disk space for " + name + " (needs about " + std::to_string(required / 1048576) +
                       " MB)");
}

shell::Status check_free_space_at(const std::string& folder, const std::string& name, uint64_t asset_size) {
    return check_free_space(name, asset_size, free_space(folder));
}

shell::Result<std::string> extract_tool_archive(const std::string& archive, const std::string& tool,
                                                const std::string& staging) {
    return extract_tool_archive(UnpackOptions{archive, tool, staging, std::nullopt});
}

shell::Result<std::string> extract_tool_archive(const UnpackOptions& o) {
    // The name is joined to the staging path and compared with each entry's first component, so it
    // must be a single one.
    if (!is_plain_name(o.tool)) return shell::fail("Unknown tool");
    // Opened before the working folder changes, so a relative archive path still means what the
    // caller meant. Close-on-exec keeps the descriptor out of programs started later.
    conversion_jobs::UniqueFd fd(::open(o.archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return shell::fail(std::strerror(errno));
    struct stat st{};
    // Asks the open descriptor, so the size used for the ratio limit belongs to the very file
    // being read.
    if (::fstat(fd.get(), &st) != 0) return shell::fail(std::strerror(errno));
    // Must come before free_space, which needs an existing path.
    if (g_mkdir_with_parents(o.staging.c_str(), 0777) != 0) return shell::fail(std::strerror(errno));
    unpack::SizeBudget budget(static_cast<uint64_t>(st.st_size), kUnpackRatioLimit,
                              o.free_bytes ? o.free_bytes : free_space(o.staging));
    // The archive's path serves only the error text here; reading goes through the descriptor.
    auto unpacked = unpack::in_folder(o.staging, [&] { return unpack_entries(fd.get(), o.archive, o.tool, budget); });
    if (!unpacked) return unpacked.take_error();
    const std::string tree = (fs::path(o.staging) / o.tool).string();
    struct stat tree_st{};
    // Also catches an archive whose top entry is a file or link named like the tool: only a real
    // folder can be swapped in.
    if (::lstat(tree.c_str(), &tree_st) != 0 || !S_ISDIR(tree_st.st_mode))
        return shell::fail("The " + o.tool + " archive was empty");
    return tree;
}

SwapInProgress::SwapInProgress(std::string target, std::optional<std::string> previous)
    : target_(std::move(target)), previous_(std::move(previous)) {}

SwapInProgress::SwapInProgress(SwapInProgress&& other) noexcept
    : target_(std::move(other.target_)), previous_(std::move(other.previous_)), finished_(other.finished_) {
    // Hands over the duty to commit or roll back. Otherwise the moved-from object's destructor
    // would undo the swap a second time.
    other.finished_ = true;
}

SwapInProgress::~SwapInProgress() {
    // A destructor can't report a failure, so a caller that needs the error must call roll_back
    // itself.
    if (!finished_) (void)roll_back();
}

void SwapInProgress::commit() {
    if (finished_) return;
    // From here a later roll_back or the destructor does nothing, so the new tree stays even if
    // removing the old one fails.
    finished_ = true;
    if (previous_) remove_tree(*previous_);
}

shell::Status SwapInProgress::roll_back() {
    if (finished_) return shell::ok();
    // Set before any rename, so there is one attempt only; a second call answers success and
    // touches nothing.
    finished_ = true;
    if (!previous_) return shell::ok();
    // The new tree goes aside first so the old one can take its name back in
    // one rename; only then is the new one removed.
    const std::string discarded = sibling(target_, "-failed-");
    // False when the target is already gone, for instance. The parked tree is still moved back
    // then.
    const bool moved_new = ::rename(target_.c_str(), discarded.c_str()) == 0;
    if (::rename(previous_->c_str(), target_.c_str()) != 0) {
        // The text is saved first because the next rename may change errno.
        const std::string error = std::strerror(errno);
        // Better the new tree than none: it gets its name back when the old one can't return.
        if (moved_new) ::rename(discarded.c_str(), target_.c_str());
        return shell::fail("Couldn't restore " + lossy_utf8(target_) + ": " + error);
    }
    if (moved_new) remove_tree(discarded);
    return shell::ok();
}

shell::Result<SwapInProgress> swap_into_place(const std::string& staged, const std::string& target) {
    std::optional<std::string> previous;
    struct stat st{};
    // lstat also finds a dangling link at the target, which is then parked itself, not what it
    // points to.
    if (::lstat(target.c_str(), &st) == 0) {
        previous = sibling(target, "-previous-");
        if (::rename(target.c_str(), previous->c_str()) != 0)
            return shell::fail("Couldn't replace " + lossy_utf8(target) + ": " + std::strerror(errno));
    }
    if (::rename(staged.c_str(), target.c_str()) != 0) {
        const std::string error = std::strerror(errno);
        // The target's name is free at this point, so the old tree can return to it.
        if (previous) ::rename(previous->c_str(), target.c_str());
        return shell::fail("Couldn't install into " + lossy_utf8(target) + ": " + error);
    }
    // The swap is open from here: if the caller drops the object, its destructor brings the
    // previous tree back.
    return SwapInProgress(target, std::move(previous));
}

shell::Result<UnpackedTool> unpack_step(const UnpackStep& step) {
    if (step.format == "dmg") return shell::fail("Disk images can only be installed on macOS");
    if (step.format == "windows-inno" || step.format == "windows-msi-admin")
        return shell::fail("Windows vendor installers can only run on Windows");
    // Removes the staging folder on success and failure alike. After a successful swap the tool's
    // tree has already been renamed out of it, so only the rest is deleted.
    struct StagingGuard {
        const std::string& path;
        ~StagingGuard() { remove_tree(path); }
    } guard{step.staging};
    auto staged = extract_tool_archive(UnpackOptions{step.archive, step.tool, step.staging, step.free_bytes});
    if (!staged) return staged.take_error();
    // The rename can't cross file systems, so staging has to be on the same one as tool_dir.
    auto swap = swap_into_place(staged.value(), (fs::path(step.tool_dir) / step.tool).string());
    if (!swap) return swap.take_error();
    // Moving the swap out marks the local one finished, so leaving this function doesn't roll it
    // back.
    return UnpackedTool{(fs::path(step.tool_dir) / step.bin).string(), std::move(swap.value())};
}

// Starts the program, so call it after unpack_step and before commit: on an error the parked tree
// can still be put back.
shell::Result<std::string> check_step(const std::string& tool, const std::string& name, const std::string& program) {
    auto line = run_tool_version(tool, program);
    if (!line) return shell::fail(name + " was installed but couldn't be started: " + line.error());
    return line;
}

}  // namespace tool_install
