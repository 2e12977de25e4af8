#include "comic_archive/comic_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace comic_archive {
namespace {

constexpr std::array<std::string_view, 9> kPageExtensions = {"jpg", "jpeg", "png", "gif", "bmp",
                                                             "tif", "tiff", "webp", "avif"};
constexpr size_t kCopyBlock = 1 << 20;

std::u32string lower_code_points(std::string_view text) {
    g_autofree char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    g_autofree char* lower = g_utf8_strdown(valid, -1);
    std::u32string out;
    for (const char* p = lower; *p; p = g_utf8_next_char(p)) out.push_back(g_utf8_get_char(p));
    return out;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

struct ArchiveReader {
    archive* handle = archive_read_new();
    int fd = -1;  // the file it reads, closed after the handle
    ~ArchiveReader() {
        archive_read_free(handle);
        if (fd >= 0) ::close(fd);
    }
};

// Opens without waiting (a named pipe under the name answers at once) and
// only a regular file; the descriptor blocks again for reading.
int open_regular(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

struct ArchiveWriter {
    archive* handle = archive_write_new();
    ~ArchiveWriter() { archive_write_free(handle); }
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string library_error(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "Unknown archive error";
}

// Lossy UTF-8 with "/" for "\": the name both passes compare and sort by.
std::string normalised_name(archive_entry* entry) {
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    if (!raw) raw = "";
    g_autofree char* valid = g_utf8_make_valid(raw, -1);
    std::string name = valid;
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::string extension_of(const std::string& name) {
    size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? name : name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// A Mac's archiver stores each file's resource fork as "__MACOSX/…/._name"
// (or "._name" beside it) under the picture's own extension: not a page.
bool is_resource_fork(const std::string& name) {
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string_view part(name.data() + start, end - start);
        if (part == "__MACOSX") return true;
        if (end == name.size()) return part.substr(0, 2) == "._";
        start = end + 1;
    }
    return false;
}

shell::Status open_rar(ArchiveReader& reader, const std::string& path) {
    archive* a = reader.handle;
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    reader.fd = open_regular(path);
    if (reader.fd < 0) return shell::fail(errno == EINVAL ? "Not a regular file" : std::strerror(errno));
    if (archive_read_open_fd(a, reader.fd, 64 * 1024) != ARCHIVE_OK) return shell::fail(library_error(a));
    return shell::ok();
}

// libarchive reads an entry that continues into another volume as if it were
// whole, and does not mark a RAR 5 entry encrypted, so both come from the
// file headers themselves: one record per file header, in the order
// libarchive yields them. An unreadable walk answers what it saw and leaves
// the rest to libarchive.
struct HeaderFlags {
    bool split = false;
    bool encrypted = false;
};
class HeaderWalk {
public:
    explicit HeaderWalk(const std::string& path) {
        int fd = open_regular(path);
        if (fd >= 0 && !(file_ = ::fdopen(fd, "rb"))) ::close(fd);
    }
    ~HeaderWalk() {
        if (file_) std::fclose(file_);
    }
    std::vector<HeaderFlags> file_headers() {
        std::vector<HeaderFlags> split;
        if (!file_) return split;
        unsigned char sig[8];
        if (std::fread(sig, 1, 8, file_) < 7 || std::memcmp(sig, "Rar!\x1a\x07", 6) != 0) return split;
        if (sig[6] == 0x00) {
            std::fseek(file_, 7, SEEK_SET);
            walk_rar4(split);
        } else if (sig[6] == 0x01 && sig[7] == 0x00) {
            walk_rar5(split);
        }
        return split;
    }

private:
    bool read(void* buffer, size_t n) { return std::fread(buffer, 1, n, file_) == n; }
    static uint32_t le(const unsigned char* p, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
        return v;
    }
    bool vint(uint64_t& value, int* length = nullptr) {
        value = 0;
        for (int i = 0; i < 10; ++i) {
            int c = std::fgetc(file_);
            if (c == EOF) return false;
            value |= static_cast<uint64_t>(c & 0x7f) << (7 * i);
            if (!(c & 0x80)) {
                if (length) *length = i + 1;
                return true;
            }
        }
        return false;
    }
    bool skip_to(uint64_t offset) {
        return offset <= static_cast<uint64_t>(INT64_MAX) && fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
    }
    void walk_rar4(std::vector<HeaderFlags>& split) {
        for (;;) {
            off_t start = ftello(file_);
            unsigned char head[7];
            if (!read(head, 7)) return;
            unsigned type = head[2], flags = le(head + 3, 2), size = le(head + 5, 2);
            if (size < 7) return;
            uint64_t data = 0;
            if (type == 0x74) {
                unsigned char rest[32] = {};
                if (size < 32 || !read(rest, 25)) return;
                data = le(rest, 4);
                if (flags & 0x100) {
                    if (size < 40 || !read(rest + 25, 4)) return;
                    data |= static_cast<uint64_t>(le(rest + 25, 4)) << 32;
                }
                split.push_back(HeaderFlags{(flags & 0x03) != 0, (flags & 0x04) != 0});
            } else if (flags & 0x8000) {
                unsigned char add[4];
                if (!read(add, 4)) return;
                data = le(add, 4);
            }
            if (type == 0x7b) return;
            if (!skip_to(static_cast<uint64_t>(start) + size + data)) return;
        }
    }
    // The encryption record (type 1) in a file header's extra area marks it.
    bool rar5_extra_has_encryption(uint64_t extra_size) {
        uint64_t used = 0;
        while (used < extra_size) {
            uint64_t size, type;
            int length = 0;
            if (!vint(size, &length) || size == 0) return false;
            off_t record = ftello(file_);
            if (!vint(type)) return false;
            if (type == 1) return true;
            used += length + size;
            if (!skip_to(static_cast<uint64_t>(record) + size)) return false;
        }
        return false;
    }
    void walk_rar5(std::vector<HeaderFlags>& split) {
        for (;;) {
            off_t start = ftello(file_);
            unsigned char crc[4];
            uint64_t size, type, flags, extra = 0, data = 0;
            int size_length = 0;
            if (!read(crc, 4) || !vint(size, &size_length) || !vint(type) || !vint(flags)) return;
            if ((flags & 0x01) && !vint(extra)) return;
            if ((flags & 0x02) && !vint(data)) return;
            if (type == 4 || type == 5) return;  // encrypted headers or the end
            uint64_t next = static_cast<uint64_t>(start) + 4 + size_length + size;
            if (next < size) return;
            if (type == 2) {
                HeaderFlags header{(flags & 0x18) != 0, false};
                if (extra && extra < size && skip_to(next - extra)) header.encrypted = rar5_extra_has_encryption(extra);
                split.push_back(header);
            }
            if (next + data < next || !skip_to(next + data)) return;
        }
    }
    FILE* file_ = nullptr;
};

struct Page {
    uint64_t index;
    std::string name;
    std::string extension;
};

struct Entry {
    std::string name;
    uint64_t size;
};

shell::Status add_page(archive* writer, std::string_view format, const std::string& name, uint64_t size) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    if (format == "cbz") {
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
    } else {
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_mtime(entry.get(), 0, 0);
    }
    if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) return shell::fail(library_error(writer));
    return shell::ok();
}

}  // namespace

int natural_cmp(std::string_view a_text, std::string_view b_text) {
    std::u32string a = lower_code_points(a_text), b = lower_code_points(b_text);
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && is_digit(a[ie])) ++ie;
            while (je < b.size() && is_digit(b[je])) ++je;
            while (i < ie && a[i] == U'0') ++i;
            while (j < je && b[j] == U'0') ++j;
            if (ie - i != je - j) return ie - i < je - j ? -1 : 1;
            for (; i < ie; ++i, ++j)
                if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    bool a_left = i < a.size(), b_left = j < b.size();
    return a_left == b_left ? 0 : (a_left ? 1 : -1);
}

shell::Result<uint64_t> repack(const std::string& input, const std::string& output, std::string_view format,
                               const std::function<void()>& between_passes) {
    if (format != "cbz" && format != "cbt") return shell::fail("Unsupported native comic output");

    std::vector<Entry> entries;
    std::vector<Page> pages;
    {
        ArchiveReader listing;
        if (auto opened = open_rar(listing, input); !opened)
            return shell::fail("Could not open CBR: " + opened.error());
        std::vector<HeaderFlags> walked = HeaderWalk(input).file_headers();
        uint64_t total = 0;
        archive_entry* entry = nullptr;
        for (uint64_t i = 0;; ++i) {
            int r = archive_read_next_header(listing.handle, &entry);
            if (r == ARCHIVE_EOF) break;
            if (i >= kMaxEntries) return shell::fail("The comic contains too many entries");
            if (r < ARCHIVE_WARN) return shell::fail("Could not inspect CBR: " + library_error(listing.handle));
            HeaderFlags flags = i < walked.size() ? walked[i] : HeaderFlags{};
            if (archive_entry_is_encrypted(entry) || flags.encrypted)
                return shell::fail("Password-protected comics are not supported");
            if (flags.split)
                return shell::fail("Multi-volume comics are not supported; combine the volumes first");
            // The file type libarchive derived, not the raw attribute word:
            // Windows attribute bits would read as Unix file-type bits.
            bool regular = archive_entry_filetype(entry) == AE_IFREG;
            std::string name = normalised_name(entry);
            uint64_t size = archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
            std::string ext = extension_of(name);
            bool page_ext = std::find(kPageExtensions.begin(), kPageExtensions.end(), ext) != kPageExtensions.end();
            if (regular && page_ext && !is_resource_fork(name)) {
                if (size > kMaxPageBytes) return shell::fail("A comic page exceeds the 128 MiB per-page limit");
                if (total + size < total) return shell::fail("Invalid expanded archive size");
                total += size;
                if (total > kMaxTotalBytes) return shell::fail("The comic exceeds the 16 GiB expanded-size limit");
                pages.push_back(Page{i, name, ext});
            }
            entries.push_back(Entry{std::move(name), size});
        }
        // libarchive folds a RAR 5 header that continues the previous one
        // into it, so that header never reaches the loop above.
        if (std::any_of(walked.begin(), walked.end(), [](const HeaderFlags& h) { return h.split; }))
            return shell::fail("Multi-volume comics are not supported; combine the volumes first");
    }
    if (pages.empty()) return shell::fail("No images found in comic archive");

    std::stable_sort(pages.begin(), pages.end(),
                     [](const Page& x, const Page& y) { return natural_cmp(x.name, y.name) < 0; });
    std::vector<std::optional<std::string>> output_names(entries.size());
    for (size_t n = 0; n < pages.size(); ++n) {
        char number[24];
        std::snprintf(number, sizeof number, "%04zu", n + 1);
        output_names[pages[n].index] = std::string(number) + "." + pages[n].extension;
    }

    Fd out;
    out.fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out.fd < 0) return shell::fail(std::string("Could not create comic output: ") + std::strerror(errno));
    ArchiveWriter writer;
    if (format == "cbz") {
        archive_write_set_format_zip(writer.handle);
        archive_write_zip_set_compression_store(writer.handle);
    } else {
        archive_write_set_format_gnutar(writer.handle);
    }
    // 64 KiB blocks rather than libarchive's 10 KiB: a tenth of the writes
    // and half the system time on a 2 GiB comic. Larger blocks measured
    // slower again (1 MiB: four times the system time).
    // No padding of the last block: the archive ends where its format ends.
    archive_write_set_bytes_per_block(writer.handle, 64 * 1024);
    archive_write_set_bytes_in_last_block(writer.handle, 1);
    if (archive_write_open_fd(writer.handle, out.fd) != ARCHIVE_OK) return shell::fail(library_error(writer.handle));

