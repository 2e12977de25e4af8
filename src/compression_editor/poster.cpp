/*
 * Makes still PNGs by composing a command line, running it and judging the result, with FFmpeg on
 * one route and ImageMagick on the other. quick_editor_poster is the whole FFmpeg route: it checks
 * the request, finds the program, creates the file and keeps it only when the run succeeded and
 * left content. image_preview_metadata covers just the ImageMagick run and parses the size it
 * prints, leaving the poster file to its caller. picture_size works apart from both and reads the
 * size of a finished picture from disk.
 */
#include "compression_editor/poster.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <charconv>
#include <cmath>

#include "conversion_jobs/fd.h"
#include "media_probe/probe.h"
#include "preview_storage/preview_storage.h"

namespace compression_editor {
namespace {

using conversion_jobs::lossy_utf8;

bool is_avi(const std::string& source) {
    const auto slash = source.rfind('/');
    // Only the last path component counts, so a dot in a folder name is not taken for an
    // extension.
    const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: clip.AVI is an AVI file, while .avi and
    // clip are not.
    if (dot == std::string::npos || dot == 0) return false;
    const std::string extension = name.substr(dot + 1);
    return g_ascii_strcasecmp(extension.c_str(), "avi") == 0;
}

// Digits only, at most 4294967295.
std::optional<uint32_t> parse_u32(std::string_view text) {
    uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports an overflow for 4294967296. It reads 12px as 12 but stops at the p, short
    // of the end of the text, so that is refused too.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || text.front() == '-') return std::nullopt;
    return value;
}

// Steps by whole UTF-8 characters, so the text has to be valid UTF-8; original_image_dimensions
// passes it through lossy_utf8 first. The pieces point into the text and must not outlive it. Runs
// of white space yield no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        while (p < end && g_unichar_isspace(g_utf8_get_char(p))) p = g_utf8_next_char(p);
        const char* start = p;
        while (p < end && !g_unichar_isspace(g_utf8_get_char(p))) p = g_utf8_next_char(p);
        if (p > start) pieces.emplace_back(start, static_cast<size_t>(p - start));
    }
    return pieces;
}

}  // namespace

std::string position_text(double seconds) {
    // Tiny values are longer still: 5e-324 takes 326 characters in fixed notation, against 309
    // digits for the largest double.
    char buffer[400];  // fixed notation of the largest double fits
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    if (error != std::errc()) return "0";
    return std::string(buffer, end);
}

std::vector<std::string> poster_arguments(const std::string& source, const std::string& poster, double position) {
    const bool seek = position > 0;
    const bool avi = is_avi(source);
    std::vector<std::string> args{"-nostdin", "-hide_banner"};
    // FFmpeg applies options to the next file named. Placed before the input, -ss seeks within it;
    // placed after, FFmpeg decodes and discards frames up to the position, which is slower.
    if (seek && !avi) args.insert(args.end(), {"-ss", position_text(position)});
    auto input = media_probe::ffmpeg_probe_input_arguments(source);
    args.insert(args.end(), input.begin(), input.end());
    if (seek && avi) args.insert(args.end(), {"-ss", position_text(position)});
    // The box is the smaller of 1600 and the frame's own side, so small frames are not enlarged. A
    // 3840 by 2160 frame becomes 1600 by 900, and an 800 by 600 one stays as it is.
    args.insert(args.end(), {"-frames:v", "1", "-vf",
                             "scale=w='min(1600,iw)':h='min(1600,ih)':force_original_aspect_ratio=decrease", "-update",
                             "1", "-y", poster});
    return args;
}

std::vector<std::string> image_poster_arguments(const std::string& source, const std::string& poster) {
    // ImageMagick works through its arguments in order, so the limits must precede the source to
    // govern its reading, and info: must precede -resize to print the original size. The > makes
    // -resize shrink only.
    return {"-limit", "memory", "128MiB", "-limit", "map", "256MiB", "-limit", "disk", "512MiB",
            lossy_utf8(source) + "[0]", "+repage", "-format", "%w %h", "-write", "info:",
            "-resize", "1600x1600>", "-strip", poster};
}

shell::Result<ImageSize> original_image_dimensions(std::string_view output) {
    const std::string text = lossy_utf8(output);
    auto pieces = split_white_space(text);
    std::vector<uint32_t> numbers;
    for (auto piece : pieces) {
        auto number = parse_u32(piece);
        if (!number) return shell::fail(kNoImageDimensions);
        numbers.push_back(*number);
    }
    // The output "800 600" passes. A single number is refused, and so are four numbers or a zero
    // side.
    if (numbers.size() != 2 || numbers[0] == 0 || numbers[1] == 0) return shell::fail(kNoImageDimensions);
    return ImageSize{numbers[0], numbers[1]};
}

shell::Result<ImageSize> image_preview_metadata(const std::string& source, const std::string& poster, ToolSlot& magick) {
    auto program = editor_tool(magick, "magick");
    if (!program) return program.take_error();
    auto run = editor_command(program.value(), image_poster_arguments(source, lossy_utf8(poster)),
                              {"magick", {{source}, {}, {poster}, {}}});
    if (!run) return run.take_error();
    // The exit status is judged before the output is parsed, so a failed run is reported from its
    // error output rather than as missing dimensions.
    if (!run.value().status.success()) return shell::fail(preview_storage::failure(lossy_utf8(run.value().stderr_bytes)));
    return original_image_dimensions(run.value().stdout_bytes);
}

shell::Result<ImageSize> picture_size(const std::string& path) {
    gint width = 0, height = 0;
    // gdk_pixbuf_get_file_info returns null for a format it doesn't recognise. Requiring both
    // sides above zero also keeps the casts to unsigned exact.
    if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height) || width <= 0 || height <= 0)
        return shell::fail("Couldn\u2019t read the size of " + lossy_utf8(path));
    return ImageSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

shell::Result<std::string> quick_editor_poster(const std::string& label, const std::string& path, double position) {
    const bool usable = is_owned_preview(path) || (label == "main" && is_selected_file(path));
    // isfinite is needed besides the sign test, because NaN is not below zero and would pass it.
    if (!is_converter_window(label) || !usable || !std::isfinite(position) || position < 0)
        return shell::fail(kInvalidPreviewFrame);
    auto ffmpeg = required_program("ffmpeg", kFfmpegNeededToPreview);
    if (!ffmpeg) return ffmpeg.take_error();
    if (auto space = preview_storage::check_space(); !space) return space.take_error();

    // From here on, an early return has made remove the poster.
    preview_storage::CreatedPreviews made;
    auto poster = made.create("png");
    if (!poster) return poster.take_error();
    auto run = ffmpeg_editor_command(ffmpeg.value(), poster_arguments(path, poster.value(), position),
                                     {"ffmpeg", {{path}, {}, {poster.value()}, {}}});
    if (!run) return run.take_error();
    if (!run.value().status.success() || !preview_storage::has_content(poster.value()))
        return shell::fail(preview_storage::failure(lossy_utf8(run.value().stderr_bytes)));
    // Without this the returned path would name a file that is already gone.
    made.keep();
    return poster.value();
}

}  // namespace compression_editor
