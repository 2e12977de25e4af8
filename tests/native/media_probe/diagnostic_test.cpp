// The FFmpeg diagnostic parser: whole error outputs of the real FFmpeg 5.1,
// then one table per piece of the grammar with its failing rows.
#include "media_probe/diagnostic.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ffmpeg51_fixtures.h"

using namespace media_probe;
using shell::OrderedJson;

namespace {

// The parse of one diagnostic in the page's form, so a row states every key
// and the key order at once.
void expect_probe(const char* text, bool decode_succeeded, const char* expected) {
    OrderedJson got = to_json(media_streams_from_ffmpeg_diagnostic(text, decode_succeeded));
    OrderedJson want = OrderedJson::parse(expected);
    // Both records are printed whole, since the comparison does not say which key differs.
    EXPECT_EQ(got, want) << "got:  " << got.dump() << "\nwant: " << want.dump();
}

// The one stream that a single stream line yields inside an input section.
MediaStreamProbe parse_line(const std::string& line) {
    // Stream lines count only after an "Input #" line, so the bare line needs this frame. Passing
    // false also keeps the decode rule for VP8 and VP9 pixel formats out of these tests.
    return media_streams_from_ffmpeg_diagnostic("Input #0, x, from 'in':\n  " + line + "\n", false);
}

// Gives nothing unless exactly one audio stream was found, so a caller's ASSERT_TRUE covers a
// rejected line as well as one that was counted twice.
std::optional<AudioStreamDetails> audio_line(const std::string& line) {
    auto probe = parse_line(line);
    if (probe.audio_stream_details.size() != 1) return std::nullopt;
    return probe.audio_stream_details[0];
}

}  // namespace

// The declared and the decoded duration are kept apart, as in 1.0 against 1.002667 for the first
// file. A count that was never read is null, while one read as zero stays 0: the WAV files have
// null video frames and the silent WebM has 0 audio bytes.
TEST(MediaDiagnostic, RealFfmpegOutputs) {
    expect_probe(ffmpeg51::kMp4H264Aac, true, R"({
        "audioStreams": 1, "videoStreams": 1, "audioCodecs": ["aac"], "videoCodecs": ["h264"],
        "audioStreamDetails": [{"streamIndex": "0:1", "codec": "aac", "sampleRate": 48000, "channels": 2,
            "channelLayout": "stereo", "sampleFormat": "fltp", "bitsPerRawSample": null}],
        "videoStreamDetails": [{"streamIndex": "0:0", "codec": "h264", "pixelFormat": "yuv420p", "width": 320,
            "height": 240, "frameRate": 25, "sampleAspectRatio": "1:1", "displayAspectRatio": "4:3",
            "aspectMetadataState": "explicit"}],
        "durationSeconds": 1.0, "decodedDurationSeconds": 1.002667, "decodedVideoFrames": 25,
        "decodedAudioBytes": 188000, "decodeSucceeded": true})");
    // The layout name alone supplies the channel count: "5.1" stands for 6 channels. There is no
    // bit note beside s16, so bitsPerRawSample stays null.
    expect_probe(ffmpeg51::kWavSurround51, true, R"({
        "audioStreams": 1, "videoStreams": 0, "audioCodecs": ["pcm_s16le"], "videoCodecs": [],
        "audioStreamDetails": [{"streamIndex": "0:0", "codec": "pcm_s16le", "sampleRate": 48000, "channels": 6,
            "channelLayout": "5.1", "sampleFormat": "s16", "bitsPerRawSample": null}],
        "videoStreamDetails": [],
        "durationSeconds": 1.0, "decodedDurationSeconds": 1.0, "decodedVideoFrames": null,
        "decodedAudioBytes": 562000, "decodeSucceeded": true})");
    // Samples of 24 bits are decoded into 32-bit ones, so the sample format says s32. The real
    // depth survives only in bitsPerRawSample.
    expect_probe(ffmpeg51::kWavPcm24, true, R"({
        "audioStreams": 1, "videoStreams": 0, "audioCodecs": ["pcm_s24le"], "videoCodecs": [],
        "audioStreamDetails": [{"streamIndex": "0:0", "codec": "pcm_s24le", "sampleRate": 44100, "channels": 2,
            "channelLayout": "stereo", "sampleFormat": "s32", "bitsPerRawSample": 24}],
        "videoStreamDetails": [],
        "durationSeconds": 1.0, "decodedDurationSeconds": 1.0, "decodedVideoFrames": null,
        "decodedAudioBytes": 172000, "decodeSucceeded": true})");
    // The input banner's SAR/DAR without brackets, and the tbn-only output line.
    expect_probe(ffmpeg51::kWebmVp9, true, R"({
        "audioStreams": 0, "videoStreams": 1, "audioCodecs": [], "videoCodecs": ["vp9"],
        "audioStreamDetails": [],
        "videoStreamDetails": [{"streamIndex": "0:0", "codec": "vp9", "pixelFormat": "yuv420p", "width": 64,
            "height": 48, "frameRate": 10, "sampleAspectRatio": "1:1", "displayAspectRatio": "4:3",
            "aspectMetadataState": "explicit"}],
        "durationSeconds": 1.0, "decodedDurationSeconds": 1.0, "decodedVideoFrames": 10,
        "decodedAudioBytes": 0, "decodeSucceeded": true})");
    // The "[0x100]" stream ids of a transport stream, audio after video.
    expect_probe(ffmpeg51::kTsMpeg2Mp2, true, R"({
        "audioStreams": 1, "videoStreams": 1, "audioCodecs": ["mp2"], "videoCodecs": ["mpeg2video"],
        "audioStreamDetails": [{"streamIndex": "0:1", "codec": "mp2", "sampleRate": 44100, "channels": 1,
            "channelLayout": "mono", "sampleFormat": "fltp", "bitsPerRawSample": null}],
        "videoStreamDetails": [{"streamIndex": "0:0", "codec": "mpeg2video", "pixelFormat": "yuv420p", "width": 64,
            "height": 48, "frameRate": 10, "sampleAspectRatio": "1:1", "displayAspectRatio": "4:3",
            "aspectMetadataState": "explicit"}],
        "durationSeconds": 2.01, "decodedDurationSeconds": 2.011429, "decodedVideoFrames": 20,
        "decodedAudioBytes": 173000, "decodeSucceeded": true})");
    // Subtitles are no stream of the probe; the declared duration still reads.
    expect_probe(ffmpeg51::kMkvSubtitleOnly, false, R"({
        "audioStreams": 0, "videoStreams": 0, "audioCodecs": [], "videoCodecs": [],
        "audioStreamDetails": [], "videoStreamDetails": [],
        "durationSeconds": 1.0, "decodedDurationSeconds": null, "decodedVideoFrames": null,
        "decodedAudioBytes": null, "decodeSucceeded": false})");
}

