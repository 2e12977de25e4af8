// FFmpeg labels the 7.1 it writes into AIFF and CAF with the layout tag
// 0x00800008, whose channel order is not the order of the samples it wrote.
// This rewrites that 12-byte channel layout in place into a channel bitmap
// (L R C LFE Ls Rs Lsd Rsd); the samples and the file size stay as they are.
#pragma once

#include <string>

#include "shell/result.h"

namespace media_probe {

inline constexpr const char* kInvalidChunkLength = "Invalid audio container chunk length";

enum class LayoutFix { Unchanged, Patched };

// By extension (ASCII case ignored): ".aif"/".aiff" are read as AIFF/AIFC,
// ".caf" as CAF; any other path is Unchanged without being opened. Patched
// when a "CHAN"/"chan" layout with tag 0x00800008, no bitmap and no
// descriptions was found before the sound data of an 8-channel AIFF or an
// 8-channel LPCM/FLAC CAF. Fails with the system's error text, or with
// kInvalidChunkLength for a chunk that runs past the end of the file (the
// file is then untouched). Blocking.
shell::Result<LayoutFix> normalize_generated_audio_layout(const std::string& path);

}  // namespace media_probe
