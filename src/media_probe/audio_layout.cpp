/*
 * Opens an existing AIFF or CAF output, finds the 12-byte channel layout by walking the chunk
 * headers, and overwrites those bytes when they and the 8-channel format match. Both formats share
 * one chunk walk, whose callback gathers the channel count or sample format on the way. The
 * decision falls after the walk, so the layout and format chunks may come in either order, and
 * nothing is written unless the walk succeeded. Reads and writes go by explicit offset and share
 * no file position.
 */
#include "media_probe/audio_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "conversion_jobs/fd.h"
#include "media_probe/text.h"

namespace media_probe {
namespace {

using conversion_jobs::errno_text;
using conversion_jobs::UniqueFd;

constexpr uint32_t kFfmpeg71Tag = 0x00800008;  // MPEG 7.1 C, not the order FFmpeg writes
// Tag "use the bitmap", bitmap L R C LFE Ls Rs Lsd Rsd (bits 0-5, 9, 10), no descriptions.
constexpr unsigned char kBitmapLayout[12] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x3F, 0x00, 0x00, 0x00, 0x00};
// Bounds the walk over a file made of very many tiny chunks; on reaching it the walk ends normally
// with what it found so far.
constexpr int kMaxChunks = 4096;

// Both containers store numbers big-endian. The bytes are widened before the shift, so a high
// first byte does not shift into an int's sign bit.
uint32_t be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint64_t be64(const unsigned char* p) { return static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4); }

// Reads exactly `size` bytes at `offset`. The walk checked that they lie
// inside the file, so running short means it shrank meanwhile.
shell::Status read_at(int fd, uint64_t offset, unsigned char* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return shell::fail(errno_text(errno));
        if (n == 0) return shell::fail(kInvalidChunkLength);
        done += static_cast<size_t>(n);
    }
    return shell::ok();
}