// Both fixtures are parsed as finished decodes, which shows that the decode flag by itself changes
// nothing: where banner and output agree, the banner's format stands.
TEST(MediaDiagnostic, Vp9AlphaComesFromTheDecodedOutputOnlyAfterADecode) {
    // With the libvpx decoder FFmpeg 5.1 already names yuva420p in the banner.
    auto libvpx = media_streams_from_ffmpeg_diagnostic(ffmpeg51::kWebmVp9AlphaLibvpxDecoder, true);
    // The size is asserted, not just expected, because the next line indexes the first element.
    ASSERT_EQ(libvpx.video_stream_details.size(), 1u);
    EXPECT_EQ(libvpx.video_stream_details[0].pixel_format, "yuva420p");
    EXPECT_EQ(libvpx.decoded_video_frames, 25u);
    // The built-in decoder drops the side alpha: yuv420p in and out.
    auto builtin = media_streams_from_ffmpeg_diagnostic(ffmpeg51::kWebmVp9AlphaBuiltinDecoder, true);
    ASSERT_EQ(builtin.video_stream_details.size(), 1u);
    EXPECT_EQ(builtin.video_stream_details[0].pixel_format, "yuv420p");

    // A banner that says yuv420p while the output says yuva420p: only a
    // finished decode of a VP8/VP9 stream takes the output's word, paired by
    // position (the second output line belongs to the second input stream).
    auto text = [](const char* codec) {
        // Both output lines say yuva420p, also the one paired with h264, so a parser that trusted
        // the output for any codec would change the first stream. The output names its codec
        // wrapped_avframe, which means the VP8/VP9 check has to look at the input line.
        return std::string("Input #0, matroska,webm, from 'a.webm':\n"
                           "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 64x64, 25 fps\n"
                           "  Stream #0:1: Video: ") +
               codec +
               ", yuv420p(tv, progressive), 64x64, 25 fps\n"
               "Stream mapping:\n"
               "Output #0, null, to 'pipe:':\n"
               "  Stream #0:0: Video: wrapped_avframe, yuva420p, 64x64, 25 fps\n"
               "  Stream #0:1: Video: wrapped_avframe, yuva420p(tv, progressive), 64x64, 25 fps\n";
    };
    // The codec is matched exactly: "VP9" in capitals keeps yuv420p, as av1 does. A vp9 row with
    // an unfinished decode keeps it as well, although its output line reads the same.
    struct Row {
        const char* codec;
        bool decoded;
        const char* second;
    } rows[] = {{"vp9", true, "yuva420p"}, {"vp8", true, "yuva420p"}, {"vp9", false, "yuv420p"},
                {"av1", true, "yuv420p"},  {"VP9", true, "yuv420p"}};
    for (const auto& row : rows) {
        auto probe = media_streams_from_ffmpeg_diagnostic(text(row.codec), row.decoded);
        // Four video lines give two streams: output lines may correct an input stream but never
        // add one.
        ASSERT_EQ(probe.video_stream_details.size(), 2u) << row.codec;
        EXPECT_EQ(probe.video_stream_details[0].pixel_format, "yuv420p") << "h264 is never changed";
        EXPECT_EQ(probe.video_stream_details[1].pixel_format, row.second) << row.codec << " " << row.decoded;
    }
}

