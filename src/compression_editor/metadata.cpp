/*
 * Builds one JSON record per chosen file, running FFmpeg on files flagged temporal and ImageMagick
 * on the rest. quick_editor_metadata checks the request, then walks the files in order and hands
 * each to temporal_steps or image_steps, which fill in the record they are given. Two things are
 * shared across the walk: Tools, so a program found for one file serves the next, and the
 * CreatedPreviews batch, which holds the posters and movies made so far. The batch may be kept
 * only after the last file succeeded, since an early return has it remove them.
 */
#include "compression_editor/metadata.h"

#include <cmath>

#include "compression_editor/editor.h"
#include "compression_editor/gif_movie.h"
#include "compression_editor/poster.h"
#include "compression_editor/source_headers.h"
#include "conversion_jobs/fd.h"
#include "media_probe/diagnostic.h"
#include "media_probe/text.h"
#include "preview_storage/preview_storage.h"

namespace compression_editor {
namespace {

// JSON has no notation for infinity or NaN, so such a value is sent as null.
shell::Json number_or_null(double value) { return std::isfinite(value) ? shell::Json(value) : shell::Json(nullptr); }

// The main window may name what it was handed and the previews it was given.
bool main_may_name(const std::string& path) { return is_selected_file(path) || is_owned_preview(path); }

struct Tools {
    ToolSlot ffmpeg, magick;  // detected at most once per call
};

shell::Status temporal_steps(const std::string& file, bool video, const std::string& mode, Tools& tools,
                             preview_storage::CreatedPreviews& created, shell::Json& record) {
    auto program = editor_tool(tools.ffmpeg, "ffmpeg");
    if (!program) return program.take_error();
    // The same input options serve the probe and the poster run, so both open the file alike.
    const std::vector<std::string> header = source_header_arguments(file);
    auto opened = ffmpeg_editor_command(program.value(), header, {"ffmpeg", {{file}, {}, {}, {}}});
    if (!opened) return opened.take_error();
    // Opening without an output ends in an error status after FFmpeg
    // described the input; the description is all that is wanted.
    const auto probe = media_probe::media_streams_from_ffmpeg_diagnostic(
        conversion_jobs::lossy_utf8(opened.value().stderr_bytes), false);
    // An unknown duration becomes 0, which crop mode accepts and the trim check below refuses.
    const double duration = probe.duration_seconds.value_or(0.0);
    record["duration"] = number_or_null(duration);
    // A file without a video stream gets none of these three fields here. Of several video streams
    // only the first counts, and an unstated frame rate is taken as 30.
    if (!probe.video_stream_details.empty()) {
        const auto& stream = probe.video_stream_details.front();
        record["width"] = stream.width.value_or(0);
        record["height"] = stream.height.value_or(0);
        record["frameRate"] = number_or_null(stream.frame_rate.value_or(30.0));
    }
    if (video) {
        if (auto space = preview_storage::check_space(); !space) return space.take_error();
        auto poster = created.create("png");
        if (!poster) return poster.take_error();
        std::vector<std::string> args = header;
        // -frames:v 1 stops after one picture, and -update 1 writes it to exactly this name rather
        // than to a numbered series. -y is needed because the poster file already exists.
        for (const char* arg : {"-frames:v", "1", "-update", "1", "-y"}) args.emplace_back(arg);
        args.push_back(poster.value());
        auto made = ffmpeg_editor_command(program.value(), args, {"ffmpeg", {{file}, {}, {poster.value()}, {}}});
        if (!made) return made.take_error();
        // A file the page took for a video may have no picture to show. The
        // poster file exists before FFmpeg runs, so one it left empty is no
        // poster either.
        if (!made.value().status.success() || !preview_storage::has_content(poster.value())) {
            // The record then has no poster key, but the file still counts as inspected.
            preview_storage::remove_preview(poster.value());
        } else {
            // The arguments added above do no scaling, so the poster's size replaces the one the
            // stream stated. If it can't be read, the stream's numbers stay.
            if (auto size = picture_size(poster.value())) {
                record["width"] = size.value().width;
                record["height"] = size.value().height;
            }
            record["poster"] = poster.value();
        }
    }
    // The negated comparison refuses NaN along with zero and negative values.
    if (mode == "trim" && !(duration > 0)) return shell::fail("Couldn't read the duration of " + file);
    if (media_probe::lower_extension(file) == "gif") {
        auto movie = gif_playback_proxy(program.value(), file);
        if (!movie) return movie.take_error();
        // gif_playback_proxy makes its file outside this batch. Adding it here has the movie
        // removed too if a later file fails.
        created.add(movie.value());
        record["playbackPath"] = movie.value();
    }
    return shell::ok();
}

shell::Status image_steps(const std::string& file, Tools& tools, preview_storage::CreatedPreviews& created, shell::Json& record) {
    if (auto space = preview_storage::check_space(); !space) return space.take_error();
    auto poster = created.create("png");
    if (!poster) return poster.take_error();
    auto original = image_preview_metadata(file, poster.value(), tools.magick);
    if (!original) {
        preview_storage::remove_preview(poster.value());
        return original.take_error();
    }
    // Unlike a video's poster, an image's poster is required: if its size can't be read, the whole
    // call fails.
    auto size = picture_size(poster.value());
    if (!size) return size.take_error();
    // The poster may be smaller than the image, so both sizes are reported. A 4000 by 3000 image
    // gives width 4000 and height 3000, with posterWidth 1600 and posterHeight 1200.
    record["posterWidth"] = size.value().width;
    record["posterHeight"] = size.value().height;
    record["width"] = original.value().width;
    record["height"] = original.value().height;
    record["poster"] = poster.value();
    return shell::ok();
}

// Accepts only a value stored as an unsigned integer above 0; a missing key, a null or a fraction
// fails. A number stored as signed is refused even when positive, so the size fields need unsigned
// sources.
bool positive_whole(const shell::Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_number_unsigned() && it->get<std::uint64_t>() > 0;
}

}  // namespace

shell::Status check_metadata_request(const std::string& label, const MetadataRequest& request) {
    if (label == "main") {
        for (const auto& file : request.files)
            if (!main_may_name(file)) return shell::fail("The preview selection is no longer available");
    } else if (!validate_selection(label, request.files)) {
        return shell::fail(kSelectionGone);
    }
    // quick_editor_metadata indexes all three lists with one counter, so unequal lengths could
    // read past the end of a shorter one. Three files with two temporal flags are refused here.
    if (request.temporal.size() != request.files.size() || request.video.size() != request.files.size() ||
        (request.mode != "crop" && request.mode != "trim"))
        return shell::fail("Invalid editor selection");
    return shell::ok();
}

shell::Result<shell::Json> quick_editor_metadata(const std::string& label, const MetadataRequest& request) {
    if (auto checked = check_metadata_request(label, request); !checked) return checked.take_error();
    Tools tools;
    preview_storage::CreatedPreviews created;
    shell::Json records = shell::Json::array();
    for (size_t i = 0; i < request.files.size(); ++i) {
        const std::string& file = request.files[i];
        shell::Json record = shell::Json::object();
        record["temporal"] = static_cast<bool>(request.temporal[i]);
        record["video"] = static_cast<bool>(request.video[i]);
        // The temporal flag alone chooses the route; image_steps never sees the video flag.
        auto inspected = request.temporal[i] ? temporal_steps(file, request.video[i], request.mode, tools, created, record)
                                             : image_steps(file, tools, created, record);
        if (!inspected) return inspected.take_error();
        // This check waits until the steps are done because a video's size may come from its
        // poster. In trim mode a record may go without a size.
        if (request.mode == "crop" && !(positive_whole(record, "width") && positive_whole(record, "height")))
            return shell::fail("Couldn't read the dimensions of " + file);
        records.push_back(std::move(record));
    }
    // Reached only when every record is complete. Without this call the batch would delete the
    // very files the records name.
    created.keep();
    return records;
}

}  // namespace compression_editor
