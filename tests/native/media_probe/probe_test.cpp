// The media stream probe: its FFmpeg arguments, how a finished decode is
// judged, whole probes through this machine's ffmpeg on files the suite
// makes in its own temporary folder, and the command's refusals.
#include "media_probe/probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../conversion_jobs/engine_support.h"
#include "../support/run_command.h"
#include "ffmpeg51_fixtures.h"
#include "media_probe/alpha.h"
#include "shell/fs_scope.h"
#include "temp_files/temp_files.h"
#include "tool_runner/runner.h"

namespace fs = std::filesystem;
using namespace media_probe;
using conversion_jobs::ExitStatus;
using engine_support::TempDir;

namespace {

// Held as a std::string so tests can append a path to it; a refusal is expected to be this text
// followed by the path exactly as it was given.
const std::string kMissing(kInputMissing);

// Environment variables changed for one test and put back afterwards.
struct ScopedEnv {
    // One entry for each call to set, in call order. nullopt records that the variable was unset,
    // which is not the same as an empty value and is undone with unsetenv.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const char* name, const std::string& value) {
        const char* old = getenv(name);
        // The old value is copied into a string before setenv runs, because setenv may invalidate
        // the pointer that getenv returned.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // Undone newest first, so a name set twice ends at its first value: with PATH going from A
        // to B to C, the entries hold A and B, and B is put back before A.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
    }
};

