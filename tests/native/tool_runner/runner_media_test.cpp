// What every FFmpeg run through the runner gets besides the run itself: the
// transparency of VP9 WebM and PNG sources kept (real ffmpeg), the 7.1
// AIFF/CAF layout fix on owned outputs with its notice, and the failures of
// both passes as the call's own. Scripted FFmpegs in a private HOME stage
// what the real one cannot.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "../conversion_jobs/engine_support.h"
#include "../tool_install/tool_world.h"
#include "media_probe/alpha.h"
#include "shell/fs_scope.h"
#include "temp_files/temp_files.h"
#include "tool_runner/runner.h"

namespace fs = std::filesystem;
using namespace tool_runner;
using Args = std::vector<std::string>;

namespace {

// These tests send FFmpeg calls through call_local_tool and then judge the files and log lines
// that are left behind. Test sources and measurements come from run, which starts ffmpeg or
// ffprobe outside the runner, so the runner's own work is not used to check itself. Every call
// carries the sink of a Log, which splits lines meant for all windows from payloads for the caller
// alone. The first tests use the real FFmpeg, while the last two put shell scripts in its place to
// stage a broken output and unreadable headers. The alpha cache and the file scope are shared by
// the whole process, so tests that depend on them clear them first.
const char* kPan71 = "pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0";
const char* kPan51 = "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0";
const char* kNotice = "Preserved native 7.1 channel order in the output header";
// The length must be given: the literal begins with a NUL byte, so without the 12 the string would
// be empty, and an empty string is found in every file.
const std::string kFfmpeg71("\x00\x80\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00", 12);
const std::string kBitmapLayout("\x00\x01\x00\x00\x00\x00\x06\x3f\x00\x00\x00\x00", 12);

struct Log {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> lines;  // to every window: event, line
    std::vector<shell::Json> own;                            // to the caller alone
    // The returned function keeps a pointer to this Log, so the Log must outlive the call that
    // uses it. A payload for everyone has to be a JSON string, as get throws on other types, while
    // a payload for the caller is kept as the object it came as.
    std::function<void(Audience, const std::string&, const shell::Json&)> sink() {
        return [this](Audience audience, const std::string& event, const shell::Json& payload) {
            std::lock_guard lock(mutex);
            if (audience == Audience::Everyone)
                lines.emplace_back(event, payload.get<std::string>());
            else
                own.push_back(payload);
        };
    }
    // Compares whole lines, not parts of them. It takes the lock itself, so it must not be called
    // with the mutex held.
    int count(const std::string& line) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.second == line; }));
    }
};

