/*
 * Inspects a WebP's container directly, then drives two external programs over a work folder to
 * build an APNG. The registered command vets the window and the path, then calls prepare, which
 * reads the animation's facts, finds both tools and starts convert. AnimationInfo ties the steps
 * together: canvas size and frame count decide the disk checks, and the durations become the
 * concat list. The first tool's numbered frames must therefore match the durations by index.
 * Errors return as shell results, while the work folder is removed by its guard and a failed
 * output by prepare.
 */
#include "animated_image/animated_image.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "conversion_jobs/fd.h"
#include "shell/commands.h"
#include "shell/fs_scope.h"
#include "shell/paths.h"
#include "shell/window_roles.h"
#include "temp_files/temp_files.h"
#include "tool_install/detection.h"
#include "tool_runner/confinement.h"

namespace animated_image {

namespace {

constexpr const char* kIncomplete = "Incomplete animated WebP file";
constexpr const char* kTooLarge = "Invalid or excessively large animation";
constexpr const char* kNoFrames = "The animation contains no frames";
constexpr const char* kNoSpaceToStart = "Not enough free disk space for a preview. Free some space, then reopen the file.";
constexpr const char* kNoSpaceForFrames =
    "Not enough free disk space to preserve every animation frame. Free some space and try again.";
constexpr const char* kToolFailed = "Couldn\u2019t preserve the animated image: ";

uint32_t le24(const unsigned char* p) { return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16); }
// The top byte is widened to unsigned before the shift, because a value of 128 or more shifted by
// 24 would not fit a signed int.
uint32_t le32(const unsigned char* p) { return le24(p) | (uint32_t(p[3]) << 24); }

// Reads errno as it stands, so it must be called before anything else can change it.
std::string system_error() { return conversion_jobs::errno_text(errno); }

// Reads exactly n bytes at the offset; a short read is an error of its own.
shell::Status read_at(int fd, uint64_t offset, unsigned char* out, size_t n) {
    // pread may return fewer bytes than asked for, hence the loop. It takes an explicit offset and
    // leaves the descriptor's own position alone.
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return shell::fail(system_error());
        }
        // animation_info checks each range against the size from fstat first, so reaching the end
        // here means that the file shrank in the meantime.
        if (got == 0) return shell::fail(kIncomplete);
        done += static_cast<size_t>(got);
    }
    return shell::ok();
}

// Tests by division before multiplying. A huge canvas then yields the largest value and fails the
// space check, where a wrapped product could look small enough to pass.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
    return a * b;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Must agree with the "frame-%06d.png" pattern given to ImageMagick in convert. Numbering starts
// at 0, so kMaxFrames ends at frame-009999.png, well within six digits.
std::string frame_name(size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06zu.png", index);
    return name;
}

// Removes the work folder however convert leaves.
struct FolderGuard {
    std::string path;
    ~FolderGuard() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// An unnamed file in the temporary directory, gone when closed.
conversion_jobs::UniqueFd anonymous_file() {
    const std::string dir = shell::paths::temp_dir();
    // Not every file system supports O_TMPFILE. The fallback creates a named file and unlinks it
    // at once, and the open descriptor keeps the data alive. If both ways fail, the result holds a
    // negative descriptor, which run checks.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return conversion_jobs::UniqueFd(fd);
    std::string pattern = dir + "/mrv-stderr-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return conversion_jobs::UniqueFd(fd);
}

}  // namespace