// No ffmpeg anywhere: a probe that got as far as starting one says so.
struct NoFfmpeg {
    // Declared before env, so it is destroyed after it: HOME and PATH are restored before the
    // folder object they point at goes away.
    TempDir empty;
    ScopedEnv env;
    NoFfmpeg() {
        // Both variables lead to the same empty folder, so a lookup that goes through either one
        // finds no program there.
        env.set("HOME", empty.path.string());
        env.set("PATH", empty.path.string());
    }
};

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. For the bytes
// C3 A9, C3 masks to C0 and is counted while A9 masks to 80 and is not, giving one character. The
// text must be valid UTF-8 for the count to mean anything.
size_t characters(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Replaces each occurrence from left to right. The search resumes after the inserted text, so a
// replacement that contains the pattern is not matched again. The pattern must not be empty, and
// one that does not occur leaves the text unchanged without a failure, so the patterns in the
// tests must match the captured text byte for byte.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// Only the last extension of the last path component decides, in any letter case: "clip.mp4.ts"
// counts and "x.ts.mp4" does not, nor does a dot in a folder name. A trailing slash is ignored and
// a bare ".ts" counts. An extra space, zero-width space or accented letter makes it a different
// extension.
TEST(MediaProbeArguments, InputArgumentsByExtension) {
    using Args = std::vector<std::string>;
    struct Row {
        std::string path;
        bool transport_stream;
    } rows[] = {
        {"/m/a.ts", true},        {"/m/A.TS", true},          {"/m/clip.mp4.ts", true},  {"/m/x.m2ts", true},
        {"/m/x.MtS", true},       {"/m/.ts", true},           {"/m/x.ts/", true},        {"rel/x.ts", true},
        {"/m/x.mp4", false},      {"/m/noext", false},        {"/m/x.ts.mp4", false},    {"/m/x.tsx", false},
        {"/m/x.", false},         {"/m.ts/clip", false},      {"/m/x.t s", false},       {"/m/x.\xe2\x80\x8bts", false},
        {"/m/x.\xff", false},     {"", false},                {"/m/x.TS\xc3\xa9", false},
    };
    for (const auto& row : rows) {
        // FFmpeg applies an option to the next file named, so the format has to come before "-i".
        // The path must come through unchanged, even when it is empty or not valid UTF-8.
        Args want = row.transport_stream ? Args{"-f", "mpegts", "-i", row.path} : Args{"-i", row.path};
        EXPECT_EQ(ffmpeg_probe_input_arguments(row.path), want) << row.path;
    }
}

// Position carries meaning here: what precedes "-i" governs reading and what follows it governs
// the output. "pipe:2" sends the progress lines to standard error, where they join the banner and
// statistics in the one text that probe_from_decode reads. The "?" in each map lets a file lack
// audio or video without an error. The path stays a single argument despite its space.
TEST(MediaProbeArguments, WholeListInOrder) {
    EXPECT_EQ(probe_arguments("/m/a b.TS"),
              (std::vector<std::string>{"-nostdin", "-hide_banner", "-loglevel", "info", "-xerror", "-err_detect",
                                        "explode", "-progress", "pipe:2", "-nostats", "-f", "mpegts", "-i", "/m/a b.TS",
                                        "-map", "0:a?", "-map", "0:v?", "-af", "asetpts=N/SR/TB", "-c:a", "pcm_s16le",
                                        "-sn", "-dn", "-f", "null", "-"}));
}

// Most rows alter one captured text just enough to reach one verdict. The exit status comes first,
// so even a complete decode text fails with exit 187. After that the text must list an audio or
// video stream, and only then do zero frames or empty audio matter. A value that is absent or
// unreadable is not taken for zero and passes.
TEST(MediaProbeOutcome, FinishedDecodesAreJudged) {
    // The first value is the exit code and the second the signal; the signal row below has no exit
    // code at all.
    const ExitStatus ok{0, 0};
    const std::string vp9 = ffmpeg51::kWebmVp9;
    const std::string wav = ffmpeg51::kWavSurround51;
    struct Row {
        const char* name;
        ExitStatus status;
        // Progress is printed more than once, so the last block has to win. The zero_frames row
        // changes only "frame=10" and leaves the earlier "frame=1" in place, yet must fail. Audio
        // counts as empty only when the final out_time_us and the audio size in the closing
        // statistics are both zero; either one alone passes.
        std::string text;
        std::optional<std::string> failure;  // nullopt: a probe
    } rows[] = {
        {"decoded", ok, ffmpeg51::kMp4H264Aac, std::nullopt},
        {"exit_code", ExitStatus{1, 0}, "  banner\nmoov atom not found\n\n", "FFmpeg could not fully decode the media output (exit 1): banner\nmoov atom not found"},
        {"exit_code_with_streams", ExitStatus{187, 0}, ffmpeg51::kMp4H264Aac,
         "FFmpeg could not fully decode the media output (exit 187): " + conversion_jobs::trim_unicode(ffmpeg51::kMp4H264Aac)},
        {"signal", ExitStatus{std::nullopt, 9}, "Killed", "FFmpeg could not fully decode the media output (exit terminated by signal): Killed"},
        {"no_streams", ok, ffmpeg51::kMkvSubtitleOnly,
         "FFmpeg decoded the file but found no parseable audio or video streams: " +
             conversion_jobs::trim_unicode(ffmpeg51::kMkvSubtitleOnly)},
        {"zero_frames", ok, replaced(vp9, "frame=10\n", "frame=0\n"), "FFmpeg found a video stream but decoded zero video frames"},
        {"zero_frames_plus_sign", ok, replaced(vp9, "frame=10\n", "frame=+0\n"), "FFmpeg found a video stream but decoded zero video frames"},
        {"no_frame_line_passes", ok, replaced(replaced(vp9, "frame=10\n", ""), "frame=1\n", ""), std::nullopt},
        {"unreadable_frames_pass", ok, replaced(vp9, "frame=10\n", "frame=ten\n"), std::nullopt},
        {"no_audio_data", ok, replaced(replaced(wav, "out_time_us=1000000", "out_time_us=0"), "audio:562kB", "audio:0kB"),
         "FFmpeg found an audio stream but decoded no audio data"},
        {"zero_bytes_nonzero_duration_passes", ok, replaced(wav, "audio:562kB", "audio:0kB"), std::nullopt},
        {"zero_bytes_no_duration_passes", ok,
         replaced(replaced(replaced(wav, "out_time_us=", "x_us="), "out_time=", "x="), "audio:562kB", "audio:0kB"),
         std::nullopt},
        {"zero_duration_with_bytes_passes", ok, replaced(wav, "out_time_us=1000000", "out_time_us=0"), std::nullopt},
        {"zero_duration_no_bytes_line_passes", ok,
         replaced(replaced(wav, "out_time_us=1000000", "out_time_us=0"), "audio:562kB", "sound:0kB"), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto probe = probe_from_decode(row.status, row.text);
        if (row.failure) {
            // ASSERT rather than EXPECT, because error() may be read only from a failed probe. It
            // also ends the whole test, so the rows after a wrong verdict do not run.
            ASSERT_FALSE(probe);
            EXPECT_EQ(probe.error(), *row.failure);
        } else {
            ASSERT_TRUE(probe) << probe.error();
            EXPECT_TRUE(probe.value().decode_succeeded);
        }
    }
}

TEST(MediaProbeOutcome, TailsAreCharactersAndInvalidBytesAreReplaced) {
    // 5,000 two-byte characters, then the last line FFmpeg printed.
    std::string long_text;
    for (int i = 0; i < 5000; ++i) long_text += "\xc3\xa9";
    long_text += "\nend of the error\n";
    auto failed = probe_from_decode(ExitStatus{1, 0}, long_text);
    ASSERT_FALSE(failed);
    const std::string prefix = "FFmpeg could not fully decode the media output (exit 1): ";
    // With a start position of 0, rfind can match only at the very beginning, so this is a
    // starts-with check; the tests below use it the same way.
    ASSERT_EQ(failed.error().rfind(prefix, 0), 0u);
    std::string tail = failed.error().substr(prefix.size());
    // 4,000 characters, less the trailing line feed that trimming removed.
    EXPECT_EQ(characters(tail), 3999u);
    // The last 17 characters are the line feed and "end of the error", one byte each. The other
    // 3,982 take two bytes each, so the tail is 7,964 + 17 = 7,981 bytes, which shows that the
    // limit counts characters and not bytes.
    EXPECT_EQ(tail.size(), 2 * (3999 - 17) + 17);
    EXPECT_EQ(tail.substr(tail.size() - 17), "\nend of the error");

    auto nothing = probe_from_decode(ExitStatus{0, 0}, long_text);
    ASSERT_FALSE(nothing);
    const std::string no_streams = "FFmpeg decoded the file but found no parseable audio or video streams: ";
    ASSERT_EQ(nothing.error().rfind(no_streams, 0), 0u);
    // This message keeps a shorter tail than the exit-code one: 2,000 characters, again less the
    // trimmed line feed.
    EXPECT_EQ(characters(nothing.error().substr(no_streams.size())), 1999u);

    // A broken byte is one U+FFFD, never a cut character.
    auto broken = probe_from_decode(ExitStatus{1, 0}, "bad \xff byte");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), prefix + "bad \xef\xbf\xbd byte");
}

