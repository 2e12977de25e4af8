// The media stream probe: one whole decode of a file by FFmpeg into a null
// output, read back as a MediaStreamProbe (see diagnostic.h). Stricter than
// a header read: it fails when the decode stops early, finds no stream, or a
// stream decodes to nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "conversion_jobs/jobs.h"
#include "media_probe/diagnostic.h"
#include "shell/result.h"

namespace media_probe {

// The refusal for a path that is missing, not a regular file, or one the
// caller may not name; the path follows as received.
inline constexpr std::string_view kInputMissing = "Media probe input does not exist: ";

// The arguments that open one input: "-f" "mpegts" "-i" path when the last
// component's extension is ts, mts or m2ts in any ASCII case, else "-i" path.
// The path is passed as it stands. Never fails.
std::vector<std::string> ffmpeg_probe_input_arguments(const std::string& path);

// The probe's whole FFmpeg argument list for the path, before the alpha
// rewrite: quiet options, the input, every audio and video stream decoded
// to the null output.
std::vector<std::string> probe_arguments(const std::string& path);

// Judges a finished decode from its exit status and its error output (as
// received, any bytes): the exit failure with a 4,000-character tail, the
// parse, then the three "found nothing" failures.
shell::Result<MediaStreamProbe> probe_from_decode(const conversion_jobs::ExitStatus& status, std::string_view error_output);

// The probe of one file with tool_runner::default_ffmpeg_executable(),
// through preserve_alpha. Checks only that the path is an existing regular
// file (links followed); callers decide who may name it. Blocking for a whole
// decode, no time limit: run it on the worker pool.
shell::Result<MediaStreamProbe> probe_media_streams_blocking(const std::string& path);

// probe_media_streams {filePath}: the converter and worker windows only, and
// only clean absolute paths (no ".", "..", "//" or trailing "/") that are
// owned temporary files or in the run-time scope.
void register_commands();

}  // namespace media_probe