// Whole header at the start, or nullopt when the file is shorter.
shell::Result<bool> read_start(int fd, unsigned char* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return shell::fail(errno_text(errno));
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The second and third words are the bitmap and the description count; a nonzero value there means
// a different layout, which is left alone.
bool is_ffmpeg_71_layout(const unsigned char* layout) {
    return be32(layout) == kFfmpeg71Tag && be32(layout + 4) == 0 && be32(layout + 8) == 0;
}

// The header size also selects the format's rules: 8 means a 32-bit length and padding to even, 12
// a 64-bit length without padding. It must not exceed the 12-byte header buffer in find_layout.
struct Walk {
    uint64_t header_size;  // 8 for AIFF, 12 for CAF
    const char* stop;      // the sound data's chunk id
    const char* layout;    // the channel layout's chunk id
};

// Walks the chunks from `offset` to the sound data and answers where the
// FFmpeg 7.1 layout's 12 bytes lie; `on_chunk` sees every other chunk.
template <class OnChunk>
shell::Result<std::optional<uint64_t>> find_layout(int fd, uint64_t offset, uint64_t file_size, const Walk& walk, OnChunk on_chunk) {
    std::optional<uint64_t> found;
    for (int chunk = 0; chunk < kMaxChunks && offset != file_size; ++chunk) {
        // The first test keeps the subtraction from wrapping; together they make sure the header
        // lies inside the file before it is read.
        if (offset > file_size || file_size - offset < walk.header_size) return shell::fail(kInvalidChunkLength);
        unsigned char header[12];
        if (auto read = read_at(fd, offset, header, walk.header_size); !read) return read.take_error();
        // Checked before the length is decoded, so the sound data's own length is not validated; a
        // CAF data chunk may give -1 for an unknown size.
        if (std::memcmp(header, walk.stop, 4) == 0) break;
        uint64_t size = walk.header_size == 8 ? be32(header + 4) : be64(header + 4);
        uint64_t data = offset + walk.header_size;
        // AIFF pads odd chunks with one byte that the length leaves out: size 5 takes 6 bytes.
        uint64_t padded = walk.header_size == 8 ? size + (size % 2) : size;
        // Compared by subtraction, since adding a 64-bit CAF length to `data` could wrap; `data`
        // is at most file_size here.
        if (padded > file_size - data) return shell::fail(kInvalidChunkLength);
        if (std::memcmp(header, walk.layout, 4) == 0 && size == 12) {
            unsigned char layout[12];
            if (auto read = read_at(fd, data, layout, sizeof layout); !read) return read.take_error();
            if (is_ffmpeg_71_layout(layout)) found = data;  // a later one replaces an earlier one
        } else if (auto seen = on_chunk(header, size, data); !seen) {
            return seen.take_error();
        }
        // A COMM chunk of size 18 at offset 12 has its data at 20 and is followed by a chunk at
        // 38.
        offset = data + padded;
    }
    return found;
}

shell::Result<LayoutFix> write_layout(int fd, uint64_t at) {
    size_t done = 0;
    while (done < sizeof kBitmapLayout) {
        ssize_t n = ::pwrite(fd, kBitmapLayout + done, sizeof kBitmapLayout - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno, so it is reported as EIO instead of being retried
        // forever.
        if (n <= 0) return shell::fail(errno_text(n < 0 ? errno : EIO));
        done += static_cast<size_t>(n);
    }
    return LayoutFix::Patched;
}

shell::Result<LayoutFix> fix_aiff(int fd, uint64_t file_size) {
    unsigned char start[12];
    auto whole = read_start(fd, start, sizeof start);
    if (!whole) return whole.take_error();
    if (!whole.value() || std::memcmp(start, "FORM", 4) != 0 || (std::memcmp(start + 8, "AIFF", 4) != 0 && std::memcmp(start + 8, "AIFC", 4) != 0))
        return LayoutFix::Unchanged;
    std::optional<uint16_t> channels;
    auto layout = find_layout(fd, 12, file_size, Walk{8, "SSND", "CHAN"},
                              [&](const unsigned char* header, uint64_t size, uint64_t data) -> shell::Status {
                                  if (std::memcmp(header, "COMM", 4) != 0 || size <= 17) return shell::ok();
                                  unsigned char count[2];
                                  if (auto read = read_at(fd, data, count, sizeof count); !read) return read;
                                  channels = static_cast<uint16_t>(count[0] << 8 | count[1]);
                                  return shell::ok();
                              });
    if (!layout) return layout.take_error();
    // An unset channel count also differs from 8, so a file without a usable COMM chunk is left
    // alone.
    if (!layout.value() || channels != 8) return LayoutFix::Unchanged;
    return write_layout(fd, *layout.value());
}

shell::Result<LayoutFix> fix_caf(int fd, uint64_t file_size) {
    unsigned char start[8];
    auto whole = read_start(fd, start, sizeof start);
    if (!whole) return whole.take_error();
    // Bytes 4 and 5 are the file version, big-endian, which must be 1.
    if (!whole.value() || std::memcmp(start, "caff", 4) != 0 || start[4] != 0 || start[5] != 1) return LayoutFix::Unchanged;
    // Only PCM and FLAC samples are laid out in the order FFmpeg wrote them.
    bool format_matches = false;
    auto layout = find_layout(fd, 8, file_size, Walk{12, "data", "chan"},
                              [&](const unsigned char* header, uint64_t size, uint64_t data) -> shell::Status {
                                  if (std::memcmp(header, "desc", 4) != 0 || size != 32) return shell::ok();
                                  unsigned char desc[32];
                                  if (auto read = read_at(fd, data, desc, sizeof desc); !read) return read;
                                  // In the description, the format id is at byte 8 and the
                                  // channels per frame at byte 24.
                                  format_matches = (std::memcmp(desc + 8, "lpcm", 4) == 0 || std::memcmp(desc + 8, "flac", 4) == 0) &&
                                                   be32(desc + 24) == 8;
                                  return shell::ok();
                              });
    if (!layout) return layout.take_error();
    if (!layout.value() || !format_matches) return LayoutFix::Unchanged;
    return write_layout(fd, *layout.value());
}

}  // namespace

shell::Result<LayoutFix> normalize_generated_audio_layout(const std::string& path) {
    auto extension = lower_extension(path);
    const bool aiff = extension == "aif" || extension == "aiff";
    if (!aiff && extension != "caf") return LayoutFix::Unchanged;
    // Never created or truncated: only an existing output is touched.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return shell::fail(errno_text(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return shell::fail(errno_text(errno));
    const auto size = static_cast<uint64_t>(st.st_size);
    return aiff ? fix_aiff(fd.get(), size) : fix_caf(fd.get(), size);
}

}  // namespace media_probe