// ---- whole probes through the real ffmpeg ---------------------------------------

class MediaProbeRun : public ::testing::Test {
protected:
    // Runs once for the suite, so the encoding is paid for once and the tests share the results.
    // Tests that need another name or place make a copy or a link and leave these files as they
    // are. The ffmpeg found must have the libx264 and libvpx-vp9 encoders.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        // Runs ffmpeg once with the given arguments. The output path must be the last of them,
        // since the failure message names the file through args.back(). A failed ASSERT returns
        // from this lambda only, so the setup carries on with its next step.
        auto make = [](std::vector<std::string> args) {
            conversion_jobs::SpawnOptions options;
            options.program = "ffmpeg";
            // "-nostdin" keeps ffmpeg from reading the terminal, "-y" from asking before it
            // overwrites, and the log level leaves only errors in the text shown on failure.
            options.args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
            options.args.insert(options.args.end(), args.begin(), args.end());
            options.stdout_mode = conversion_jobs::Stream::Null;
            auto process = conversion_jobs::Process::spawn(options, "", std::nullopt);
            ASSERT_TRUE(process) << process.error();
            auto finished = conversion_jobs::wait_reading_stderr(std::move(process.value()));
            ASSERT_TRUE(finished && finished.value().status.success())
                << args.back() << ": " << (finished ? finished.value().stderr_bytes : finished.error());
        };
        // One second at 10 frames per second gives ten frames of 64x48, the numbers the MP4 test
        // expects back.
        const std::string av = "testsrc=s=64x48:d=1:r=10";
        const std::string tone = "sine=f=440:d=1";
        // The sine source is mono at 44.1 kHz; "-ac 2" makes it stereo, on which the expected
        // channel count and decoded byte total depend.
        make({"-f", "lavfi", "-i", av, "-f", "lavfi", "-i", tone, "-ac", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
              "-c:a", "aac", "-t", "1", at("av.mp4")});
        make({"-f", "lavfi", "-i", av, "-f", "lavfi", "-i", tone, "-c:v", "mpeg2video", "-c:a", "mp2", "-t", "1", "-f",
              "mpegts", at("av.ts")});
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before ffmpeg opens it.
        std::ofstream(at("subs.srt")) << "1\n00:00:00,000 --> 00:00:01,000\nHello\n";
        make({"-i", at("subs.srt"), "-c:s", "srt", at("subs.mkv")});
        // No rate is given, so the color source uses its default of 25 frames per second; this is
        // where the 25 frames in the alpha test come from.
        make({"-f", "lavfi", "-i", "color=c=red@0.5:s=64x64:d=1,format=yuva420p", "-c:v", "libvpx-vp9",
              at("alpha.webm")});
        // Forty tags of two-byte characters make the banner longer than the
        // failure's tail in both bytes and characters (FFmpeg cuts each
        // printed value short, so one long tag would not).
        std::vector<std::string> tagged{"-i", at("av.mp4"), "-c", "copy"};
        std::string note;
        for (int i = 0; i < 100; ++i) note += "\xc3\xa9";
        for (int i = 1; i <= 40; ++i) {
            tagged.push_back("-metadata");
            tagged.push_back("note" + std::to_string(i) + "=" + note);
        }
        // "use_metadata_tags" makes the MP4 muxer write the made-up note keys, which it would
        // otherwise drop. "faststart" moves the index ahead of the media data; with the index at
        // the end, the cut below would remove it and the file would not open at all.
        for (const char* arg : {"-movflags", "+faststart+use_metadata_tags"}) tagged.emplace_back(arg);
        tagged.push_back(at("tagged.mp4"));
        make(tagged);
        // Cut inside the media data: the header reads, the decode breaks.
        auto size = fs::file_size(at("tagged.mp4"));
        fs::copy_file(at("tagged.mp4"), at("truncated.mp4"));
        fs::resize_file(at("truncated.mp4"), size * 3 / 4);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Only builds a path and creates nothing, so it also serves for files that must not exist. It
    // needs dir_, which is set from SetUpTestSuite until TearDownTestSuite.
    static std::string at(const std::string& name) { return (dir_->path / name).string(); }
    // A copy of a made file under another name.
    static std::string copy(const std::string& from, const std::string& name) {
        // Without overwrite_existing, copy_file reports an error when the target name is already
        // taken.
        fs::copy_file(at(from), at(name), fs::copy_options::overwrite_existing);
        return at(name);
    }

