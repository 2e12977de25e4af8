// VP8/VP9 transparency through FFmpeg: which streams the header text marks
// as carrying alpha, where the decoder options go in an argument list, the
// per-input cache, and the short header read with its limits. Scripted
// FFmpegs in a private folder stand in where a fault must be staged; the
// real ffmpeg reads real WebM files.
#include "media_probe/alpha.h"
#include "tool_sandbox/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "../conversion_jobs/engine_support.h"
#include "conversion_jobs/jobs.h"

namespace fs = std::filesystem;
using namespace media_probe;
using engine_support::TempDir;
using Args = std::vector<std::string>;

namespace {

// The stream line names index 0 and `vp9`, and `alpha_mode` follows one line later under
// `Metadata:`, so the parser has to remember the stream across other lines. The result is the pair
// `-c:0`, `libvpx-vp9`.
const std::string kVp9AlphaHeaders =
    "Input #0, matroska,webm, from 'in.webm':\n"
    "  Metadata:\n"
    "    ENCODER         : Lavf59.27.100\n"
    "  Duration: 00:00:01.00, start: 0.000000, bitrate: 14 kb/s\n"
    "  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv, progressive), 64x64, SAR 1:1 DAR 1:1, 25 fps, 25 tbr, 1k tbn\n"
    "    Metadata:\n"
    "      alpha_mode      : 1\n"
    "      ENCODER         : Lavc59.37.100 libvpx-vp9\n"
    "      DURATION        : 00:00:01.000000000\n"
    "At least one output file must be specified\n";

// `stream_line` starts right after `#0:`, so it has to bring the stream index itself. "1(eng):
// Video: vp8" becomes `Stream #0:1(eng): Video: vp8`, and a text that starts with a colon makes a
// stream without an index.
std::string vp_headers(const std::string& stream_line, const std::string& alpha_value) {
    return "Input #0, matroska,webm, from 'x':\n  Stream #0:" + stream_line + "\n    Metadata:\n      alpha_mode      : " +
           alpha_value + "\n";
}

// The file is closed on return, so a script written here is complete before it is started.
void write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A scripted FFmpeg: each header read is noted in `reads` and prints the
// text kept beside its input ("<input>.headers"), as the real one prints
// headers and then fails for want of an output.
struct StubFfmpeg {
    // Declared first because the two paths below are built from it. The folder also holds the
    // inputs and disappears with the stub.
    TempDir dir;
    fs::path program = dir.path / "ffmpeg";
    fs::path reads_log = dir.path / "reads";

