#include "compression_editor/gif_movie.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "compression_editor/editor.h"
#include "conversion_jobs/fd.h"
#include "preview_storage/preview_storage.h"

namespace compression_editor {
namespace {

bool has_gif_extension(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && g_ascii_strcasecmp(name.c_str() + dot + 1, "gif") == 0;
}

// MP4 boxes: a 32-bit big-endian size (1: a 64-bit size follows the type,
// 0: to the end of the enclosing box), a four-letter type, the content.
uint64_t big_endian(const unsigned char* p, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

struct Box {
    std::string_view type;
    std::string_view body;
};

// The boxes directly inside `data`, stopping at the first malformed one.
std::vector<Box> boxes_in(std::string_view data) {
    std::vector<Box> out;
    size_t at = 0;
    while (data.size() - at >= 8) {
        auto p = reinterpret_cast<const unsigned char*>(data.data() + at);
        uint64_t size = big_endian(p, 4), header = 8;
        if (size == 1) {
            if (data.size() - at < 16) break;
            size = big_endian(p + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = data.size() - at;
        }
        if (size < header || size > data.size() - at) break;
        out.push_back({data.substr(at + 4, 4), data.substr(at + header, size - header)});
        at += size;
    }
    return out;
}

// Samples in the sample tables of the tracks in `body` (a moov box's content).
uint64_t sample_count(std::string_view body, int depth = 0) {
    uint64_t total = 0;
    for (const auto& box : boxes_in(body)) {
        auto p = reinterpret_cast<const unsigned char*>(box.body.data());
        if ((box.type == "stsz" || box.type == "stz2") && box.body.size() >= 12)
            total += big_endian(p + 8, 4);  // after version/flags and the size field
        else if (depth < 4 && (box.type == "trak" || box.type == "mdia" || box.type == "minf" || box.type == "stbl"))
            total += sample_count(box.body, depth + 1);
    }
    return total;
}

// Whether the movie holds at least one frame. FFmpeg ends a damaged GIF
// with status 0 and a playable-looking file of headers only, so the status
// alone does not tell. The top-level boxes are skipped by seeking; only the
// index ("moov", small next to the frames) is read.
bool movie_has_frames(const std::string& path) {
    constexpr uint64_t kIndexLimit = 64ull << 20;
    conversion_jobs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uint64_t end = static_cast<uint64_t>(st.st_size);
    uint64_t at = 0;
    while (end - at >= 8) {
        unsigned char head[16];
        if (::pread(fd.get(), head, 16, static_cast<off_t>(at)) < 8) return false;
        uint64_t size = big_endian(head, 4), header = 8;
        if (size == 1) {
            if (end - at < 16) return false;
            size = big_endian(head + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < header || size > end - at) return false;
        if (std::string_view(reinterpret_cast<char*>(head) + 4, 4) == "moov") {
            if (size - header > kIndexLimit) return false;
            std::string index(size - header, '\0');
            if (::pread(fd.get(), index.data(), index.size(), static_cast<off_t>(at + header)) !=
                static_cast<ssize_t>(index.size()))
                return false;
            return sample_count(index) > 0;
        }
        at += size;
    }
    return false;
}

}  // namespace

std::vector<std::string> gif_playback_arguments(const std::string& gif, const std::string& movie) {
    return {"-nostdin", "-v",      "error",      "-ignore_loop", "1",    "-i",       gif,     "-vf",
            "scale=max(2\\,trunc(min(640\\,iw)/2)*2):-2",   "-an",       "-c:v", "libx264", "-preset", "ultrafast",
            "-crf",     "18",      "-pix_fmt",   "yuv420p",      "-threads", "2", "-fps_mode", "vfr", "-y", movie};
}

shell::Result<std::string> gif_playback_proxy(const std::string& program, const std::string& gif) {
    if (auto space = preview_storage::check_space(); !space) return space.take_error();
    preview_storage::CreatedPreviews made;
    auto movie = made.create("mp4");
    if (!movie) return movie.take_error();
    auto run = editor_command(program, gif_playback_arguments(gif, movie.value()), {"ffmpeg", {{gif}, {}, {movie.value()}, {}}});
    if (!run) return run.take_error();
    if (!run.value().status.success())
        return shell::fail(preview_storage::failure(conversion_jobs::lossy_utf8(run.value().stderr_bytes)));
    if (!movie_has_frames(movie.value())) return shell::fail(preview_storage::kDecodeFailed);
    made.keep();
    return movie.value();
}

shell::Result<std::string> gif_preview_movie(const std::string& label, const std::string& path) {
    if (!is_converter_window(label) || !is_owned_preview(path) || !has_gif_extension(path))
        return shell::fail(kInvalidGifPreview);
    auto ffmpeg = required_program("ffmpeg", kFfmpegNeededForGif);
    if (!ffmpeg) return ffmpeg.take_error();
    return gif_playback_proxy(ffmpeg.value(), path);
}

}  // namespace compression_editor