    if (between_passes) between_passes();
    ArchiveReader processing;
    if (auto opened = open_rar(processing, input); !opened) return opened.take_error();
    std::vector<char> block(kCopyBlock);
    archive_entry* entry = nullptr;
    uint64_t j = 0;
    for (;; ++j) {
        int r = archive_read_next_header(processing.handle, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return shell::fail("Could not read CBR: " + library_error(processing.handle));
        std::string name = normalised_name(entry);
        uint64_t size = archive_entry_size_is_set(entry) ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
        if (j >= entries.size() || entries[j].name != name || entries[j].size != size)
            return shell::fail("The comic changed during conversion; please retry");
        if (!output_names[j]) {
            if (archive_read_data_skip(processing.handle) != ARCHIVE_OK)
                return shell::fail(library_error(processing.handle));
            continue;
        }
        if (auto added = add_page(writer.handle, format, *output_names[j], size); !added) return added.take_error();
        // Copied in blocks; the header's size bounds what may arrive.
        uint64_t copied = 0;
        for (;;) {
            la_ssize_t got = archive_read_data(processing.handle, block.data(), block.size());
            if (got < 0) return shell::fail("Could not read comic page: " + library_error(processing.handle));
            if (got == 0) break;
            copied += static_cast<uint64_t>(got);
            if (copied > size) return shell::fail("Comic page size did not match its header");
            if (archive_write_data(writer.handle, block.data(), static_cast<size_t>(got)) != got)
                return shell::fail(library_error(writer.handle));
        }
        if (copied != size) return shell::fail("Comic page size did not match its header");
        if (archive_write_finish_entry(writer.handle) != ARCHIVE_OK) return shell::fail(library_error(writer.handle));
    }
    if (j != entries.size()) return shell::fail("The comic changed during conversion; please retry");

    if (archive_write_close(writer.handle) != ARCHIVE_OK) return shell::fail(library_error(writer.handle));
    // No fsync: the output is a scratch file that is renamed into an owned
    // temporary one, and it reaches the user only as a copy that the commit
    // writes beside the destination and flushes itself (staged_output). A
    // crash before that loses nothing but a file the next start removes,
    // while a flush here made every repack wait until the disk had taken
    // the whole archive.
    int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) return shell::fail(std::strerror(errno));
    return static_cast<uint64_t>(pages.size());
}

}  // namespace comic_archive
