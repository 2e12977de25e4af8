// What the crop and trim editors need to know of each chosen file before
// they open: temporal or not, duration, frame size and rate, a poster, and a
// playback movie for GIFs. Files are inspected one after another; the call
// answers every record or fails whole, leaving none of its previews behind.
#pragma once

#include <string>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace compression_editor {

struct MetadataRequest {
    std::vector<std::string> files;  // as the page named them
    std::vector<bool> temporal;      // the page's judgement: audio or video
    std::vector<bool> video;         // the page's judgement: video
    std::string mode;                // "crop" or "trim" (checked)
};

// The window and selection rules, then the lengths and the mode. The main
// window may also name owned previews and an empty list; other windows go
// through validate_selection. Checks only; nothing runs.
shell::Status check_metadata_request(const std::string& label, const MetadataRequest& request);

// One record per file, keys in byte order; see the command. Blocking: runs
// FFmpeg and ImageMagick, at most one at a time.
shell::Result<shell::Json> quick_editor_metadata(const std::string& label, const MetadataRequest& request);

}  // namespace compression_editor