// An "Input #" line opens a section; "Stream mapping:", "Press [q]" and "Output #" close it until
// the next input. Without the closing lines the aac and mp3 entries would be counted, and the
// output's video would appear as a second video stream.
TEST(MediaDiagnostic, OnlyStreamLinesInsideInputSectionsCount) {
    const char* text =
        "  Stream #0:0: Video: h264, yuv420p, 16x16, 5 fps\n"  // before any input
        "Input #0, mov, from 'a.mp4':\n"
        "  Stream #0:0: Video: h264, yuv420p, 32x32, 5 fps\n"
        "  Stream #0:1: Subtitle: mov_text\n"
        "  Stream #0:2: Data: none\n"
        "Stream mapping:\n"
        "  Stream #0:3: Audio: aac, 48000 Hz, stereo\n"  // the mapping block
        "Input #1, wav, from 'b.wav':\n"
        "\t  Stream #1:0: Audio: pcm_s16le, 8000 Hz, mono, s16\r\n"  // any leading white space, CRLF
        "Press [q] to stop, [?] for help\n"
        "  Stream #1:1: Audio: mp3, 44100 Hz, stereo\n"
        "Input #2, wav, from 'c.wav':\n"
        "  Stream #2:0: Audio: flac, 96000 Hz, mono, s32 (24 bit)\n"
        "Output #0, null, to 'pipe:':\n"
        "  Stream #0:0: Video: wrapped_avframe, yuv420p, 64x64, 25 fps\n";
    auto probe = media_streams_from_ffmpeg_diagnostic(text, true);
    EXPECT_EQ(probe.video_codecs, (std::vector<std::string>{"h264"}));
    ASSERT_EQ(probe.video_stream_details.size(), 1u);
    // The three h264 and output video lines have widths 16, 32 and 64, so 32 tells which one was
    // taken.
    EXPECT_EQ(probe.video_stream_details[0].width, 32u);
    EXPECT_EQ(probe.audio_codecs, (std::vector<std::string>{"pcm_s16le", "flac"}));
    ASSERT_EQ(probe.audio_stream_details.size(), 2u);
    // The index is the text printed in the line. It is not renumbered, so the first audio stream
    // found here is still "1:0".
    EXPECT_EQ(probe.audio_stream_details[0].stream_index, "1:0");
    // This is the last piece of a line that ends in CRLF. If the carriage return stayed on it,
    // "s16" would not be recognised.
    EXPECT_EQ(probe.audio_stream_details[0].sample_format, "s16");
    EXPECT_EQ(probe.audio_stream_details[1].bits_per_raw_sample, 24u);
}

// Each field is looked for among the comma-separated pieces, and a piece that cannot be read is
// passed over in favour of a later one. That is how "0 Hz, -5 Hz, 22050 Hz" gives 22050.
TEST(MediaDiagnostic, AudioStreamLines) {
    // Rates are rounded to whole hertz: 44.1 kHz gives 44100 and 8000.5 Hz gives 8001. The channel
    // count has 16 bits, so 65536 is refused and the following 7.1(wide) supplies 8. The layout
    // keeps its printed text, case and note included. After "channels" only a parenthesised note
    // may follow, so "2 channels mixed" gives neither count nor layout. An unlisted name such as
    // 6.0 gives nothing.
    struct Row {
        const char* name;
        const char* line;
        const char* index;
        const char* codec;
        std::optional<std::uint32_t> rate;
        std::optional<std::uint16_t> channels;
        std::optional<std::string> layout, format;
        std::optional<std::uint32_t> bits;
    } rows[] = {
        {"aac_stereo", "Stream #0:1(eng): Audio: aac (LC), 48000 Hz, stereo, fltp, 128 kb/s", "0:1", "aac", 48000, 2,
         "stereo", "fltp", {}},
        {"pcm24_counted_layout",
         "Stream #0:0: Audio: pcm_s24le ([1][0][0][0] / 0x0001), 44100 Hz, 2 channels, s32 (24 bit), 2116 kb/s", "0:0",
         "pcm_s24le", 44100, 2, "2 channels", "s32", 24},
        {"khz_rounded", "Stream #0:0: Audio: mp3, 44.1 kHz, mono", "0:0", "mp3", 44100, 1, "mono", {}, {}},
        {"zero_and_negative_rates_skipped", "Stream #0:0: Audio: opus, 0 Hz, -5 Hz, 22050 Hz, 5.1(side), flt", "0:0",
         "opus", 22050, 6, "5.1(side)", "flt", {}},
        {"half_hz_rounds_away_from_zero", "Stream #0:0: Audio: x, 8000.5 Hz", "0:0", "x", 8001, {}, {}, {}, {}},
        {"rate_at_u32_limit", "Stream #0:0: Audio: x, 4294967295 Hz", "0:0", "x", 4294967295u, {}, {}, {}, {}},
        {"rate_above_u32_skipped", "Stream #0:0: Audio: x, 4294967296 Hz, 8 kHz", "0:0", "x", 8000, {}, {}, {}, {}},
        {"rate_words_are_case_sensitive", "Stream #0:0: Audio: x, 8000 hz, 8000 KHZ", "0:0", "x", {}, {}, {}, {}, {}},
        {"zero_channels_skipped", "Stream #0:0: Audio: x, 0 channels, quad(side)", "0:0", "x", {}, 4, "quad(side)", {}, {}},
        {"one_channel_singular", "Stream #0:0: Audio: x, 1 channel", "0:0", "x", {}, 1, "1 channel", {}, {}},
        {"channels_with_a_note", "Stream #0:0: Audio: x, 3 Channels (FL+FR+LFE)", "0:0", "x", {}, 3,
         "3 Channels (FL+FR+LFE)", {}, {}},
        {"plus_sign_count", "Stream #0:0: Audio: x, +4 channels", "0:0", "x", {}, 4, "+4 channels", {}, {}},
        {"count_overflow_rejected", "Stream #0:0: Audio: x, 65536 channels, 7.1(wide)", "0:0", "x", {}, 8, "7.1(wide)",
         {}, {}},
        {"count_word_after_marker_rejected", "Stream #0:0: Audio: x, 2 channels mixed", "0:0", "x", {}, {}, {}, {}, {}},
        {"space_before_paren_is_no_layout", "Stream #0:0: Audio: x, 5.1 (side), 6.0, 7.0, downmix", "0:0", "x", {}, {},
         {}, {}, {}},
        {"layout_case_insensitive", "Stream #0:0: Audio: x, Stereo, HEXAGONAL", "0:0", "x", {}, 2, "Stereo", {}, {}},
        {"sample_format_leading_word", "Stream #0:0: Audio: x, fltpx, s16p (planar)", "0:0", "x", {}, {}, {}, "s16p", {}},
        {"bits_zero_allowed", "Stream #0:0: Audio: x, (0 bit)", "0:0", "x", {}, {}, {}, {}, 0},
        {"bits_first_readable_part", "Stream #0:0: Audio: x, s32 (twenty bit), (+20 bit)", "0:0", "x", {}, {}, {}, "s32",
         20},
        {"codec_before_comma", "Stream #0:0: Audio: ac3, 48000 Hz", "0:0", "ac3", 48000, {}, {}, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto audio = audio_line(row.line);
        // The fields below are read through this optional, so a rejected line has to end the test
        // here.
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->stream_index, row.index);
        EXPECT_EQ(audio->codec, row.codec);
        // An empty value in a row means that the field must be absent; it does not mean "not
        // checked".
        EXPECT_EQ(audio->sample_rate, row.rate);
        EXPECT_EQ(audio->channels, row.channels);
        EXPECT_EQ(audio->channel_layout, row.layout);
        EXPECT_EQ(audio->sample_format, row.format);
        // Zero is a valid value here, unlike for rate and channels, where zero is skipped.
        // "(twenty bit)" is no number, so the later "(+20 bit)" is the one that counts.
        EXPECT_EQ(audio->bits_per_raw_sample, row.bits);
    }
}