// The fields are filled by position: tool, arguments, manual path, working folder, job id, window
// label, log id and sink. A new field in ToolCall would shift the values here.
ToolCall ffmpeg(Args args, Log& log, std::string manual = "", std::optional<std::string> log_id = std::nullopt) {
    return ToolCall{"ffmpeg", std::move(args), std::move(manual), std::nullopt, std::nullopt, "main", std::move(log_id), log.sink()};
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs a program directly (not through the runner) and answers its standard output.
std::string run(const std::string& program, const Args& args) {
    conversion_jobs::SpawnOptions options;
    options.program = program;
    options.args = args;
    options.stderr_mode = conversion_jobs::Stream::Null;
    auto process = conversion_jobs::Process::spawn(options, "", std::nullopt);
    // A program that cannot start gives the same empty answer as one that prints nothing, and the
    // exit code is not looked at. Callers therefore have to check the result or the file they
    // expected.
    if (!process) return "";
    auto finished = conversion_jobs::wait(std::move(process.value()));
    return finished ? finished.value().stdout_bytes : "";
}

// Strips line feeds and commas from the end only, so "rgba\n" compares equal to "rgba". Line feeds
// between streams stay, and the AVIF read-back test counts them.
std::string probe(const std::string& path, const std::string& entries) {
    std::string out = run("ffprobe", {"-v", "error", "-show_entries", entries, "-of", "csv=p=0", path});
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    return out;
}

// The alpha of every pixel of an image's first frame.
std::vector<unsigned char> alpha_samples(const std::string& path) {
    std::string rgba = run("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    std::vector<unsigned char> alpha;
    // Each pixel is four bytes with alpha last, so the samples sit at 3, 7, 11 and so on. A 64x64
    // frame is 16384 bytes and gives 4096 samples.
    for (size_t i = 3; i < rgba.size(); i += 4) alpha.push_back(static_cast<unsigned char>(rgba[i]));
    return alpha;
}

// Searches the raw bytes for the auxiliary item reference and the alpha type name, without parsing
// the boxes. Both must be there, since an auxiliary image alone need not be alpha.
bool has_alpha_image(const std::string& avif) {
    std::string bytes = read(avif);
    return bytes.find("auxl") != std::string::npos && bytes.find("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha") != std::string::npos;
}

// A half-transparent red source of the given kind, as an owned temporary file.
std::string half_transparent(const std::string& extension, const Args& encode) {
    std::string path = temp_files::new_owned_path(extension);
    // The pixel format must have an alpha plane, or the @0.5 of the colour would be lost before
    // encoding. PNG takes rgba and the VP9 encoder takes yuva420p.
    Args args{"-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=red@0.5:s=64x64:d=0.2,format=" +
                                                               std::string(extension == "png" ? "rgba" : "yuva420p")};
    args.insert(args.end(), encode.begin(), encode.end());
    args.push_back(path);
    // The result is dropped, so a failed encode shows only as a missing file at the returned path.
    run("ffmpeg", args);
    return path;
}

}  // namespace

TEST(ToolRunnerMedia, AVp9WebMWithAlphaBecomesAPngWithAlpha) {
    engine_support::PrivateTmpdir tmp;
    // Starts from an empty cache, so that the size of 1 at the end can only come from the call
    // below.
    media_probe::clear_alpha_cache();
    std::string webm = half_transparent("webm", {"-c:v", "libvpx-vp9"});
    ASSERT_TRUE(fs::exists(webm));
    std::string png = temp_files::new_owned_path("png");
    Log log;
    auto out = call_local_tool(ffmpeg({"-hide_banner", "-y", "-i", webm, "-frames:v", "1", png}, log));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(probe(png, "stream=pix_fmt"), "rgba");
    auto alpha = alpha_samples(png);
    // The size comes first because the loop below would pass on an empty vector without checking a
    // pixel.
    ASSERT_EQ(alpha.size(), 64u * 64u);
    // Half opacity is about 127 of 255. The band from 101 to 154 leaves room for VP9's lossy
    // coding, yet an opaque pixel at 255 or a cleared one at 0 still fails.
    for (unsigned char a : alpha) ASSERT_TRUE(a > 100 && a < 155) << "alpha " << int(a);
    // The libvpx decoder was the one FFmpeg used.
    EXPECT_EQ(log.count("Stream #0:0 -> #0:0 (vp9 (libvpx-vp9) -> png (native))"), 1);
    EXPECT_EQ(media_probe::alpha_cache_size(), 1u);
}

TEST(ToolRunnerMedia, AnRgbaPngBecomesAnAvifWithAnAlphaImage) {
    engine_support::PrivateTmpdir tmp;
    std::string png = half_transparent("png", {"-frames:v", "1"});
    ASSERT_TRUE(fs::exists(png));
    std::string avif = temp_files::new_owned_path("avif");
    Log log;
    auto out = call_local_tool(ffmpeg({"-hide_banner", "-y", "-i", png, "-c:v", "libaom-av1", "-cpu-used", "8", avif}, log));
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(has_alpha_image(avif)) << "no auxiliary alpha image in the AVIF";
    // A picture that skips the filter graph would be logged as a direct stream-to-stream mapping,
    // so this line shows which way it took.
    EXPECT_EQ(log.count("Stream #0:0 (png) -> format:default"), 1) << "the picture did not go through the alpha split";
}

TEST(ToolRunnerMedia, AnAvifWithAlphaReadsBackWithItsAlpha) {
    engine_support::PrivateTmpdir tmp;
    std::string png = half_transparent("png", {"-frames:v", "1"});
    std::string avif = temp_files::new_owned_path("avif");
    Log log;
    ASSERT_TRUE(call_local_tool(ffmpeg({"-y", "-i", png, "-c:v", "libaom-av1", "-cpu-used", "8", avif}, log)));
    ASSERT_TRUE(has_alpha_image(avif));
    std::string streams = probe(avif, "stream=codec_type");
    // The number of streams is the line feeds plus one, which holds because probe removed the last
    // one. "video\nvideo" gives 2 and goes on, while "video" gives 1 and skips the test.
    if (std::count(streams.begin(), streams.end(), '\n') + 1 < 2)
        GTEST_SKIP() << "this FFmpeg shows an AVIF with alpha as one video stream (" << streams
                     << "); the read direction is covered on two-stream header text in media_probe";
    std::string back = temp_files::new_owned_path("png");
    auto out = call_local_tool(ffmpeg({"-y", "-i", avif, back}, log));
    ASSERT_TRUE(out) << out.error();
    // Only the start is compared, so a deeper format such as rgba64be passes as well.
    EXPECT_EQ(probe(back, "stream=pix_fmt").rfind("rgba", 0), 0u);
    auto alpha = alpha_samples(back);
    ASSERT_FALSE(alpha.empty());
    // A lost alpha would read as 255. The source is one flat colour, so the first pixel is enough.
    EXPECT_LT(alpha[0], 200);
}

TEST(ToolRunnerMedia, Ffmpegs71AiffAndCafOutputsGetTheirLayoutAndTheNotice) {
    engine_support::PrivateTmpdir tmp;
    struct Row {
        const char* extension;
        const char* pan;
        const char* codec;
        // The two false rows keep one condition each out of reach: one has the right container but
        // 5.1 sound, the other has 7.1 sound in a WAV.
        bool patched;
    } rows[] = {
        {"caf", kPan71, "pcm_s16le", true},
        {"caf", kPan71, "flac", true},
        {"aiff", kPan71, "pcm_s16be", true},
        {"caf", kPan51, "pcm_s16le", false},
        {"wav", kPan71, "pcm_s16le", false},
    };
    // Each row gets a new Log and a new output, so the notice of one run cannot be counted for the
    // next.
    for (const auto& row : rows) {
        std::string output = temp_files::new_owned_path(row.extension);
        Log log;
        auto out = call_local_tool(ffmpeg({"-hide_banner", "-y", "-f", "lavfi", "-i", "sine", "-t", "0.1", "-af", row.pan, "-c:a", row.codec,
                                           output},
                                          log, "", std::string("run-1")));
        ASSERT_TRUE(out) << row.codec << ": " << out.error();
        std::string bytes = read(output);
        // AIFF writes the chunk name in capitals and CAF in small letters, and the search is
        // case-sensitive.
        auto chan = bytes.find(std::string(row.extension) == "aiff" ? "CHAN" : "chan");
        if (row.patched) {
            ASSERT_NE(chan, std::string::npos);
            // The layout follows the chunk header, which is a 4-byte name plus an 8-byte size in
            // CAF and a 4-byte size in AIFF. In a CAF, a chunk name found at 52 has its 12 layout
            // bytes from 64 to 75.
            EXPECT_EQ(bytes.substr(chan + (bytes.starts_with("caff") ? 12 : 8), 12), kBitmapLayout) << row.codec;
            // The notice comes last, to everyone and to the run's own log.
            ASSERT_FALSE(log.lines.empty());
            EXPECT_EQ(log.lines.back(), std::make_pair(std::string("ffmpeg-log"), std::string(kNotice))) << row.codec;
            ASSERT_FALSE(log.own.empty());
            EXPECT_EQ(log.own.back(), (shell::Json{{"logId", "run-1"}, {"text", kNotice}})) << row.codec;
        } else {
            EXPECT_EQ(log.count(kNotice), 0) << row.extension;
            EXPECT_EQ(bytes.find(kBitmapLayout), std::string::npos) << row.extension;
        }
        fs::remove(output);
    }
}

TEST(ToolRunnerMedia, TheLayoutFixTouchesOnlyOwnedOutputsAndItsFailureFailsTheCall) {
    engine_support::PrivateTmpdir tmp;
    // The full path is taken before the world with the scripted FFmpeg is set up, so the source
    // below comes from the real program. GLib allocates the string and g_autofree releases it at
    // the end of the test.
    g_autofree char* real_ffmpeg = g_find_program_in_path("ffmpeg");
    ASSERT_TRUE(real_ffmpeg);
    // A user's own 7.1 CAF in the run-time scope, named as the last argument.
    engine_support::TempDir user;
    const std::string theirs = (user.path / "theirs.caf").string();
    run(real_ffmpeg, {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine", "-t", "0.1", "-af", kPan71, theirs});
    const std::string before = read(theirs);
    // Confirms that the file holds the layout the fix would change. Without this, finding it
    // unchanged later would prove nothing.
    ASSERT_NE(before.find(kFfmpeg71), std::string::npos);
    shell::fs_scope::reset_for_tests();
    shell::fs_scope::allow_directory(user.path.string(), true);

    tool_world::World w;
    // A managed FFmpeg that succeeds, writing a cut-off CAF when its last
    // argument ends in ".caf" and is not the user's file.
    w.tool(w.tools / "ffmpeg/ffmpeg", "", 0,
           "for a; do last=$a; done\n"
           "[ \"$last\" = '" + theirs + "' ] && exit 0\n"
           "printf 'caff\\000\\001\\000\\000desc\\000\\000\\000\\000\\000\\000\\000\\040' > \"$last\"; exit 0");
    Log log;
    // The user's file is an input here, but it is also the last argument, where an output would
    // stand. The script exits without touching it, so a changed byte could only come from the
    // runner.
    auto kept = call_local_tool(ffmpeg({"-i", theirs}, log));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(read(theirs), before) << "a user's file was patched";
    EXPECT_EQ(log.count(kNotice), 0);

    std::string output = temp_files::new_owned_path("caf");
    auto cut = call_local_tool(ffmpeg({"-f", "lavfi", "-i", "sine", output}, log));
    // The script exits with 0 in this case too, so the failure can only come from the pass after
    // the run.
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "Could not finalize audio channel layout: Invalid audio container chunk length");
    // The script writes an 8-byte file header and a 12-byte chunk header. That chunk announces
    // octal 40, which is 32 bytes, and none follow. The size of 20 shows that the failed pass
    // added and cut nothing.
    EXPECT_EQ(read(output).size(), 20u);
    shell::fs_scope::reset_for_tests();
}

TEST(ToolRunnerMedia, TheAlphaPassUsesTheResolvedProgramAndItsFailureIsTheCalls) {
    engine_support::PrivateTmpdir tmp;
    media_probe::clear_alpha_cache();
    tool_world::World w;
    // The content does not matter, because the scripted FFmpeg answers with headers of its own.
    const std::string webm = temp_files::write_temp_file("not really a WebM", std::string("webm")).value();
    const std::string png = temp_files::new_owned_path("png");
    const fs::path calls = w.root.path / "calls";
    // Builds an FFmpeg that notes its first argument in the calls file and answers by it: -version
    // prints a version, -nostdin prints the given headers to standard error and exits with 1, and
    // anything else counts as the conversion and echoes its arguments. The headers end up as a
    // printf format in single quotes, so line feeds are passed as escapes and a quote as \047.
    auto script = [&](const fs::path& where, const std::string& headers) {
        w.tool(where, "", 0,
               "echo \"$1\" >> '" + calls.string() + "'\n"
               "case \"$1\" in\n"
               "  -version) echo 'ffmpeg version 5.1'; exit 0;;\n"
               "  -nostdin) printf '" + headers + "' >&2; exit 1;;\n"
               "esac\n"
               "echo \"$*\"; exit 0");
    };
    // Answers the starts since the last time it was asked, because it deletes the file after
    // reading. A missing file gives an empty list, which means that nothing was started.
    auto lines = [&] {
        std::ifstream in(calls);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        fs::remove(calls);
        return out;
    };
    // The managed copy cannot read the headers: the call fails with the
    // header reader's sentence, and the conversion never starts.
    script(w.tools / "ffmpeg/ffmpeg", "Invalid data found when processing input\\n");
    Log log;
    // A call refused for its folder reads no headers either.
    auto refused = ffmpeg({"-i", webm, png}, log);
    refused.working_dir = "/etc";
    EXPECT_EQ(call_local_tool(refused).error(), "Working directory is outside the permitted scope: /etc");
    EXPECT_TRUE(lines().empty());
    auto failed = call_local_tool(ffmpeg({"-i", webm, png}, log));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not inspect media input: Invalid data found when processing input\n");
    EXPECT_EQ(lines(), (std::vector<std::string>{"-nostdin"}));

    // A saved location reads the headers and runs the conversion.
    const fs::path saved = w.root.path / "saved/ffmpeg";
    script(saved,
           "Input #0, matroska,webm, from \\047x\\047:\\n  Stream #0:0: Video: vp9, yuv420p, 64x64\\n    Metadata:\\n"
           "      alpha_mode      : 1\\n");
    // The path is registered here as well as named in the call, since a path that only the call
    // names does not choose the program.
    w.choose("ffmpeg", saved.string());
    auto out = call_local_tool(ffmpeg({"-i", webm, png}, log, saved.string()));
    ASSERT_TRUE(out) << out.error();
    // FFmpeg gets the demuxers of the route, and writes its output in its run folder.
    const std::string head = "-c:0 libvpx-vp9 -format_whitelist matroska -protocol_whitelist file -i " + webm + " ";
    const std::string tail = "/" + fs::path(png).filename().string() + "\n";
    EXPECT_EQ(out.value().substr(0, head.size()), head);
    // Both sizes are unsigned, so the subtraction below would wrap round on a shorter answer.
    ASSERT_GE(out.value().size(), tail.size());
    EXPECT_EQ(out.value().substr(out.value().size() - tail.size()), tail);
    auto seen = lines();
    ASSERT_GE(seen.size(), 2u);
    // Only the last two starts are compared, as other questions such as -version may come before
    // them. The header read must directly precede the conversion.
    EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()), (std::vector<std::string>{"-nostdin", "-c:0"}));
    // The one start is the header read of the failed call above.
    EXPECT_EQ(w.starts(w.tools / "ffmpeg/ffmpeg"), 1) << "the managed copy ran again";
}