shell::Result<std::optional<AnimationInfo>> animation_info(const std::string& path) {
    conversion_jobs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return shell::fail(system_error());
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return shell::fail(system_error());
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // 30 bytes cover the 12-byte RIFF header, the 8-byte VP8X chunk header and its 10-byte
    // payload, so the fixed offsets below stay inside `head`.
    if (size < 30) return std::optional<AnimationInfo>();

    unsigned char head[30];
    if (auto read = read_at(fd.get(), 0, head, sizeof head); !read) return read.take_error();
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0 ||
        std::memcmp(head + 12, "VP8X", 4) != 0 || !(head[20] & 0x02))
        return std::optional<AnimationInfo>();

    AnimationInfo info;
    // The container stores each dimension minus one in three little-endian bytes: 7F 02 00 is 639,
    // so the width is 640.
    info.width = uint64_t(le24(head + 24)) + 1;
    info.height = uint64_t(le24(head + 27)) + 1;
    // The walk starts at the VP8X chunk itself, which is stepped over like any other chunk that is
    // not ANMF.
    uint64_t offset = 12;
    while (offset + 8 <= size) {
        unsigned char chunk[8];
        if (auto read = read_at(fd.get(), offset, chunk, sizeof chunk); !read) return read.take_error();
        const uint32_t payload = le32(chunk + 4);
        // Computed in 64 bits, so a payload length near 4 GiB cannot wrap round and pass the size
        // check.
        const uint64_t end = offset + 8 + payload;
        if (end > size) return shell::fail(kIncomplete);
        if (std::memcmp(chunk, "ANMF", 4) == 0) {
            if (payload < 16 || info.durations_ms.size() >= kMaxFrames) return shell::fail(kTooLarge);
            unsigned char frame[16];
            if (auto read = read_at(fd.get(), offset + 8, frame, sizeof frame); !read) return read.take_error();
            // The duration follows four 3-byte fields for position and size, hence offset 12. Zero
            // is raised to 1 ms so that each frame keeps a positive duration in the concat list.
            const uint32_t duration = le24(frame + 12);
            info.durations_ms.push_back(duration == 0 ? 1 : duration);
        }
        // RIFF pads odd payloads to an even length. A 17-byte payload at offset 12 ends at 37, and
        // the next chunk starts at 38. A missing pad byte at the very end is tolerated, since the
        // loop simply stops.
        offset = end + (payload & 1u);
    }
    if (info.durations_ms.empty()) return shell::fail(kNoFrames);
    return std::optional<AnimationInfo>(std::move(info));
}

std::string concat_list(const std::vector<uint32_t>& durations_ms) {
    std::string list = "ffconcat version 1.0\n";
    for (size_t i = 0; i < durations_ms.size(); ++i) {
        char duration[32];
        // Integer arithmetic keeps the milliseconds exact: 1234 gives "1.234" and 40 gives
        // "0.040".
        std::snprintf(duration, sizeof duration, "%u.%03u", durations_ms[i] / 1000, durations_ms[i] % 1000);
        // The option and duration lines apply to the file line before them. A frame rate of 1000
        // gives each still image a millisecond time base, so short durations are not rounded to a
        // coarser one.
        list += "file " + frame_name(i) + "\noption framerate 1000\nduration " + duration + "\n";
    }
    return list;
}

uint64_t needed_bytes(const AnimationInfo& info) {
    // 100 frames of 640×360 need 640 × 360 × 4 × 100 = 92,160,000 bytes, and the reserve brings
    // that to 159,268,864.
    uint64_t frames = saturating_mul(saturating_mul(saturating_mul(info.width, info.height), 4), info.durations_ms.size());
    return saturating_add(frames, kReserveBytes);
}

uint64_t disk_limit_mib(const AnimationInfo& info, std::optional<uint64_t> free) {
    constexpr uint64_t mib = 1024 * 1024;
    const uint64_t pixels = saturating_mul(saturating_mul(info.width, info.height), info.durations_ms.size());
    // Two copies at 8 bytes a pixel. 1,000 frames of 640×360 make 3,686,400,000 bytes, or 3515.6
    // MiB, rounded up to 3516.
    const uint64_t cache = saturating_mul(pixels, 2 * 8);
    uint64_t limit = std::max(kMinDiskLimitMiB, cache / mib + (cache % mib != 0));
    if (free) {
        const uint64_t frames = saturating_mul(pixels, 4);
        // Applied after the minimum, so little free space can push the limit below
        // kMinDiskLimitMiB, even to 0. In the 1,000-frame case, 4 GiB free less 921,600,000 bytes
        // of frames leaves 3217 MiB, which replaces 3516.
        limit = std::min(limit, (*free > frames ? *free - frames : 0) / mib);
    }
    return limit;
}