    // It notes its reads in its own folder, outside any run folder, so it runs unconfined.
    explicit StubFfmpeg(const std::string& body = "") {
        // This is a process-wide switch, not one for this program alone. The destructor turns
        // confinement on again for the tests that follow.
        tool_sandbox::set_confinement_for_tests(false);
        // The header read passes `-nostdin -hide_banner -i <input>`, so the fourth argument is the
        // input path. The line is written before any custom body runs, so failed reads are counted
        // too.
        std::string script = "#!/bin/sh\necho \"$4\" >> '" + reads_log.string() + "'\n";
        // The headers go to standard error, where FFmpeg prints them, and the script ends with
        // status 1 as FFmpeg does without an output. An input with no `.headers` file beside it
        // prints nothing.
        script += body.empty() ? "[ -f \"$4.headers\" ] && cat \"$4.headers\" >&2\nexit 1\n" : body + "\n";
        write(program, script);
        fs::permissions(program, fs::perms::owner_all);
    }
    // An input file with the header text the stub prints for it.
    std::string input(const std::string& name, const std::string& headers) {
        // The input has to be a real file, since a path that does not exist is left alone without
        // any header read. Its content is never parsed.
        fs::path path = dir.path / name;
        write(path, "not really media");
        write(path.string() + ".headers", headers);
        return path.string();
    }
    ~StubFfmpeg() { tool_sandbox::set_confinement_for_tests(true); }
    // Counts over the life of the stub and never goes back to zero, so tests with several cases
    // compare the count before and after. It is 0 while no read has created the log.
    int reads() {
        std::ifstream in(reads_log);
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
};

// Runs a program to its end and answers its standard output.
std::string run(const std::string& program, const Args& args) {
    // A program that fails to start and one that prints nothing both give an empty string. Callers
    // that need to know whether it worked must look at its result, such as the file it should have
    // written.
    conversion_jobs::SpawnOptions options;
    options.program = program;
    options.args = args;
    options.stderr_mode = conversion_jobs::Stream::Null;
    auto process = conversion_jobs::Process::spawn(options, "", std::nullopt);
    if (!process) return "";
    auto finished = conversion_jobs::wait(std::move(process.value()));
    return finished ? finished.value().stdout_bytes : "";
}

}  // namespace

TEST(AlphaDecoders, MarksOnlyInputZerosVpxStreamsWithAlphaModeOne) {
    // A video stream line with an index and a VP8 or VP9 codec sets a pending pair, and an
    // `alpha_mode` of exactly 1 releases it once. Another stream, a new input, an output or the
    // stream mapping drops it first. So `vp90` and the value 10 give nothing, and a second alpha
    // line adds no second pair. The index is kept whole: `#0:12` becomes `-c:12`.
    struct Row {
        const char* name;
        std::string text;
        std::vector<DecoderPair> pairs;
    } rows[] = {
        {"real_vp9_header", kVp9AlphaHeaders, {{"-c:0", "libvpx-vp9"}}},
        {"vp8_with_language_and_comma", vp_headers("1(eng): Video: vp8, yuv420p, 64x64", "1"), {{"-c:1", "libvpx"}}},
        {"two_streams_in_order",
         "Input #0, matroska,webm, from 'x':\n  Stream #0:0: Video: vp9, yuv420p, 8x8\n  alpha_mode: 1\n"
         "  Stream #0:12: Video: vp8, yuv420p, 8x8\n  alpha_mode: 1\n",
         {{"-c:0", "libvpx-vp9"}, {"-c:12", "libvpx"}}},
        {"alpha_mode_zero", vp_headers("0: Video: vp9, yuv420p, 8x8", "0"), {}},
        {"alpha_mode_ten", vp_headers("0: Video: vp9, yuv420p, 8x8", "10"), {}},
        {"key_in_capitals_value_padded",
         "Input #0, webm, from 'x':\n  Stream #0:0: Video: vp9, yuv420p, 8x8\n  ALPHA_MODE   :   1  \n", {{"-c:0", "libvpx-vp9"}}},
        {"crlf_lines", "Input #0, webm, from 'x':\r\n  Stream #0:0: Video: vp9, yuv420p, 8x8\r\n  alpha_mode: 1\r\n", {{"-c:0", "libvpx-vp9"}}},
        {"not_a_vpx_codec", vp_headers("0: Video: h264 (High), yuv420p, 8x8", "1"), {}},
        {"codec_only_starts_like_vp9", vp_headers("0: Video: vp90, yuv420p, 8x8", "1"), {}},
        {"stream_without_index", vp_headers(": Video: vp9, yuv420p, 8x8", "1"), {}},
        {"audio_stream_drops_the_pending_video",
         "Input #0, webm, from 'x':\n  Stream #0:0: Video: vp9, yuv420p, 8x8\n  Stream #0:1: Audio: opus, 48000 Hz\n  alpha_mode: 1\n", {}},
        {"stream_before_any_input", "  Stream #0:0: Video: vp9, yuv420p, 8x8\n  alpha_mode: 1\nInput #0, webm, from 'x':\n", {}},
        {"stream_after_output",
         "Input #0, webm, from 'x':\nOutput #0, webm, to 'y':\n  Stream #0:0: Video: vp9, yuv420p, 8x8\n  alpha_mode: 1\n", {}},
        {"stream_mapping_closes_the_input",
         "Input #0, webm, from 'x':\n  Stream #0:0: Video: vp9, yuv420p, 8x8\nStream mapping:\n  alpha_mode: 1\n", {}},
        {"a_new_input_drops_the_pending_pair",
         "Input #0, webm, from 'x':\n  Stream #0:0: Video: vp9, yuv420p, 8x8\nInput #1, webm, from 'y':\n  alpha_mode: 1\n", {}},
        {"one_pair_for_two_alpha_lines", vp_headers("0: Video: vp9, yuv420p, 8x8", "1") + "  alpha_mode: 1\n", {{"-c:0", "libvpx-vp9"}}},
        {"empty_text", "", {}},
    };
    // Uses EXPECT so that one wrong row does not hide the others; the row's name tells which one
    // failed.
    for (const auto& row : rows) EXPECT_EQ(alpha_decoders(row.text), row.pairs) << row.name;
}

TEST(PreserveAlpha, DecoderOptionsGoInFrontOfTheirOwnInputOnly) {
    StubFfmpeg ffmpeg;
    // The extension is in capitals on purpose. This file, the `.mkv` and the `.mp4` share the same
    // alpha headers, so the difference in their rows comes from the extension alone.
    const std::string A = ffmpeg.input("clip.WEBM", kVp9AlphaHeaders);
    const std::string B = ffmpeg.input("second.webm", vp_headers("1: Video: vp8, yuv420p, 8x8", "1"));
    const std::string M = ffmpeg.input("movie.mkv", kVp9AlphaHeaders);
    const std::string Z = ffmpeg.input("zero.webm", vp_headers("0: Video: vp9, yuv420p, 8x8", "0"));
    const std::string N = ffmpeg.input("plain.webm", "Input #0, webm, from 'x':\n  Stream #0:0: Video: vp9, yuv420p, 8x8\n");
    const std::string P = ffmpeg.input("clip.mp4", kVp9AlphaHeaders);
    // This folder carries a qualifying extension, so only the check for a regular file can keep it
    // from being read.
    const std::string D = (ffmpeg.dir.path / "folder.webm").string();
    fs::create_directory(D);
    const std::string missing = (ffmpeg.dir.path / "missing.webm").string();
    struct Row {
        const char* name;
        Args args, expected;
        // Zero means the list was settled without starting FFmpeg, as when a decoder for all video
        // streams is already chosen. `-c:0` still costs a read, because the stream index of the
        // pair is known only from the headers. Options count only from the previous input's path
        // up to this `-i`, which is why the second input in
        // `first_inputs_options_do_not_count_for_the_second` still gets its pair.
        int reads;  // header reads, with an empty cache
    } rows[] = {
        {"webm_in_capitals", {"-i", A, "out.png"}, {"-c:0", "libvpx-vp9", "-i", A, "out.png"}, 1},
        {"matroska", {"-y", "-i", M, "out.png"}, {"-y", "-c:0", "libvpx-vp9", "-i", M, "out.png"}, 1},
        {"c_v_chosen_before", {"-c:v", "vp9", "-i", A, "o.png"}, {"-c:v", "vp9", "-i", A, "o.png"}, 0},
        {"c_v_0_chosen_before", {"-c:v:0", "libvpx", "-i", A, "o.png"}, {"-c:v:0", "libvpx", "-i", A, "o.png"}, 0},
        {"c_chosen_before", {"-c", "copy", "-i", A, "o.webm"}, {"-c", "copy", "-i", A, "o.webm"}, 0},
        {"codec_chosen_before", {"-codec", "copy", "-i", A, "o.webm"}, {"-codec", "copy", "-i", A, "o.webm"}, 0},
        {"codec_v_chosen_before", {"-codec:v", "vp9", "-i", A, "o.png"}, {"-codec:v", "vp9", "-i", A, "o.png"}, 0},
        {"codec_v_0_chosen_before", {"-codec:v:0", "vp9", "-i", A, "o.png"}, {"-codec:v:0", "vp9", "-i", A, "o.png"}, 0},
        {"vcodec_chosen_before", {"-vcodec", "vp9", "-i", A, "o.png"}, {"-vcodec", "vp9", "-i", A, "o.png"}, 0},
        {"audio_decoder_does_not_count", {"-c:a", "opus", "-i", A, "o.png"}, {"-c:a", "opus", "-c:0", "libvpx-vp9", "-i", A, "o.png"}, 1},
        {"same_c_0_already_there", {"-c:0", "libvpx-vp9", "-i", A, "o.png"}, {"-c:0", "libvpx-vp9", "-i", A, "o.png"}, 1},
        {"another_stream_option_stays", {"-c:1", "libvpx", "-i", A, "o.png"}, {"-c:1", "libvpx", "-c:0", "libvpx-vp9", "-i", A, "o.png"}, 1},
        {"two_inputs_each_their_own",
         {"-i", A, "-i", B, "o.webm"},
         {"-c:0", "libvpx-vp9", "-i", A, "-c:1", "libvpx", "-i", B, "o.webm"},
         2},
        {"first_inputs_options_do_not_count_for_the_second",
         {"-c:v", "vp9", "-c:0", "x", "-i", A, "-i", M, "o.webm"},
         {"-c:v", "vp9", "-c:0", "x", "-i", A, "-c:0", "libvpx-vp9", "-i", M, "o.webm"},
         1},
        {"options_after_the_first_path_belong_to_the_second",
         {"-i", A, "-c:v", "vp9", "-i", M, "o.webm"},
         {"-c:0", "libvpx-vp9", "-i", A, "-c:v", "vp9", "-i", M, "o.webm"},
         1},
        {"trailing_i", {"-y", "-i"}, {"-y", "-i"}, 0},
        {"missing_path", {"-i", missing, "o.png"}, {"-i", missing, "o.png"}, 0},
        {"folder_not_a_file", {"-i", D, "o.png"}, {"-i", D, "o.png"}, 0},
        {"other_extension", {"-i", P, "o.png"}, {"-i", P, "o.png"}, 0},
        {"alpha_mode_zero", {"-i", Z, "o.png"}, {"-i", Z, "o.png"}, 1},
        {"no_alpha_mode", {"-i", N, "o.png"}, {"-i", N, "o.png"}, 1},
        {"no_input", {"-version"}, {"-version"}, 0},
    };
    for (const auto& row : rows) {
        // Rows share the same input files. Without this, a later row would be answered from the
        // cache and its count of reads would depend on the order of the table.
        clear_alpha_cache();
        int before = ffmpeg.reads();
        auto out = preserve_alpha(ffmpeg.program.string(), row.args);
        ASSERT_TRUE(out) << row.name << ": " << out.error();
        // Compares the whole list, so the place of the inserted pair is checked along with its
        // presence and the untouched arguments.
        EXPECT_EQ(out.value(), row.expected) << row.name;
        EXPECT_EQ(ffmpeg.reads() - before, row.reads) << row.name;
    }
}

TEST(PreserveAlpha, AnAnswerIsKeptUntilTheInputOrTheProgramChanges) {
    StubFfmpeg ffmpeg;
    clear_alpha_cache();
    const std::string zero = ffmpeg.input("zero.webm", vp_headers("0: Video: vp9, yuv420p, 8x8", "0"));
    const std::string alpha = ffmpeg.input("alpha.webm", kVp9AlphaHeaders);
    const Args plain{"-i", zero, "o.png"};
    // The empty answer is kept as well as a found one.
    ASSERT_EQ(preserve_alpha(ffmpeg.program, plain).value(), plain);
    ASSERT_EQ(preserve_alpha(ffmpeg.program, plain).value(), plain);
    // Two calls made one read, so an answer without alpha is remembered too. Otherwise opaque
    // files would be read again on each call.
    EXPECT_EQ(ffmpeg.reads(), 1);
    EXPECT_EQ(alpha_cache_size(), 1u);
    const Args with_alpha{"-c:0", "libvpx-vp9", "-i", alpha, "o.png"};
    // The first round reads and stores, and the other two are answered from the cache. Each must
    // still insert the decoder, so the cache holds the found pairs and not just the fact that the
    // file was read.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(preserve_alpha(ffmpeg.program, {"-i", alpha, "o.png"}).value(), with_alpha);
    EXPECT_EQ(ffmpeg.reads(), 2);

    // A touched input, a grown input and a touched program are new keys.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
    // The access time is left as it is and only the modification time changes, to a fixed value
    // that can be set again later.
    ASSERT_EQ(utimensat(AT_FDCWD, zero.c_str(), times, 0), 0);
    ASSERT_TRUE(preserve_alpha(ffmpeg.program, plain));
    EXPECT_EQ(ffmpeg.reads(), 3);
    std::ofstream(zero, std::ios::app) << "more";
    // Appending had also moved the modification time. Setting it back leaves the size as the only
    // difference, 20 bytes instead of 16, so the extra read shows that the size belongs to the
    // key.
    ASSERT_EQ(utimensat(AT_FDCWD, zero.c_str(), times, 0), 0);  // same time, other size
    ASSERT_TRUE(preserve_alpha(ffmpeg.program, plain));
    EXPECT_EQ(ffmpeg.reads(), 4);
    // The input is unchanged here, so the new read comes from the program's own modification time.
    // An FFmpeg that was replaced may answer differently.
    ASSERT_EQ(utimensat(AT_FDCWD, ffmpeg.program.c_str(), times, 0), 0);
    ASSERT_TRUE(preserve_alpha(ffmpeg.program, plain));
    EXPECT_EQ(ffmpeg.reads(), 5);
    ASSERT_TRUE(preserve_alpha(ffmpeg.program, plain));
    EXPECT_EQ(ffmpeg.reads(), 5);
    // Outdated entries are not removed when a file changes. The five are the first `zero` and
    // `alpha`, then `zero` touched, grown, and read with the touched program.
    EXPECT_EQ(alpha_cache_size(), 5u);
}

TEST(PreserveAlpha, TheSixtyFifthInputEmptiesTheCacheBeforeItIsStored) {
    StubFfmpeg ffmpeg;
    clear_alpha_cache();
    std::vector<std::string> inputs;
    // All inputs are made before the first call, one more than the cache holds. Different paths
    // are enough to give them different keys.
    for (int i = 0; i < 65; ++i) inputs.push_back(ffmpeg.input("in" + std::to_string(i) + ".webm", kVp9AlphaHeaders));
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(preserve_alpha(ffmpeg.program, {"-i", inputs[i], "o.png"}));
    EXPECT_EQ(alpha_cache_size(), 64u);
    EXPECT_EQ(ffmpeg.reads(), 64);
    ASSERT_TRUE(preserve_alpha(ffmpeg.program, {"-i", inputs[64], "o.png"}));
    // The cache is emptied before the new answer is stored, not after, so the 65th input itself
    // remains: 64 entries become 0 and then 1.
    EXPECT_EQ(alpha_cache_size(), 1u);
    // Emptied, not trimmed: the first input is read again, the last is not.
    ASSERT_TRUE(preserve_alpha(ffmpeg.program, {"-i", inputs[64], "o.png"}));
    // The count stays at 65, so the last input was answered from the cache.
    EXPECT_EQ(ffmpeg.reads(), 65);
    auto again = preserve_alpha(ffmpeg.program, {"-i", inputs[0], "o.png"});
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value(), (Args{"-c:0", "libvpx-vp9", "-i", inputs[0], "o.png"}));
    // The first input had been read before, so this additional read shows that its entry went with
    // the others.
    EXPECT_EQ(ffmpeg.reads(), 66);
    EXPECT_EQ(alpha_cache_size(), 2u);
}

