// Keeping transparency through FFmpeg: decoder options for VP8/VP9 inputs
// that carry an alpha plane, and the merge and split graphs that AVIF needs
// (see avif.h). Blocking: may read an input's headers with a short FFmpeg run.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace media_probe {

// The argument list to run instead of `args` for `program`, or one sentence.
// Each Matroska/WebM input whose VP8/VP9 video carries alpha gets its libvpx
// decoder ("-c:N", "libvpx"/"libvpx-vp9") in front of its "-i", unless its
// own options already choose a video decoder; then lists that read or write
// AVIF go through avif::rewrite. Answers per input are kept in a
// process-wide cache of at most 64 entries. Safe from any thread.
shell::Result<std::vector<std::string>> preserve_alpha(const std::string& program, const std::vector<std::string>& args);

struct DecoderPair {
    std::string option;   // "-c:" + the stream's index within its input
    std::string decoder;  // "libvpx" (VP8) or "libvpx-vp9" (VP9)
    auto operator<=>(const DecoderPair&) const = default;
};

// The stream headers FFmpeg prints for one input ("-nostdin -hide_banner -i
// input", no output), decoded lossily. The child is in no job, reads and
// writes the null device and is killed after about 20 s; the text is
// bounded to kHeaderLimitBytes. Its exit status is not looked at.
shell::Result<std::string> read_headers(const std::string& program, const std::string& input);

inline constexpr size_t kHeaderLimitBytes = 1024 * 1024;

// read_headers with its limit given, and a step that runs first on the
// reader thread (a throw there stands for a reader that stopped). For tests.
struct HeaderRead {
    std::chrono::milliseconds limit{20000};
    std::function<void()> on_reader_start;
};
shell::Result<std::string> read_headers(const std::string& program, const std::string& input, const HeaderRead& how);

// The decoder pairs for input 0's VP8/VP9 streams marked "alpha_mode: 1",
// in stream order; empty for text without them.
std::vector<DecoderPair> alpha_decoders(std::string_view header_text);

// The cache's size, and emptying it, for tests.
size_t alpha_cache_size();
void clear_alpha_cache();

}  // namespace media_probe
