// The playback movie of an animated GIF: an H.264 MP4 preview file that the
// page plays in place of the GIF. Blocking; the command runs on the worker pool.
#pragma once

#include <string>
#include <vector>

#include "shell/result.h"

namespace compression_editor {

inline constexpr const char* kInvalidGifPreview = "Invalid GIF preview";
inline constexpr const char* kFfmpegNeededForGif = "FFmpeg is needed to preview this GIF";

// FFmpeg's 24 arguments: the GIF read once whatever its loop count, at most
// 640 pixels wide with even sides, no audio, fast H.264 (yuv420p), its own
// frame times, two threads.
std::vector<std::string> gif_playback_arguments(const std::string& gif, const std::string& movie);

// Makes the movie of `gif` with `program` (no alpha preparation) and answers
// its path. Space is checked first and the movie file created private and
// empty; on any failure it is removed again and the answer is the run's
// sentence, preview_storage::failure of a non-zero exit, or the decode
// sentence when FFmpeg ended well but left a movie without a single frame
// (its answer to many a damaged GIF).
shell::Result<std::string> gif_playback_proxy(const std::string& program, const std::string& gif);

// The command gif_preview_movie for the window `label`: a converter window
// naming an owned preview (absolute, the file itself, not a link) whose
// extension is "gif" in any case; else kInvalidGifPreview. Then FFmpeg is
// detected (kFfmpegNeededForGif) and gif_playback_proxy answers.
shell::Result<std::string> gif_preview_movie(const std::string& label, const std::string& path);

}  // namespace compression_editor