TEST(PreserveAlpha, AFailedHeaderReadFailsTheListAndKeepsNothing) {
    // A custom body replaces the part that prints the headers, so the text file beside the input
    // plays no role here. The read is still noted in the log.
    StubFfmpeg ffmpeg("echo 'no such format' >&2; exit 1");
    clear_alpha_cache();
    const std::string input = ffmpeg.input("broken.webm", "");
    // The second round shows that a failure is not remembered: it starts the program again, so an
    // input that could not be read for a moment can succeed later.
    for (int i = 1; i <= 2; ++i) {
        auto out = preserve_alpha(ffmpeg.program, {"-i", input, "o.png"});
        ASSERT_FALSE(out);
        // Without an `Input #0` line the read counts as failed, and the program's own text is
        // passed on with its newline. The exit status alone would not tell, since a good header
        // read ends with 1 as well.
        EXPECT_EQ(out.error(), "Could not inspect media input: no such format\n");
        EXPECT_EQ(ffmpeg.reads(), i);
        EXPECT_EQ(alpha_cache_size(), 0u);
    }
    // A program that cannot be started gives the system's own message, without the sentence about
    // inspecting the input.
    EXPECT_EQ(preserve_alpha((ffmpeg.dir.path / "no-ffmpeg").string(), {"-i", input, "o.png"}).error(), "No such file or directory");
    // A list that names no qualifying input never starts the program.
    EXPECT_TRUE(preserve_alpha((ffmpeg.dir.path / "no-ffmpeg").string(), {"-i", input + ".headers", "o.png"}));
}