// The first two lines fail on the index, which needs digits around the colon. The other three fail
// on the codec: it is empty, holds a slash, or begins with a parenthesis.
TEST(MediaDiagnostic, AudioLineWithoutIndexOrCodecIsNoStream) {
    // Such a line falls through to the video rule, which finds no ": Video:".
    for (const char* line : {"Stream #: Audio: aac, 48000 Hz", "Stream #0:a: Audio: aac", "Stream #0:0: Audio: ",
                             "Stream #0:0: Audio: a/c, stereo", "Stream #0:0: Audio: (LC) aac"}) {
        auto probe = parse_line(line);
        EXPECT_TRUE(probe.audio_stream_details.empty()) << line;
        EXPECT_TRUE(probe.video_stream_details.empty()) << line;
    }
    // A broken audio part before a real video marker: the video rule takes it.
    auto probe = parse_line("Stream #0:0(: Audio: x): Video: h264, yuv420p, 8x8");
    // The text after ": Audio:" begins with "x):", which is no codec name, so the audio rule gives
    // up. The index still reads as 0:0, because it is cut at the opening parenthesis.
    EXPECT_TRUE(probe.audio_stream_details.empty());
    ASSERT_EQ(probe.video_stream_details.size(), 1u);
    EXPECT_EQ(probe.video_stream_details[0].codec, "h264");
}

