// Which pixel formats the installed FFmpeg accepts for each video encoder the
// page may choose: one help query per encoder, 27 in all, kept per program
// file (path, size, modification time) in memory and on disk, so a later
// start asks nothing.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace compression_editor {

// Probed in this order; every one is a key of the answer.
inline constexpr std::array<std::string_view, 27> kProbedEncoders{
    "libx264",  "libx264rgb", "libopenh264", "libx265",   "libvpx",     "libvpx-vp9", "libaom-av1",
    "mpeg4",    "mpeg2video", "mpeg1video",  "mjpeg",     "ffv1",       "huffyuv",    "utvideo",
    "magicyuv", "prores",     "prores_ks",   "prores_aw", "png",        "gif",        "libtheora",
    "libopenjpeg", "rv10",    "rv20",        "wmv1",      "wmv2",       "flv"};

// Encoder name to its pixel formats in printed order; empty: not in this build.
using EncoderPixelMap = std::map<std::string, std::vector<std::string>>;

// The names after the first trimmed line that begins "Supported pixel
// formats:" (exact case), split at white space; later lines are not read.
// Empty when no line begins so, or nothing follows the colon.
std::vector<std::string> parse_encoder_pixels(std::string_view help_text);

// "path:size:mtime" of the program file, links followed. Size and time read
// "-" when the file's metadata cannot be read; a bare name (no "/") is never
// looked up, so it always reads "-". Neither field holds a colon, so equal
// keys mean equal inputs.
std::string encoder_cache_key(const std::string& program);

// The map of this program: from the memory cache, else from `disk_file`
// when it holds this program's key, else by the 27 help runs one after
// another, whose answer then goes to both caches (a failed write only loses
// the disk copy). On disk the key is that of the file that runs (a bare name
// looked up on PATH), one program at a time; a later start asks nothing. One
// lock is held through lookup, probe and store, so concurrent calls for a
// program probe it once. The first run that fails fails the whole call and
// leaves both caches as they were. A fifth key empties the memory cache
// first. Blocking.
shell::Result<EncoderPixelMap> installed_encoder_pixels(const std::string& program,
                                                        const std::optional<std::string>& disk_file);
// The same with the user's cache folder's "encoder-pixels.json".
shell::Result<EncoderPixelMap> installed_encoder_pixels(const std::string& program);
std::optional<std::string> encoder_cache_file();

// For tests.
size_t encoder_cache_size();
void clear_encoder_cache();

}  // namespace compression_editor
