// Keeping transparency through FFmpeg: decoder options for VP8/VP9 inputs
// that carry an alpha plane, and the merge and split graphs that AVIF needs
// (see avif.h). Blocking: may read an input's headers with a short FFmpeg run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace media_probe {

// The argument list to run instead of `args` for `program`, or one sentence.
shell::Result<std::vector<std::string>> preserve_alpha(const std::string& program, const std::vector<std::string>& args);

}  // namespace media_probe
