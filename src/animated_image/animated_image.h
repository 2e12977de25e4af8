// Animated WebP preparation: an animated WebP becomes an APNG that keeps
// every frame and its duration, so a later video step loses neither.
// ImageMagick writes the coalesced frames into a private folder, FFmpeg
// joins them through a concat list that carries each frame's duration.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_jobs/jobs.h"
#include "shell/result.h"

namespace animated_image {

inline constexpr const char* kUnavailable = "The selected image is no longer available";
inline constexpr uint64_t kReserveBytes = 64ull * 1024 * 1024;  // free space kept beyond the frames
inline constexpr size_t kMaxFrames = 10'000;

struct AnimationInfo {
    uint64_t width = 0, height = 0;      // canvas, pixels, each at least 1
    std::vector<uint32_t> durations_ms;  // one per frame in file order, each at least 1
};

// Walks the RIFF chunks from the VP8X header on, reading 8 or 16 bytes per
// chunk. nullopt: not an animated WebP (under 30 bytes, another first chunk,
// no animation flag). Failures: the system's error text or the container's
// sentences (a chunk past the end, an ANMF under 16 bytes, a 10,001st frame,
// no frame at all).
shell::Result<std::optional<AnimationInfo>> animation_info(const std::string& path);

// The "frames.ffconcat" text for frames named frame-000000.png and on.
std::string concat_list(const std::vector<uint32_t>& durations_ms);

// width × height × 4 × frames + the reserve, saturating.
uint64_t needed_bytes(const AnimationInfo& info);

// ImageMagick's disk-cache limit for the coalesce, in whole MiB. Its pixel
// cache holds every decoded frame and its coalesced copy at 8 bytes a pixel
// (ImageMagick 6's 16-bit quantum), so that is what is asked for, rounded up,
// but at least kMinDiskLimitMiB; and never more than the free space the PNG
// frames leave (free − width × height × 4 × frames, rounded down) so that
// one file cannot fill the disk. free nullopt: unknown, no such bound. The
// system's ImageMagick policy may cap it lower still.
inline constexpr uint64_t kMinDiskLimitMiB = 512;
uint64_t disk_limit_mib(const AnimationInfo& info, std::optional<uint64_t> free);

// Free bytes for an unprivileged writer on the file system of the path;
// nullopt when unknown.
std::optional<uint64_t> available_bytes(const std::string& path);

// Runs a program as a child of the job (label, id) with standard error in an
// anonymous file; its standard output, or "Couldn’t preserve the animated
// image: " + its standard error when it ends unsuccessfully. Blocking.
shell::Result<std::string> run(const std::string& program, const std::vector<std::string>& args,
                               const std::string& label, const conversion_jobs::Id& id);

// Frames into a fresh "mrv-animation-XXXXXX" folder in the temporary
// directory, then the APNG at `output`. The folder is gone when this returns,
// whatever happened; the output is the caller's to delete on failure.
shell::Status convert(const std::string& input, const std::string& output, const AnimationInfo& info,
                      const std::string& magick, const std::string& ffmpeg, const std::string& label,
                      const conversion_jobs::Id& id);

// The program for "magick" or "ffmpeg" through tool detection (ImageMagick's
// last candidate is a `convert` that says ImageMagick); nullopt when none
// answers. Blocking.
std::optional<std::string> find_tool(std::string_view tool);
using ToolFinder = std::function<std::optional<std::string>(std::string_view tool)>;

// The blocking part of prepare_animated_image for a checked input: the path
// of a new owned APNG, nullopt for a WebP that is not animated (no tool is
// looked for then), or a sentence. No output file remains after a failure.
shell::Result<std::optional<std::string>> prepare(const std::string& label, const std::string& input,
                                                  const conversion_jobs::Id& id, const ToolFinder& find = find_tool);

// prepare_animated_image {inputPath, conversionId?}: converter and worker
// windows only, a clean absolute path naming a regular file that is an owned
// temporary file or in the run-time scope; anything else is kUnavailable.
void register_commands();

}  // namespace animated_image