// A SAR and DAR pair is explicit only if SAR comes first, both ratios are positive, and width x
// SAR / height agrees with DAR when the size is known. For the anamorphic row that is 1440 x 4
// against 1080 x 3, or 5760:3240, which is 16:9. If there are markers but no valid pair, the state
// is Invalid.
TEST(MediaDiagnostic, VideoStreamLines) {
    using S = AspectMetadataState;
    // With several pairs the values must match, not the text: 1:1 with 4:3 equals 2:2 with 8:6,
    // and the last text is kept. In "two_pairs_disagree" the second pair fits the size on its own,
    // as 64 x 2 / 48 is 8:3, but it contradicts the first. A size needs a non-zero width, so
    // neither 0x240 nor the tag 0x31637661 is taken for one.
    struct Row {
        const char* name;
        const char* rest;  // after "Stream #0:0: Video: "
        std::optional<std::string> pixel;
        std::optional<std::uint32_t> width, height;
        std::optional<double> fps;
        S state;
        std::optional<std::string> sar, dar;
    } rows[] = {
        {"h264_full", "h264 (High), yuv420p(tv, bt709, progressive), 1920x1080 [SAR 1:1 DAR 16:9], 25 fps, 25 tbr",
         "yuv420p", 1920, 1080, 25, S::Explicit, "1:1", "16:9"},
        {"dar_disagrees_with_size", "h264, yuv420p, 1920x1080 [SAR 1:1 DAR 4:3], 25 fps", "yuv420p", 1920, 1080, 25,
         S::Invalid, {}, {}},
        {"sar_zero", "h264, yuv420p, 1920x1080 [SAR 0:1 DAR 16:9]", "yuv420p", 1920, 1080, {}, S::Invalid, {}, {}},
        {"sar_without_dar", "h264, yuv420p, 1920x1080 [SAR 1:1]", "yuv420p", 1920, 1080, {}, S::Invalid, {}, {}},
        {"dar_before_sar", "h264, yuv420p, 1920x1080 [DAR 16:9 SAR 1:1]", "yuv420p", 1920, 1080, {}, S::Invalid, {}, {}},
        {"anamorphic", "mpeg2video, yuv420p, 1440x1080 [SAR 4:3 DAR 16:9], 29.97 fps", "yuv420p", 1440, 1080, 29.97,
         S::Explicit, "4:3", "16:9"},
        // 1999 x 9 against 1125 x 16: off by exactly one part in 2,000, still
        // agreeing; one pixel narrower is off by two.
        {"dar_off_by_one_part_in_2000", "x, yuv420p, 1999x1125 [SAR 1:1 DAR 16:9]", "yuv420p", 1999, 1125, {},
         S::Explicit, "1:1", "16:9"},
        {"dar_off_by_two_parts_in_2000", "x, yuv420p, 1998x1125 [SAR 1:1 DAR 16:9]", "yuv420p", 1998, 1125, {},
         S::Invalid, {}, {}},
        {"dar_within_one_part_in_4000", "x, yuv420p, 4001x2250 [SAR 1:1 DAR 16:9]", "yuv420p", 4001, 2250, {},
         S::Explicit, "1:1", "16:9"},
        // 1024/768 x 1000/999 is off by 1 part in 1,000.
        {"dar_beyond_tolerance", "x, yuv420p, 1024x768 [SAR 1000:999 DAR 4:3]", "yuv420p", 1024, 768, {}, S::Invalid, {},
         {}},
        {"two_consistent_pairs_take_the_last", "x, yuv420p, 64x48 [SAR 1:1 DAR 4:3], SAR 2:2 DAR 8:6", "yuv420p", 64, 48,
         {}, S::Explicit, "2:2", "8:6"},
        {"two_pairs_disagree", "x, yuv420p, 64x48 [SAR 1:1 DAR 4:3], SAR 2:1 DAR 8:3", "yuv420p", 64, 48, {}, S::Invalid,
         {}, {}},
        {"size_unknown_still_explicit", "x, yuv420p, [SAR 1:1 DAR 16:9]", "yuv420p", {}, {}, {}, S::Explicit, "1:1",
         "16:9"},
        {"ratio_with_two_colons", "x, yuv420p, 8x8 [SAR 1:1:1 DAR 1:1]", "yuv420p", 8, 8, {}, S::Invalid, {}, {}},
        {"ratio_with_sign", "x, yuv420p, 8x8 [SAR +1:1 DAR 1:1]", "yuv420p", 8, 8, {}, S::Invalid, {}, {}},
        {"no_aspect_markers", "rawvideo, rgb24, 8x8, 5 tbr", "rgb24", 8, 8, 5, S::Absent, {}, {}},
        {"hex_tag_is_no_size", "h264 (avc1 / 0x31637661), yuv420p, 320x240", "yuv420p", 320, 240, {}, S::Absent, {}, {}},
        {"zero_width_is_no_size", "x, yuv420p, 0x240", "yuv420p", {}, {}, {}, S::Absent, {}, {}},
        {"pixel_none_absent", "x, none, 8x8", {}, 8, 8, {}, S::Absent, {}, {}},
        {"no_comma_no_pixel", "h264 (High)", {}, {}, {}, {}, S::Absent, {}, {}},
        {"pixel_with_odd_character", "x, yuv-420p, 8x8", {}, 8, 8, {}, S::Absent, {}, {}},
        {"fps_zero_does_not_fall_back", "x, yuv420p, 8x8, 0 fps, 25 tbr", "yuv420p", 8, 8, {}, S::Absent, {}, {}},
        {"no_fps_uses_tbr", "x, yuv420p, 8x8, 59.94 tbr", "yuv420p", 8, 8, 59.94, S::Absent, {}, {}},
        {"fps_negative_falls_back_to_tbr", "x, yuv420p, 8x8, -1 fps, 12 tbr", "yuv420p", 8, 8, 12, S::Absent, {}, {}},
        {"fps_thousands", "x, yuv420p, 8x8, 1k fps, 1k tbr", "yuv420p", 8, 8, {}, S::Absent, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // This calls the line parser directly, so the text needs no input section and starts right
        // at "Stream".
        auto video = parse_video_stream(std::string("Stream #0:0: Video: ") + row.rest);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->stream_index, "0:0");
        // The format is the piece after the first comma, cut at its parenthesis. "none" and a name
        // with an odd character such as "yuv-420p" leave it absent, while the size is still read.
        EXPECT_EQ(video->pixel_format, row.pixel);
        EXPECT_EQ(video->width, row.width);
        EXPECT_EQ(video->height, row.height);
        // A readable fps value decides even when it is zero: "0 fps, 25 tbr" leaves the rate
        // absent. The tbr value is used only if fps is missing or unreadable, as with "-1 fps, 12
        // tbr", which gives 12.
        EXPECT_EQ(video->frame_rate, row.fps);
        // Invalid and Absent both come without ratios, so the state is what tells bad markers from
        // no markers.
        EXPECT_EQ(video->aspect_metadata_state, row.state);
        EXPECT_EQ(video->sample_aspect_ratio, row.sar);
        EXPECT_EQ(video->display_aspect_ratio, row.dar);
    }
    // These four lines must give no stream at all: the wrong kind, an empty codec, an index that
    // is no number, and a marker that comes too early.
    EXPECT_FALSE(parse_video_stream("Stream #0:0: Audio: aac, 48000 Hz"));
    EXPECT_FALSE(parse_video_stream("Stream #0:0: Video: ,yuv420p"));
    EXPECT_FALSE(parse_video_stream("Stream #x: Video: h264, yuv420p"));
    EXPECT_FALSE(parse_video_stream("Short: Video: h264"));  // the marker sits before character 8
}

