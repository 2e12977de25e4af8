// Posters: a still PNG of a video frame (FFmpeg) or of an image's first
// frame (ImageMagick), at most 1600 pixels a side, stored as a preview file.
// All blocking; the commands run on the worker pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compression_editor/editor.h"
#include "shell/result.h"

namespace compression_editor {

inline constexpr const char* kInvalidPreviewFrame = "Invalid preview frame";
inline constexpr const char* kFfmpegNeededToPreview = "FFmpeg is needed to preview this file";
inline constexpr const char* kNoImageDimensions = "Couldn\u2019t read the image dimensions";

struct ImageSize {
    uint32_t width = 0, height = 0;  // both above zero when read
    bool operator==(const ImageSize&) const = default;
};

// Seconds as the shortest decimal that reads back the same, never with an
// exponent, whole numbers without a fraction ("2", "1.5", "0.0000001").
std::string position_text(double seconds);

// FFmpeg's arguments for one frame of `source` at `position` seconds into
// `poster`. A position above zero seeks before the input, or after it for
// AVI files (extension "avi" in any case), which cannot seek reliably; zero
// and negative zero add nothing. The input options are media_probe's.
std::vector<std::string> poster_arguments(const std::string& source, const std::string& poster, double position);

// ImageMagick's arguments for the first frame of `source` into `poster`
// under fixed resource limits, printing "{width} {height}" of the original
// frame before it is shrunk to the poster box.
std::vector<std::string> image_poster_arguments(const std::string& source, const std::string& poster);

// The original size printed by image_poster_arguments: exactly two white-
// space-separated unsigned 32-bit numbers, neither zero; else kNoImageDimensions.
shell::Result<ImageSize> original_image_dimensions(std::string_view output);

// Makes the ImageMagick poster of `source` at `poster` (a preview file the
// caller made and removes on failure) and answers the original size. The
// tool comes from `magick` (editor_tool). Failures: editor_tool's sentences,
// editor_command's, preview_storage::failure of a non-zero exit, or
// kNoImageDimensions.
shell::Result<ImageSize> image_preview_metadata(const std::string& source, const std::string& poster, ToolSlot& magick);

// The size a picture file's header states, read without decoding it (PNG
// posters above all). Fails with "Couldn’t read the size of {path}".
shell::Result<ImageSize> picture_size(const std::string& path);

// The command quick_editor_poster for the window `label`: a poster of an
// owned preview from any converter window, or of a handed-over file
// (is_selected_file) from "main" only, at a finite position of at least
// zero; every other request is kInvalidPreviewFrame. Then FFmpeg is
// detected (kFfmpegNeededToPreview), space checked, the poster created
// private and empty, and FFmpeg run through ffmpeg_editor_command. Answers
// the poster's path; on any failure the poster is gone again and the answer
// is the run's sentence or preview_storage::failure of FFmpeg's errors
// (also for an exit 0 that wrote nothing, such as a position past the end).
shell::Result<std::string> quick_editor_poster(const std::string& label, const std::string& path, double position);

}  // namespace compression_editor