std::optional<uint64_t> available_bytes(const std::string& path) {
    struct statvfs st{};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    // f_bavail counts blocks of f_frsize bytes, not of f_bsize.
    return saturating_mul(st.f_frsize, st.f_bavail);
}

// The tool reads only `paths`' inputs and writes only their outputs and its
// own folder: the animation may be hostile.
shell::Result<std::string> run(std::string_view tool, const std::string& program, const std::vector<std::string>& args,
                               const tool_runner::NamedPaths& paths, const std::string& label,
                               const conversion_jobs::Id& id) {
    // The options carry only the raw descriptor, so this owner must live until the child has
    // finished and its errors have been read.
    conversion_jobs::UniqueFd errors = anonymous_file();
    if (errors.get() < 0) return shell::fail(system_error());
    auto confined = tool_runner::RunFolder::make(tool, program, paths, std::nullopt);
    if (!confined) return confined.take_error();
    conversion_jobs::SpawnOptions options;
    options.program = program;
    options.args = args;
    confined.value().apply(options);
    options.stdout_mode = conversion_jobs::Stream::Pipe;
    options.stderr_mode = conversion_jobs::Stream::File;
    options.stderr_fd = errors.get();
    auto process = conversion_jobs::Process::spawn(options, label, id);
    if (!process) return process.take_error();
    auto finished = conversion_jobs::wait(std::move(process.value()));
    if (!finished) return finished.take_error();
    if (!finished.value().status.success()) {
        std::string text;
        char buffer[4096];
        // The child's writes moved the file position it shares with this descriptor, so reading
        // starts from an explicit offset 0. A read error just ends the text, and the tool's
        // failure is still reported.
        for (off_t at = 0;;) {
            ssize_t got = ::pread(errors.get(), buffer, sizeof buffer, at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
            at += got;
        }
        return shell::fail(kToolFailed + conversion_jobs::lossy_utf8(text));
    }
    // Reached only after a successful exit; a failed run returns above without it.
    confined.value().bring_back();
    return std::move(finished.value().stdout_bytes);
}

shell::Status convert(const std::string& input, const std::string& output, const AnimationInfo& info,
                      const std::string& magick, const std::string& ffmpeg, const std::string& label,
                      const conversion_jobs::Id& id) {
    const std::string temp = shell::paths::temp_dir();
    // Measured once and used for both space checks and the disk limit. When it is unknown, both
    // checks are skipped.
    const std::optional<uint64_t> free = available_bytes(temp);
    if (free && *free < kReserveBytes) return shell::fail(kNoSpaceToStart);

    std::string pattern = temp + (temp.back() == '/' ? "" : "/") + "mrv-animation-XXXXXX";
    if (!::mkdtemp(pattern.data())) return shell::fail(system_error());
    // mkdtemp has replaced the X's in `pattern` with the real name. From here on every return
    // removes the folder.
    FolderGuard folder{pattern};

    // Passing with a known amount leaves at least the 64 MiB reserve beyond the frames, so the cap
    // in disk_limit_mib cannot drop to zero.
    if (free && *free < needed_bytes(info)) return shell::fail(kNoSpaceForFrames);

    // "webp:" pins the coder to the one whose container was just walked,
    // whatever the bytes or the name would make ImageMagick guess. Memory
    // and map stay fixed; a fixed disk limit would refuse long animations
    // (512 MiB ends near 290 frames at 640×360).
    const std::string disk = std::to_string(disk_limit_mib(info, free)) + "MiB";
    // WebP frames may cover only part of the canvas. -coalesce turns each into a full picture, so
    // every numbered PNG stands on its own when joined.
    auto frames = run("magick", magick,
                      {"-limit", "memory", "128MiB", "-limit", "map", "256MiB", "-limit", "disk", disk, "webp:" + input,
                       "-coalesce", folder.path + "/frame-%06d.png"},
                      tool_runner::NamedPaths{{input}, {}, {}, {folder.path}}, label, id);
    if (!frames) return frames.take_error();

    const std::string list_path = folder.path + "/frames.ffconcat";
    {
        // The inner block closes the list before FFmpeg opens it. O_EXCL makes an existing file of
        // that name an error instead of overwriting it.
        conversion_jobs::UniqueFd list(::open(list_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (list.get() < 0) return shell::fail(system_error());
        const std::string text = concat_list(info.durations_ms);
        for (size_t done = 0; done < text.size();) {
            ssize_t wrote = ::write(list.get(), text.data() + done, text.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) return shell::fail(system_error());
            done += static_cast<size_t>(wrote);
        }
    }

    // Passthrough keeps the list's timestamps, with no frames duplicated or dropped to reach a
    // steady rate. The last frame has no successor to show when it ends, so its duration is also
    // passed as -final_delay, for example "40/1000".
    auto joined = run("ffmpeg", ffmpeg,
                      {"-nostdin", "-v", "error", "-y", "-safe", "0", "-i", list_path, "-fps_mode", "passthrough", "-pix_fmt",
                       "rgba", "-plays", "1", "-final_delay", std::to_string(info.durations_ms.back()) + "/1000", "-f",
                       "apng", output},
                      // The frames folder is ours: granted whole, however many frames it holds.
                      tool_runner::NamedPaths{{list_path}, {}, {output}, {folder.path}}, label, id);
    if (!joined) return joined.take_error();
    return shell::ok();
}

std::optional<std::string> find_tool(std::string_view tool) {
    auto found = tool_install::detect_tool(tool);
    if (!found) return std::nullopt;
    return found->path;
}

shell::Result<std::optional<std::string>> prepare(const std::string& label, const std::string& input,
                                                  const conversion_jobs::Id& id, const ToolFinder& find) {
    auto info = animation_info(input);
    if (!info) return info.take_error();
    if (!info.value()) return std::optional<std::string>();

    // Both tools are looked up before an output path is made, so a missing one leaves nothing to
    // clean up.
    const auto magick = find("magick");
    if (!magick) return shell::fail("ImageMagick is needed to preserve this animated WebP");
    const auto ffmpeg = find("ffmpeg");
    if (!ffmpeg) return shell::fail("FFmpeg is needed to preserve this animation");

    const std::string output = temp_files::new_owned_path("png");
    // With a conversion id, the output is registered to the job before a tool can write to it, and
    // a refused registration stops the work here.
    if (id) {
        if (auto owned = conversion_jobs::own_temporary_output(label, *id, output); !owned) return owned.take_error();
    }
    if (auto converted = convert(input, output, *info.value(), *magick, *ffmpeg, label, id); !converted) {
        // A removal error is dropped so that the caller gets the conversion's own failure.
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
        return converted.take_error();
    }
    return std::optional<std::string>(conversion_jobs::lossy_utf8(output));
}

void register_commands() {
    using shell::commands::ArgType;
    using shell::commands::Need;
    shell::commands::register_command(
        {"prepare_animated_image",
         shell::commands::Mode::Async,
         {{"inputPath", ArgType::String}, {"conversionId", ArgType::String, Need::Optional}},
         [](const shell::commands::Call& call) -> shell::Result<shell::Json> {
             const std::string path = call.string("inputPath");
             // One sentence for every refusal. Only a path already in clean
             // form is taken: the scope judges the lexically cleaned path,
             // while the tools would open the raw one ("link/.." leads
             // elsewhere).
             struct stat st{};
             // The order of the tests matters: a wrong window is refused before the file system is
             // touched, and st is read only after stat has filled it.
             if (!shell::window_roles::is_converter(call.label) || shell::fs_scope::normalize(path) != path ||
                 ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !temp_files::is_permitted_path(path))
                 return shell::fail(kUnavailable);
             try {
                 auto prepared = prepare(call.label, path, call.optional_string("conversionId"));
                 if (!prepared) return prepared.take_error();
                 // JSON null tells the page that the file is not an animated WebP, which is not an
                 // error.
                 if (!prepared.value()) return shell::Json(nullptr);
                 return shell::Json(*prepared.value());
             } catch (const std::exception& e) {
                 // Exceptions from the steps above become an ordinary failure result, so none
                 // derived from std::exception leaves the handler.
                 return shell::fail(e.what());
             }
         }});
}

}  // namespace animated_image
