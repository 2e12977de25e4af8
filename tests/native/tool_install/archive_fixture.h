// Archives made by the tests with libarchive's writer (gzip tar and zip),
// entry by entry, hostile names included; a private home; and a snapshot of
// a folder tree to prove that nothing outside a staging folder changed.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../conversion_jobs/engine_support.h"

namespace archive_fixture {

namespace fs = std::filesystem;

// One archive member. The type decides which fields count: data and zeros for a regular file, link
// for a symlink. The name goes into the archive unchanged, so "../x" or an absolute path can be
// given.
struct Entry {
    std::string name;
    mode_t type = AE_IFREG;  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFIFO, AE_IFCHR
    std::string data;        // file contents
    std::string link;        // symlink target
    mode_t mode = 0644;
    std::string hardlink;    // non-empty: a hard link entry to this name
    // Kept as a count, so a very large member needs no memory of its size here.
    uint64_t zeros = 0;      // bytes of zeros after data, written in pieces (size bombs)
};

inline Entry dir_at(std::string name, mode_t mode = 0755) {
    Entry e;
    e.name = std::move(name);
    e.type = AE_IFDIR;
    e.mode = mode;
    return e;
}
inline Entry file_at(std::string name, std::string data, mode_t mode = 0644) {
    Entry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.mode = mode;
    return e;
}
// The target is stored as given and may be missing or lie outside the tree.
inline Entry link_at(std::string name, std::string target) {
    Entry e;
    e.name = std::move(name);
    e.type = AE_IFLNK;
    e.link = std::move(target);
    e.mode = 0777;
    return e;
}
// The type stays AE_IFREG; it is the non-empty hardlink field that turns the entry into a link and
// keeps its size at 0.
inline Entry hard_link_at(std::string name, std::string target) {
    Entry e;
    e.name = std::move(name);
    e.hardlink = std::move(target);
    return e;
}
// For types without contents, such as AE_IFIFO and AE_IFCHR.
inline Entry special_at(std::string name, mode_t type) {
    Entry e;
    e.name = std::move(name);
    e.type = type;
    return e;
}
inline Entry zeros_at(std::string name, uint64_t zeros) {
    Entry e;
    e.name = std::move(name);
    e.zeros = zeros;
    return e;
}

enum class Kind { TarGz, Tar, Zip };

// Void because ASSERT needs it. A failed ASSERT leaves this function only, so the calling test
// runs on unless it checks for fatal failures.
inline void write_archive(const fs::path& path, const std::vector<Entry>& entries, Kind kind = Kind::TarGz) {
    archive* a = archive_write_new();
    if (kind == Kind::TarGz) archive_write_add_filter_gzip(a);
    if (kind == Kind::Zip)
        archive_write_set_format_zip(a);
    else
        archive_write_set_format_pax_restricted(a);
    // Libarchive wants filter and format chosen before the output is opened.
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.mode);
        // A fixed time, so entries do not depend on when the test runs.
        archive_entry_set_mtime(entry, 1700000000, 0);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
        if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
        if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
        // The header goes out before the body and must already state its length: data "abc" with
        // zeros 10 gives 13. Links, folders and special files have no body.
        const uint64_t size = e.type == AE_IFREG && e.hardlink.empty() ? e.data.size() + e.zeros : 0;
        archive_entry_set_size(entry, static_cast<la_int64_t>(size));
        // Libarchive's codes fall from OK at 0 through WARN to FAILED and FATAL, so a header
        // written with a warning still passes.
        ASSERT_GE(archive_write_header(a, entry), ARCHIVE_WARN) << e.name << ": " << archive_error_string(a);
        if (size > 0) {
            if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
            // One buffer of 1 MiB is used again and again: 2.5 MiB of zeros go out as 1, 1 and 0.5
            // MiB.
            std::string zeros(1 << 20, '\0');
            for (uint64_t left = e.zeros; left > 0;) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
                archive_write_data(a, zeros.data(), n);
                left -= n;
            }
        }
        archive_entry_free(entry);
    }
    // Closing writes what is still buffered and the end of the archive, so some errors show only
    // here.
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
    archive_write_free(a);
}

// HOME inside one fresh folder until the object goes. TMPDIR stays: GLib
// reads it once per process.
struct PrivateHome {
    // Declared first because home is built from its path. It also outlives the destructor's body,
    // so the variables are restored while this object still exists.
    engine_support::TempDir root;
    fs::path home = root.path / "home";
    std::map<std::string, std::optional<std::string>> saved;
    PrivateHome() {
        fs::create_directories(home);
        keep("HOME", home.string());
    }
    // Only the first call for a name records the old value. If a variable was unset and is then
    // kept as "1" and "2", the destructor unsets it instead of going back to "1".
    void keep(const std::string& name, const std::string& value) {
        if (!saved.count(name)) {
            const char* old = getenv(name.c_str());
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~PrivateHome() {
        for (auto& [name, value] : saved) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
    fs::path tools() const { return home / ".morvane"; }
};

inline void put(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // Set after writing, so even a read-only mode works, and the umask has no say in the result.
    fs::permissions(path, mode);
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry under root (links not followed) as "type mode contents";
// `skip` names a subtree left out.
inline std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip = {}) {
    std::map<std::string, std::string> out;
    // Takes the error of opening root: a missing root gives an end iterator and so an empty map.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator(); ++it) {
        if (!skip.empty() && it->path() == skip) {
            // Without this the iterator would still go into the skipped folder, as `continue`
            // leaves out just the folder itself.
            it.disable_recursion_pending();
            continue;
        }
        struct stat st{};
        // lstat describes a link and not its target. The mode holds type and permission bits in
        // decimal, so a 0644 file containing "hi" becomes "33188 hi".
        lstat(it->path().c_str(), &st);
        std::string value = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) value += " " + read(it->path());
        if (S_ISLNK(st.st_mode)) value += " -> " + fs::read_symlink(it->path()).string();
        out[fs::relative(it->path(), root).string()] = value;
    }
    return out;
}

}  // namespace archive_fixture