// The index is the text between the eight characters of "Stream #" and the marker, cut at the
// first bracket or parenthesis and then trimmed. The caller supplies the marker's position.
TEST(MediaDiagnostic, StreamIndexAndCodec) {
    const std::string line = "Stream #0:1[0x2](eng): Audio: aac";
    EXPECT_EQ(parse_stream_index(line, line.find(": Audio:")), "0:1");
    auto index = [](std::string_view video_line) {
        return parse_stream_index(video_line, video_line.find(": Video:"));
    };
    // Spaces around the index are trimmed, but one inside it is refused, as "0 1" shows further
    // down.
    EXPECT_EQ(index("Stream # 12:3 : Video:"), "12:3");
    EXPECT_EQ(index("Stream #0:0(und)[0x1]: Video:"), "0:0");
    // Position 7 lies inside the "Stream #" prefix, so there is no room for an index before it.
    EXPECT_FALSE(parse_stream_index("Stream #0:0: Video:", 7));
    // Cutting at the bracket leaves nothing here, and an empty index is refused.
    EXPECT_FALSE(index("Stream #[0x1]: Video:"));
    EXPECT_FALSE(index("Stream #0.1: Video:"));
    EXPECT_FALSE(index("Stream #0 1: Video:"));
    EXPECT_FALSE(parse_stream_index("Stream #", 20));  // beyond the line

    // The codec is the first word after leading white space, ending at white space or a comma. The
    // word must consist of plain ASCII letters, digits and a few signs such as ".", "+", "-" and
    // "_".
    EXPECT_EQ(parse_codec(" h264 (High)"), "h264");
    EXPECT_EQ(parse_codec("pcm_s16le ([1][0][0][0]"), "pcm_s16le");
    EXPECT_EQ(parse_codec("\tmpeg4,"), "mpeg4");
    EXPECT_EQ(parse_codec("h.263+-x_y"), "h.263+-x_y");
    EXPECT_FALSE(parse_codec(""));
    EXPECT_FALSE(parse_codec("   "));
    EXPECT_FALSE(parse_codec(",h264"));
    // The word is not cut at a parenthesis. Without the space before it, the whole of "h264(High)"
    // is the word and is refused.
    EXPECT_FALSE(parse_codec("h264(High)"));
    EXPECT_FALSE(parse_codec("h\xc3\xa9"));
}

// The two numbers are the position of the marker and its length, so reading starts at their sum.
// For "SAR " at 1 with length 4 that is character 5, the start of "1:1".
TEST(MediaDiagnostic, AspectRatioAfterMarker) {
    const std::string text = "[SAR 1:1 DAR 16:9]";
    auto sar = parse_stream_aspect_ratio_at(text, 1, 4);
    auto dar = parse_stream_aspect_ratio_at(text, text.find("DAR "), 4);
    ASSERT_TRUE(sar && dar);
    EXPECT_EQ(sar->text, "1:1");
    EXPECT_EQ(dar->text, "16:9");
    EXPECT_EQ(dar->numerator, 16u);
    EXPECT_EQ(dar->denominator, 9u);
    // Extra spaces before the ratio are skipped, and punctuation after it ends it without becoming
    // part of the text.
    EXPECT_EQ(parse_stream_aspect_ratio_at("SAR   4:3;],", 0, 4)->text, "4:3");
    // Both terms are 32-bit: this is the largest value that fits, and one more is refused in the
    // list below.
    EXPECT_EQ(parse_stream_aspect_ratio_at("SAR 4294967295:1", 0, 4)->numerator, 4294967295u);
    // The marker is present in each of these, so the ratio itself is at fault: missing, too large,
    // with a zero denominator, lacking one side, using the wrong separator, or not a number.
    for (const char* bad : {"SAR ", "SAR 4294967296:1", "SAR 1:0", "SAR :1", "SAR 1:", "SAR 1/1", "SAR a:1"})
        EXPECT_FALSE(parse_stream_aspect_ratio_at(bad, 0, 4)) << bad;
    // Position 2 plus length 4 lies beyond the three characters of the text. The function must
    // notice that before it reads.
    EXPECT_FALSE(parse_stream_aspect_ratio_at("SAR", 2, 4));
}

// The number is the word right before the first occurrence of the marker, so "h264, 29.97 fps"
// reads 29.97 and ignores what stands earlier.
TEST(MediaDiagnostic, NumberBeforeMarker) {
    EXPECT_EQ(parse_number_before_marker("h264, 29.97 fps, 30 tbr", " fps"), 29.97);
    EXPECT_EQ(parse_number_before_marker("a 1e1 fps", " fps"), 10.0);
    // Zero is returned as a number and not as a failure. The frame rate rule depends on this
    // difference to decide whether it falls back to tbr.
    EXPECT_EQ(parse_number_before_marker("0 fps", " fps"), 0.0);
    EXPECT_FALSE(parse_number_before_marker(" fps", " fps"));
    EXPECT_FALSE(parse_number_before_marker("25 tbr", " fps"));
    // Negative, infinite, not-a-number and hexadecimal words are refused here, so callers get a
    // finite value of zero or more, or nothing.
    EXPECT_FALSE(parse_number_before_marker("-2 fps", " fps"));
    EXPECT_FALSE(parse_number_before_marker("inf fps", " fps"));
    EXPECT_FALSE(parse_number_before_marker("nan fps", " fps"));
    EXPECT_FALSE(parse_number_before_marker("0x10 fps", " fps"));
    // The first marker decides, even when an earlier token would have read.
    EXPECT_FALSE(parse_number_before_marker("x fps, 25 fps", " fps"));
}

