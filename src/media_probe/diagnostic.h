// Reading FFmpeg's human-readable error output: the input banners with their
// stream lines, the progress lines of "-progress pipe:2" and the final
// statistics, turned into one MediaStreamProbe. Nothing here fails: what
// cannot be read stays absent. Pure functions, safe from any thread; the
// editor reuses them on the text of runs that only open an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"

namespace media_probe {

enum class AspectMetadataState {
    Absent,    // neither "SAR " nor "DAR " on the stream line
    Explicit,  // well-formed pairs that agree with each other and the size
    Invalid,   // anything else
};

struct AudioStreamDetails {
    std::string stream_index;                    // digits and ":" only, such as "0:1"
    std::string codec;                           // [A-Za-z0-9+._-]+
    std::optional<std::uint32_t> sample_rate;    // > 0
    std::optional<std::uint16_t> channels;       // > 0; present exactly when channel_layout is
    std::optional<std::string> channel_layout;   // the piece as written: "stereo", "5.1(side)", "2 channels"
    std::optional<std::string> sample_format;    // one of the twelve names (u8 … dblp)
    std::optional<std::uint32_t> bits_per_raw_sample;  // from "(24 bit)"
};

struct VideoStreamDetails {
    std::string stream_index;                    // as for audio
    std::string codec;
    std::optional<std::string> pixel_format;     // [A-Za-z0-9_]+, never "none"
    std::optional<std::uint32_t> width, height;  // both or neither, both > 0
    std::optional<double> frame_rate;            // > 0
    std::optional<std::string> sample_aspect_ratio, display_aspect_ratio;  // only when Explicit
    AspectMetadataState aspect_metadata_state = AspectMetadataState::Absent;
};

struct MediaStreamProbe {
    std::vector<std::string> audio_codecs, video_codecs;  // one per stream, in order
    std::vector<AudioStreamDetails> audio_stream_details;
    std::vector<VideoStreamDetails> video_stream_details;
    std::optional<double> duration_seconds;          // the first readable "Duration:"
    std::optional<double> decoded_duration_seconds;  // last "out_time_us=", else "out_time="
    std::optional<std::uint64_t> decoded_video_frames;  // last "frame="
    std::optional<std::uint64_t> decoded_audio_bytes;   // last readable "audio:" total
    bool decode_succeeded = false;                   // the caller's flag, as given
};

struct ParsedAspectRatio {
    std::string text;            // as printed, such as "16:9"
    std::uint32_t numerator;     // > 0
    std::uint32_t denominator;   // > 0
};

// The whole diagnostic. With decode_succeeded set, a VP8/VP9 input whose
// decoded output is "yuva420p" reports that pixel format.
MediaStreamProbe media_streams_from_ffmpeg_diagnostic(std::string_view text, bool decode_succeeded);

// One "Stream #…: Video: …" line (leading white space already removed);
// nullopt when it is no video stream or its index or codec do not read.
std::optional<VideoStreamDetails> parse_video_stream(std::string_view line);
// The specifier between "Stream #" and the kind marker at `marker`.
std::optional<std::string> parse_stream_index(std::string_view line, std::size_t marker);
// The codec name that starts the text after the kind marker.
std::optional<std::string> parse_codec(std::string_view text);
// The "N:D" value after a "SAR "/"DAR " marker at `position`.
std::optional<ParsedAspectRatio> parse_stream_aspect_ratio_at(std::string_view text, std::size_t position,
                                                              std::size_t marker_length);
// The finite, non-negative number just before the first `marker`.
std::optional<double> parse_number_before_marker(std::string_view text, std::string_view marker);
// "H:MM:SS.frac" in seconds; exactly three fields, minutes and seconds below 60.
std::optional<double> parse_ffmpeg_timestamp(std::string_view text);
// The value of the last "key…" progress line whose value is not "N/A".
std::optional<std::string> last_progress_value(std::string_view text, std::string_view key);
// The last n characters (not bytes) of the text, or all of it.
std::string diagnostic_tail(std::string_view text, std::size_t n);

// "absent", "explicit" or "invalid".
const char* aspect_metadata_state_name(AspectMetadataState state);
// The page's form, keys in the record's order (audioStreams … decodeSucceeded).
shell::OrderedJson to_json(const MediaStreamProbe& probe);

}  // namespace media_probe