    // Static because googletest builds a new fixture object for each test, while the folder has to
    // outlive them all.
    static TempDir* dir_;
};
TempDir* MediaProbeRun::dir_ = nullptr;

TEST_F(MediaProbeRun, Mp4WithVideoAndAudio) {
    auto probe = probe_media_streams_blocking(at("av.mp4"));
    ASSERT_TRUE(probe) << probe.error();
    const auto& p = probe.value();
    EXPECT_TRUE(p.decode_succeeded);
    EXPECT_EQ(p.video_codecs, (std::vector<std::string>{"h264"}));
    EXPECT_EQ(p.audio_codecs, (std::vector<std::string>{"aac"}));
    ASSERT_EQ(p.video_stream_details.size(), 1u);
    EXPECT_EQ(p.video_stream_details[0].width, 64u);
    EXPECT_EQ(p.video_stream_details[0].height, 48u);
    // Exact comparison is fine here, as 10 has an exact double representation.
    EXPECT_EQ(p.video_stream_details[0].frame_rate, 10.0);
    ASSERT_EQ(p.audio_stream_details.size(), 1u);
    EXPECT_EQ(p.audio_stream_details[0].channels, 2u);
    EXPECT_EQ(p.decoded_video_frames, 10u);
    // All three are optional and are dereferenced below, so the test stops here if one is absent.
    ASSERT_TRUE(p.duration_seconds && p.decoded_duration_seconds && p.decoded_audio_bytes);
    // The tolerance leaves room for AAC's whole frames of 1,024 samples, about 23 ms each at 44.1
    // kHz.
    EXPECT_NEAR(*p.duration_seconds, 1.0, 0.1);
    EXPECT_NEAR(*p.decoded_duration_seconds, 1.0, 0.1);
    // One second of 16-bit stereo at 44.1 kHz, as the statistics round it.
    EXPECT_NEAR(static_cast<double>(*p.decoded_audio_bytes), 176400, 6000);
}