// A timestamp has exactly three fields. Hours have no upper limit of a day, while minutes and
// seconds must stay below 60 and none may be negative.
TEST(MediaDiagnostic, FfmpegTimestamps) {
    // "+1:+2:3" is 3600 + 120 + 3, or 3723 seconds. Seconds may have a fraction or an exponent, so
    // "1e1" is 10, but "inf" is refused.
    struct Row {
        const char* text;
        std::optional<double> seconds;
    } rows[] = {
        {"00:01:02.50", 62.5},   {" 01:00:00 ", 3600.0},  {"100:59:59.999", 100 * 3600 + 59 * 60 + 59.999},
        {"+1:+2:3", 3723.0},     {"00:61:00.00", {}},     {"00:60:00", {}},        {"00:59:59.5", 3599.5},     {"01:02:03:04", {}},
        {"01:02", {}},           {"00:00:60", {}},        {"00:00:-1", {}},
        {"::", {}},              {"00::01", {}},          {"-1:00:00", {}},
        {"00:00:inf", {}},       {"00:00:1e1", 10.0},     {"N/A", {}},
    };
    for (const auto& row : rows) EXPECT_EQ(parse_ffmpeg_timestamp(row.text), row.seconds) << row.text;
}

// FFmpeg repeats its progress keys while it runs, so the last usable value is the final one. Empty
// values and N/A are passed over and do not erase an earlier number.
TEST(MediaDiagnostic, LastProgressValue) {
    // The values of "frame=" are 5, N/A, empty, 12 and N/A, in that order, so 12 is the result. A
    // lone carriage return ends a line as a newline does, and white space around a line or its
    // value is dropped.
    const char* text = "frame=5\nout_time=00:00:01.0\rframe=N/A\r\nframe=\n  frame=12  \nframe=N/A\nspeed=1x";
    EXPECT_EQ(last_progress_value(text, "frame="), "12");
    EXPECT_EQ(last_progress_value(text, "out_time="), "00:00:01.0");
    // The last line has no line end and must still be read.
    EXPECT_EQ(last_progress_value(text, "speed="), "1x");
    EXPECT_FALSE(last_progress_value(text, "bitrate="));
    // When N/A and empty values are all there is, the result is absent and not an empty string.
    EXPECT_FALSE(last_progress_value("frame=N/A\nframe=", "frame="));
    EXPECT_EQ(last_progress_value("frame=7", "frame="), "7");
    EXPECT_FALSE(last_progress_value("", "frame="));
}