TEST(PreserveAlpha, ListsThatReadOrWriteAvifAreRewrittenFromTheirFirstInputsHeaders) {
    StubFfmpeg ffmpeg;
    clear_alpha_cache();
    // AVIF keeps transparency as a second, grey stream next to the colour. These headers show
    // both, which is what makes the rewrite merge `0:v:0` and `0:v:1`. The extension is in
    // capitals to check that case does not matter.
    const std::string avif = ffmpeg.input("photo.AVIF",
                                          "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'photo.avif':\n"
                                          "  Stream #0:0[0x1]: Video: av1 (libdav1d) (Main), yuv420p(pc), 64x64, 1 fps\n"
                                          "  Stream #0:1[0x2]: Video: av1 (libdav1d) (Main), gray(pc), 64x64, 1 fps\n");
    // Here the alpha sits in the pixel format, `rgba`, so a single stream has to be split into
    // colour and mask for an AVIF output.
    const std::string png = ffmpeg.input("logo.png", "Input #0, png_pipe, from 'logo.png':\n"
                                                     "  Stream #0:0: Video: png, rgba(pc), 64x64 [SAR 1:1 DAR 1:1], 25 tbr\n");
    const std::string webm = ffmpeg.input("clip.webm", kVp9AlphaHeaders);
    // The filter for a `yuva420p` source, without the leading input label. One copy of the picture
    // stays as colour and the other is reduced to its alpha and marked as full range, so that
    // opaque and clear keep their extreme values.
    const std::string split =
        "format=yuva420p,split[mrv_avif_color][mrv_avif_mask];[mrv_avif_mask]alphaextract,setparams=colorspace=bt709:range=full"
        "[mrv_avif_alpha]";
    // The order of the two maps matters. Colour comes first and becomes output video stream 0, so
    // the mask is stream 1 and the `:v:1` options reach only the mask.
    const Args output_tail{"-map", "[mrv_avif_color]", "-map", "[mrv_avif_alpha]", "-pix_fmt:v:1", "gray", "-crf:v:1", "0",
                           "-colorspace:v:1", "bt709", "-color_range:v:1", "pc"};
    // Takes the head by value, so each row gets its own list. The output path has to come last,
    // because FFmpeg applies options to the output that follows them.
    auto with_tail = [&](Args head, const std::string& output) {
        head.insert(head.end(), output_tail.begin(), output_tail.end());
        head.push_back(output);
        return head;
    };
    struct Row {
        const char* name;
        Args args, expected;
        // Reads by both passes are counted, each with an empty cache. An AVIF input is read even
        // when the output turns out to need no rewrite, but a list with no output or with a
        // missing input is returned before any read.
        int reads;
    } rows[] = {
        {"avif_to_png",
         {"-i", avif, "o.png"},
         {"-i", avif, "-filter_complex", "[0:v:0][0:v:1]alphamerge,null[mrv_avif_video]", "-map", "[mrv_avif_video]", "o.png"},
         1},
        {"png_to_avif",
         {"-i", png, "o.avif"},
         with_tail({"-i", png, "-filter_complex",
                    "[0:v:0]format=rgba,split[mrv_avif_color][mrv_avif_mask];[mrv_avif_mask]alphaextract,"
                    "setparams=colorspace=bt709:range=full[mrv_avif_alpha]"},
                   "o.avif"),
         1},
        // The VP9 pass reads once (and caches), the AVIF pass once more.
        {"vp9_alpha_to_avif",
         {"-i", webm, "o.avif"},
         with_tail({"-c:0", "libvpx-vp9", "-i", webm, "-filter_complex", "[0:v:0]" + split}, "o.avif"),
         2},
        {"nothing_after_the_input", {"-i", avif}, {"-i", avif}, 0},
        {"missing_input", {"-i", avif + ".gone", "o.avif"}, {"-i", avif + ".gone", "o.avif"}, 0},
        {"neither_side_avif", {"-i", png, "o.webp"}, {"-i", png, "o.webp"}, 0},
        {"avif_to_null_output_is_read_but_kept", {"-i", avif, "-f", "null", "-"}, {"-i", avif, "-f", "null", "-"}, 1},
    };
    for (const auto& row : rows) {
        clear_alpha_cache();
        int before = ffmpeg.reads();
        auto out = preserve_alpha(ffmpeg.program, row.args);
        ASSERT_TRUE(out) << row.name << ": " << out.error();
        EXPECT_EQ(out.value(), row.expected) << row.name;
        EXPECT_EQ(ffmpeg.reads() - before, row.reads) << row.name;
    }
    // The rewrite's refusals fail the whole list.
    EXPECT_EQ(preserve_alpha(ffmpeg.program, {"-i", png, "-map", "0", "o.avif"}).error(),
              "The custom AVIF stream mapping must explicitly preserve transparency");
}