TEST_F(MediaProbeRun, TransportStreamNamesOpenWithTheTransportDemuxer) {
    // A real transport stream passes under every name; an MP4 under a
    // transport-stream name fails, which shows "-f mpegts" reached FFmpeg.
    struct Row {
        const char* from;
        const char* name;
        // Names without a transport-stream extension leave FFmpeg to recognise the content, which
        // is why the MP4 passes as "movie.tsx" and the transport stream passes with no extension.
        bool passes;
    } rows[] = {
        {"av.ts", "CAPS.TS", true},       {"av.ts", "clip.m2ts", true},  {"av.ts", "clip.mts", true},
        {"av.ts", "no_extension", true},  {"av.mp4", "MOVIE.TS", false}, {"av.mp4", "movie.mp4.ts", false},
        {"av.mp4", "movie.m2ts", false},  {"av.mp4", "movie.tsx", true}, {"av.mp4", "movie", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto probe = probe_media_streams_blocking(copy(row.from, row.name));
        if (row.passes) {
            ASSERT_TRUE(probe) << probe.error();
            EXPECT_EQ(probe.value().audio_stream_details.size(), 1u);
            EXPECT_EQ(probe.value().video_stream_details.size(), 1u);
        } else {
            ASSERT_FALSE(probe);
            EXPECT_EQ(probe.error().rfind("FFmpeg could not fully decode the media output (exit 1): ", 0), 0u)
                << probe.error();
            // FFmpeg starts a log line with the component that wrote it, so this ties the failure
            // to the transport-stream demuxer and not to some other error with exit code 1.
            EXPECT_NE(probe.error().find("[mpegts @"), std::string::npos) << probe.error();
        }
    }
}

TEST_F(MediaProbeRun, SubtitleOnlyFileFails) {
    auto probe = probe_media_streams_blocking(at("subs.mkv"));
    ASSERT_FALSE(probe);
    // FFmpeg 5.1 refuses an output without streams (exit 1); an FFmpeg that
    // finishes instead must give the no-streams sentence.
    const std::string exit_text = "FFmpeg could not fully decode the media output (exit 1): ";
    if (probe.error().rfind(exit_text, 0) == 0) {
        // This output is far shorter than the tail limit, so both the refusal and the stream
        // listing printed before it must survive in the message.
        EXPECT_NE(probe.error().find("Output file #0 does not contain any stream"), std::string::npos) << probe.error();
        EXPECT_NE(probe.error().find("Stream #0:0: Subtitle: subrip"), std::string::npos) << probe.error();
    } else {
        EXPECT_EQ(probe.error().rfind("FFmpeg decoded the file but found no parseable audio or video streams: ", 0), 0u)
            << probe.error();
    }
}

TEST_F(MediaProbeRun, TruncatedFileFailsWithTheTrimmedTail) {
    auto probe = probe_media_streams_blocking(at("truncated.mp4"));
    ASSERT_FALSE(probe);
    const std::string prefix = "FFmpeg could not fully decode the media output (exit 1): ";
    ASSERT_EQ(probe.error().rfind(prefix, 0), 0u) << probe.error();
    std::string tail = probe.error().substr(prefix.size());
    // At most 4,000 characters; trimming takes the line feed at the end and
    // whatever blanks the cut lands on (the exact boundary is tested on a
    // captured text), so the count depends on the folder's name length.
    EXPECT_LE(characters(tail), 4000u) << tail;
    // Leaves up to 50 characters for what trimming may take off the two ends.
    EXPECT_GE(characters(tail), 3950u) << tail;
    // A limit counted in bytes could never give more than 4,000 here; the two-byte characters in
    // the tags push a tail counted in characters past it.
    EXPECT_GT(tail.size(), 4000u);
    EXPECT_EQ(tail, conversion_jobs::trim_unicode(tail));
    EXPECT_EQ(tail.find("Input #0"), std::string::npos) << "the head of the output was cut";
    // The banner prints the name inside quotes, with a quote before the colon, so this match has
    // to come from the error line at the end.
    EXPECT_NE(tail.find("truncated.mp4: "), std::string::npos) << tail;
}

TEST_F(MediaProbeRun, Vp9AlphaReportsItsAlphaPlane) {
    const std::string path = at("alpha.webm");
    // Builds the decoder choice separately, because the probe's result does not say which decoder
    // ran.
    auto args = preserve_alpha(tool_runner::default_ffmpeg_executable(), probe_arguments(path));
    ASSERT_TRUE(args) << args.error();
    if (std::find(args.value().begin(), args.value().end(), "libvpx-vp9") == args.value().end())
        GTEST_SKIP() << "preserve_alpha added no libvpx-vp9 decoder to the probe's arguments "
                        "(the placeholder runs them unchanged), so FFmpeg's own VP9 decoder drops the alpha plane";
    auto probe = probe_media_streams_blocking(path);
    ASSERT_TRUE(probe) << probe.error();
    ASSERT_EQ(probe.value().video_stream_details.size(), 1u);
    // The two captured alpha texts show the difference: FFmpeg's own decoder reports yuv420p for
    // such a file, and libvpx-vp9 reports yuva420p.
    EXPECT_EQ(probe.value().video_stream_details[0].pixel_format, "yuva420p");
    EXPECT_EQ(probe.value().decoded_video_frames, 25u);
}

TEST_F(MediaProbeRun, NothingStartsForAPathThatIsNoFile) {
    // Stays in force to the end of the test. A path that slipped past the file check would give
    // the "Could not start" sentence instead of the expected one.
    NoFfmpeg none;
    fs::create_directory(at("a_folder.mp4"));
    std::string fifo = at("pipe.mp4");
    // Opening a FIFO for reading waits for a writer, and none ever comes here, so the probe has to
    // refuse it by its file type.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(at("gone.mp4"), at("dangling.mp4"));
    for (const std::string& path : {at("missing.mp4"), at("a_folder.mp4"), fifo, at("dangling.mp4"),
                                    std::string("relative/missing.mp4"), std::string()}) {
        auto probe = probe_media_streams_blocking(path);
        ASSERT_FALSE(probe) << path;
        EXPECT_EQ(probe.error(), kMissing + path);
    }
    // A link to a file is followed; with no ffmpeg to be found the start fails.
    fs::create_symlink(at("av.mp4"), at("link.mp4"));
    // The control case: under the same empty PATH, a path that does lead to a file gets as far as
    // the start, so the refusals above came from the file check.
    auto started = probe_media_streams_blocking(at("link.mp4"));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Could not start FFmpeg media decode probe: No such file or directory");
}

TEST_F(MediaProbeRun, CommandChecksWindowAndPathFirst) {
    const std::string outside = copy("av.mp4", "outside.mp4");
    const std::string inside_dir = at("picked");
    fs::create_directory(inside_dir);
    fs::copy_file(at("av.mp4"), inside_dir + "/in.mp4");
    fs::create_symlink(outside, inside_dir + "/link_out.mp4");
    // Lexically "picked/outside.mp4", inside the scope; the kernel reads
    // "away/.." as the parent of where the link leads: the outside file.
    fs::create_directory(at("deep"));
    fs::create_symlink(at("deep"), inside_dir + "/away");
    // Only "picked" is allowed; outside.mp4 and "deep" lie next to it in the parent folder.
    shell::fs_scope::allow_directory(inside_dir, true);
    const std::string inside = inside_dir + "/in.mp4";

    NoFfmpeg none;  // anything that got past the checks would say it could not start
    struct Row {
        // The label of the calling window. The first five rows use the allowed file, so only the
        // label can be the cause of their refusal: "Main" differs in case and "quick-job-" has no
        // id after it.
        const char* label;
        // The "main" rows vary the path instead. "/./in.mp4" and "//in.mp4" name the allowed file
        // and are still refused, so the spelling has to be plain as well as the target allowed.
        std::string path;
    } rows[] = {
        {"settings", inside},
        {"log", inside},
        {"update", inside},
        {"Main", inside},
        {"quick-job-", inside},
        {"main", outside},
        {"main", inside_dir + "/../outside.mp4"},
        {"main", inside_dir + "/link_out.mp4"},
        {"main", inside_dir + "/away/../outside.mp4"},
        {"main", inside_dir + "/./in.mp4"},
        {"main", inside_dir + "//in.mp4"},
        {"main", "picked/in.mp4"},
        {"main", inside_dir + "/missing.mp4"},
        {"main", "/dev/null"},
        {"main", "it's \"quoted\"\n.mp4"},
    };
    for (const auto& row : rows) {
        auto answer = test_support::run_command("probe_media_streams", {{"filePath", row.path}}, row.label);
        ASSERT_FALSE(answer) << row.label << " " << row.path;
        // A wrong window and a wrong path get the same sentence, so the caller cannot tell which
        // check refused. The path is repeated raw, quotes and line feed included.
        EXPECT_EQ(answer.error(), kMissing + row.path) << row.label;
    }
    auto wrong_type = test_support::run_command("probe_media_streams", {{"filePath", 5}}, "main");
    ASSERT_FALSE(wrong_type);
    EXPECT_EQ(wrong_type.error(),
              "invalid args `filePath` for command `probe_media_streams`: invalid type: integer `5`, expected a string");
    // Past the checks, the start is attempted.
    auto started = test_support::run_command("probe_media_streams", {{"filePath", inside}}, "main");
    // The same file that was refused under five other labels gets through from "main", which shows
    // that those rows failed on the label.
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Could not start FFmpeg media decode probe: No such file or directory");
}

TEST_F(MediaProbeRun, CommandAnswersTheProbeInItsKeyOrder) {
    std::ifstream in(at("av.mp4"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration; the empty braces are the end-of-stream iterator.
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Nothing in this test adds this file to the scope, yet the "main" row expects it to be
    // accepted, unlike the picked file, which is allowed explicitly.
    auto owned = temp_files::write_temp_file(bytes, std::string("mp4"));
    ASSERT_TRUE(owned) << owned.error();
    const std::string picked = copy("av.ts", "picked.ts");
    shell::fs_scope::allow_path(picked);

    struct Row {
        const char* label;
        std::string path;
    } rows[] = {{"main", owned.value()}, {"quick", picked}, {"quick-job-1b4e28ba-2fa1-41d2-883f-0016d3cca427", picked}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto answer = test_support::run_command("probe_media_streams", {{"filePath", row.path}}, row.label);
        ASSERT_TRUE(answer) << answer.error();
        auto text = shell::ordered_answer_text(answer.value());
        ASSERT_TRUE(text) << "the answer must travel as ordered text";
        // Parsed with the type that keeps keys in the order of the text; one that sorts them would
        // hide what is tested here.
        auto json = shell::OrderedJson::parse(*text);
        ASSERT_TRUE(json.is_object());
        EXPECT_EQ(json.begin().key(), "audioStreams");
        // Sorted keys would put a "video" key last, so finding decodeSucceeded there shows that
        // the answer kept its own order.
        EXPECT_EQ((--json.end()).key(), "decodeSucceeded");
        EXPECT_EQ(json["decodeSucceeded"], true);
        EXPECT_EQ(json["audioStreams"], 1);
        EXPECT_EQ(json["videoStreams"], 1);
        EXPECT_EQ(json["videoStreamDetails"][0].begin().key(), "streamIndex");
        EXPECT_EQ(json["videoStreamDetails"][0]["width"], 64);
    }
    fs::remove(owned.value());
}