// The decoded duration prefers out_time_us, in millionths of a second, over out_time: 2500000
// gives 2.5 although out_time says 9 seconds. A last value that does not read, such as -9, hands
// over to out_time.
TEST(MediaDiagnostic, ProgressAndTotals) {
    // kB and MB count in thousands, KiB and GiB in powers of 1024: 5168 KiB is 5168 x 1024 =
    // 5292032. A later total that cannot be read, or has an unknown unit such as TB, leaves the
    // earlier one standing. Exactly 2 to the 64th is held at the largest 64-bit value, whereas
    // 18446744074GB lies beyond it and is skipped, so 1000 remains.
    struct Row {
        const char* name;
        const char* text;
        std::optional<double> decoded;
        std::optional<std::uint64_t> frames, bytes;
        std::optional<double> duration;
    } rows[] = {
        {"out_time_us_wins", "out_time_us=2500000\nout_time=00:00:09.0\n", 2.5, {}, {}, {}},
        {"us_unreadable_uses_out_time", "out_time_us=-9\nout_time=00:00:09.5\n", 9.5, {}, {}, {}},
        {"us_na_uses_earlier_us", "out_time_us=1000\nout_time_us=N/A\n", 0.001, {}, {}, {}},
        {"frames_na_passed_over", "frame=40\nframe=N/A\n", {}, 40, {}, {}},
        {"frames_stats_line_unreadable", "frame=   25 fps=0.0 q=-0.0\n", {}, {}, {}, {}},
        {"frames_plus_sign", "frame=+3\n", {}, 3, {}, {}},
        {"kib_total", "video:0kB audio:5168KiB subtitle:0kB\n", {}, {}, 5292032, {}},
        {"units", "audio:1.5MB\n", {}, {}, 1500000, {}},
        {"gib_units_any_case", "audio:2gIb\n", {}, {}, 2147483648u, {}},
        {"bare_bytes", "audio:512\n", {}, {}, 512, {}},
        {"b_unit", "audio:7B\n", {}, {}, 7, {}},
        {"bytes_round_half_away", "audio:2.5B\n", {}, {}, 3, {}},
        {"later_unreadable_line_skipped", "audio:3kB\naudio: ?\naudio:x\naudio:1TB\naudio:1.2.3kB\n", {}, {}, 3000, {}},
        {"saturated_at_u64", "audio:18446744073709551616\n", {}, {}, std::numeric_limits<std::uint64_t>::max(), {}},
        {"beyond_two_to_the_64", "audio:1kB\naudio:18446744074GB\n", {}, {}, 1000, {}},
        {"duration_na_then_readable", "  Duration: N/A, bitrate: N/A\n  Duration: 00:01:00.00, start: 0\n", {}, {}, {},
         60.0},
        {"duration_to_end_of_line", "Duration: 00:00:03.25\n", {}, {}, {}, 3.25},
        {"duration_unreadable_skipped", "Duration: soon, x\nDuration: 00:00:01.00\n", {}, {}, {}, 1.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // None of these texts has an input section, so totals and durations must be read
        // independently of any stream.
        auto probe = media_streams_from_ffmpeg_diagnostic(row.text, true);
        EXPECT_EQ(probe.decoded_duration_seconds, row.decoded);
        // The whole value has to be a number. The statistics line "frame=   25 fps=0.0 q=-0.0"
        // therefore gives no count, while "+3" gives 3.
        EXPECT_EQ(probe.decoded_video_frames, row.frames);
        EXPECT_EQ(probe.decoded_audio_bytes, row.bytes);
        // The value ends at a comma or at the end of the line. "N/A" and "soon" are passed over,
        // so a later Duration line can still supply it.
        EXPECT_EQ(probe.duration_seconds, row.duration);
    }
}

// A limit at or above the text's length returns the whole text, and a limit of 0 returns nothing.
TEST(MediaDiagnostic, TailCountsCharactersNotBytes) {
    EXPECT_EQ(diagnostic_tail("abcdef", 3), "def");
    EXPECT_EQ(diagnostic_tail("abc", 3), "abc");
    EXPECT_EQ(diagnostic_tail("ab", 5), "ab");
    EXPECT_EQ(diagnostic_tail("abc", 0), "");
    EXPECT_EQ(diagnostic_tail("", 4), "");
    // "é", "€" and "😀" are two, three and four bytes.
    EXPECT_EQ(diagnostic_tail("x\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 3), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // One character here is the last four bytes. Counting bytes would cut the sequence apart and
    // leave invalid UTF-8.
    EXPECT_EQ(diagnostic_tail("x\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 1), "\xf0\x9f\x98\x80");
}

TEST(MediaDiagnostic, TrimmingUsesUnicodeWhiteSpace) {
    // A no-break space (U+00A0) and an ideographic space (U+3000) around pieces.
    auto audio = audio_line("Stream #0:0: Audio: aac,\xc2\xa0" "48000 Hz\xe3\x80\x80, stereo");
    ASSERT_TRUE(audio);
    // The piece is "48000 Hz" with a no-break space before it and an ideographic space after it.
    // With ASCII trimming alone, the number or its unit would not be recognised.
    EXPECT_EQ(audio->sample_rate, 48000u);
    // The leading bytes are an em space (U+2003). The test further down ends in a lone first byte
    // of a two-byte character, which is no white space and so makes the seconds unreadable.
    EXPECT_EQ(parse_ffmpeg_timestamp("\xe2\x80\x83" "00:00:02\xc2\xa0"), 2.0);
    // Invalid bytes are kept, never read past.
    EXPECT_FALSE(parse_ffmpeg_timestamp("00:00:02\xc2"));
}

// The first test compares whole records; this one names the keys in order, so that a moved key
// shows up by itself.
TEST(MediaDiagnostic, JsonKeepsTheRecordOrderAndNulls) {
    auto probe = media_streams_from_ffmpeg_diagnostic(ffmpeg51::kMp4H264Aac, true);
    OrderedJson json = to_json(probe);
    std::vector<std::string> keys, audio_keys, video_keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    for (const auto& [key, value] : json["audioStreamDetails"][0].items()) audio_keys.push_back(key);
    for (const auto& [key, value] : json["videoStreamDetails"][0].items()) video_keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"audioStreams", "videoStreams", "audioCodecs", "videoCodecs",
                                              "audioStreamDetails", "videoStreamDetails", "durationSeconds",
                                              "decodedDurationSeconds", "decodedVideoFrames", "decodedAudioBytes",
                                              "decodeSucceeded"}));
    EXPECT_EQ(audio_keys, (std::vector<std::string>{"streamIndex", "codec", "sampleRate", "channels", "channelLayout",
                                                    "sampleFormat", "bitsPerRawSample"}));
    EXPECT_EQ(video_keys, (std::vector<std::string>{"streamIndex", "codec", "pixelFormat", "width", "height",
                                                    "frameRate", "sampleAspectRatio", "displayAspectRatio",
                                                    "aspectMetadataState"}));
    // An unknown value is written as null and its key stays, which is why bitsPerRawSample is also
    // in the key list above.
    EXPECT_TRUE(json["audioStreamDetails"][0]["bitsPerRawSample"].is_null());
    // Through the channel's ordered answer the text keeps that order too.
    auto text = shell::ordered_answer_text(shell::ordered_answer(json));
    ASSERT_TRUE(text);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It checks the text that is sent, where a container that sorts its keys would put audioCodecs
    // first.
    EXPECT_EQ(text->rfind("{\"audioStreams\":1,\"videoStreams\":1,\"audioCodecs\":[\"aac\"]", 0), 0u) << *text;
}