TEST(ReadHeaders, StagedFaultsGiveTheirSentencesAndLeaveNoChild) {
    // The stubs note their pids in the test's folder, outside any run folder.
    tool_sandbox::set_confinement_for_tests(false);
    // Confinement is turned on again by a destructor because a failed ASSERT returns from the
    // middle of the test. A plain call at the end would then be skipped and later tests would run
    // unconfined.
    struct Confined {
        ~Confined() { tool_sandbox::set_confinement_for_tests(true); }
    } confined_again;
    TempDir dir;
    const fs::path pid_file = dir.path / "pid";
    const std::string input = (dir.path / "in.webm").string();
    write(input, "x");
    // Each stub gets its own file name, so a script is never rewritten while an earlier one might
    // still be running.
    auto stub = [&](const std::string& name, const std::string& body) {
        fs::path path = dir.path / name;
        write(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    };
    // Bytes of exactly `n` characters after the "Input #0," line.
    auto sized = [&](size_t n) { return "printf 'Input #0, x\\n' >&2; head -c " + std::to_string(n - 12) + " /dev/zero | tr '\\0' a >&2"; };
    // The 12 that `sized` subtracts is the length of `Input #0, x` with its newline, so the total
    // is exactly the number asked for. That puts `at_the_limit` and `one_byte_over` on the two
    // sides of the bound: the limit itself is still accepted. The first row also fixes the exact
    // arguments that a header read passes.
    struct Row {
        const char* name;
        std::string body;
        std::optional<std::string> text;  // nullopt: fails with `error`; empty: only its length is checked
        std::string error;
    } rows[] = {
        {"arguments_and_exit_status_ignored", "echo \"Input #0, $*\" >&2; exit 1", "Input #0, -nostdin -hide_banner -i " + input + "\n", ""},
        {"invalid_utf8_replaced", "printf 'Input #0, caf\\351\\n' >&2", "Input #0, caf\ufffd\n", ""},
        {"no_input_line", "printf 'Invalid data found\\n' >&2", std::nullopt, "Could not inspect media input: Invalid data found\n"},
        {"at_the_limit", sized(kHeaderLimitBytes), "", ""},
        {"one_byte_over", sized(kHeaderLimitBytes + 1), std::nullopt, "FFmpeg source headers exceeded the inspection limit"},
        {"two_mib", sized(2 * kHeaderLimitBytes), std::nullopt, "FFmpeg source headers exceeded the inspection limit"},
        // A grandchild that holds the pipe open is killed with the group.
        {"hangs", "sleep 30 & echo $! > '" + pid_file.string() + "'; echo 'Input #0, x' >&2; wait", std::nullopt,
         "Reading media transparency headers timed out"},
    };
    for (const auto& row : rows) {
        // Only the row that hangs writes this file. Removing it first means that a pid found after
        // the read belongs to the current row.
        fs::remove(pid_file);
        // The limit is the same for every row, so the quick scripts have to finish within it while
        // the hanging one costs the test less than half a second.
        auto out = read_headers(stub(row.name, row.body), input, HeaderRead{std::chrono::milliseconds(400), {}});
        if (row.text) {
            ASSERT_TRUE(out) << row.name << ": " << out.error().substr(0, 200);
            if (row.text->empty())
                EXPECT_EQ(out.value().size(), kHeaderLimitBytes) << row.name;
            else
                EXPECT_EQ(out.value(), *row.text) << row.name;
        } else {
            // The error is read on the next line, so the test must stop here if a staged fault was
            // answered as a success.
            ASSERT_FALSE(out) << row.name;
            EXPECT_EQ(out.error(), row.error) << row.name;
        }
        if (fs::exists(pid_file)) {
            // The pid is that of the background `sleep`, not of the script. Stopping the script
            // alone would leave the sleep alive with the write end of the pipe still open.
            pid_t grandchild = std::stoi(read(pid_file));
            EXPECT_TRUE(engine_support::eventually_gone(grandchild)) << row.name;
        }
    }
    // The hang took the limit, not the grandchild's 30 s: waited out, it
    // would have ended with its header line read.
    EXPECT_TRUE(fs::exists(pid_file));

    // A reader that stops abnormally fails the read once the child ended.
    std::string quick = stub("quick", "echo $$ > '" + pid_file.string() + "'; echo 'Input #0, x' >&2");
    // The function in `HeaderRead` throws in the reader. The limit is set far away, so the error
    // must come from the exception and not from a timeout.
    auto stopped = read_headers(quick, input, HeaderRead{std::chrono::milliseconds(20000), [] { throw std::runtime_error("boom"); }});
    EXPECT_EQ(stopped.error(), "FFmpeg header reader stopped");
    ASSERT_TRUE(fs::exists(pid_file));
    // The child is gone although its reader failed, so the abnormal end does not skip the wait for
    // the process.
    EXPECT_TRUE(engine_support::eventually_gone(std::stoi(read(pid_file))));

    EXPECT_EQ(read_headers((dir.path / "none").string(), input).error(), "No such file or directory");
    write(dir.path / "not-executable", "#!/bin/sh\n");
    // The file exists but was written without execute permission, so this start fails for another
    // reason than the missing program above and has to keep its own message.
    EXPECT_EQ(read_headers((dir.path / "not-executable").string(), input).error(), "Permission denied");
}

TEST(ReadHeaders, RealFfmpegFindsTheAlphaOfVp8AndVp9WebM) {
    TempDir dir;
    struct Row {
        const char* encoder;
        // This is the decoder expected in the pair. FFmpeg's built-in VP8 and VP9 decoders ignore
        // the alpha layer, which is why the libvpx ones have to be named.
        const char* decoder;
    } rows[] = {{"libvpx-vp9", "libvpx-vp9"}, {"libvpx", "libvpx"}};
    for (const auto& row : rows) {
        const std::string alpha = (dir.path / (std::string(row.encoder) + ".webm")).string();
        const std::string opaque = (dir.path / (std::string(row.encoder) + "-opaque.webm")).string();
        // Half-transparent red in `yuva420p` gives the encoder a real alpha plane to store.
        // Alternate reference frames are turned off because libvpx in FFmpeg does not encode
        // transparency with them.
        run("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=red@0.5:s=64x64:d=0.2,format=yuva420p", "-c:v", row.encoder,
                       "-auto-alt-ref", "0", alpha});
        // The same picture without an alpha plane. It differs from the first file in transparency
        // but not in codec, so an empty result cannot come from an unknown stream.
        run("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=64x64:d=0.2,format=yuv420p", "-c:v", row.encoder, opaque});
        // `run` hides its errors, so the existence of both files is the first sign that the
        // encoder is available. Without this check, a missing encoder would look like a failed
        // header read.
        ASSERT_TRUE(fs::exists(alpha) && fs::exists(opaque)) << row.encoder;
        auto headers = read_headers("ffmpeg", alpha);
        ASSERT_TRUE(headers) << headers.error();
        // The headers are printed on a mismatch, because their wording comes from the installed
        // FFmpeg and shows at once which line was not recognised.
        EXPECT_EQ(alpha_decoders(headers.value()), (std::vector<DecoderPair>{{"-c:0", row.decoder}})) << headers.value();
        auto plain = read_headers("ffmpeg", opaque);
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_TRUE(alpha_decoders(plain.value()).empty()) << plain.value();
    }
}
