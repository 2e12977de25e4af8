// The preparation with this machine's ImageMagick and FFmpeg on animations
// the suite makes itself, with stub tools that fail or hang, and the
// command's refusals. Every test runs under its own TMPDIR.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../conversion_jobs/engine_support.h"
#include "../support/run_command.h"
#include "animated_image/animated_image.h"
#include "conversion_jobs/jobs.h"
#include "shell/fs_scope.h"
#include "tool_sandbox/sandbox.h"
#include "../support/wait.h"

namespace fs = std::filesystem;
using namespace animated_image;

namespace {

// The temporary folder's entries, to show what a run left behind.
std::vector<std::string> entries(const fs::path& dir) {
    // Directory order is unspecified, so callers compare whole lists only where a single entry is
    // expected, and otherwise test for emptiness or for a prefix.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// std::system returns a wait status, which is 0 only when the shell ran and its last command
// exited with 0; a signal or a missing program counts as failure.
bool run_shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Single quotes keep spaces and dollar signs literal for the shell. The path itself must hold no
// single quote, since none is escaped.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Appends the low bytes of v, least significant first: put_le(out, 250, 3) adds FA 00 00. bytes
// may be at most 4, because a shift of 32 or more on a uint32_t is undefined.
void put_le(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// An animated WebP with exactly these frame durations: each frame a whole
// canvas of one colour (five in turn), a still lossless WebP written by
// ImageMagick whose VP8L chunk is wrapped in an ANMF chunk. ImageMagick's
// own animated writer drops frames of 0 ms, so the container is put
// together here.
fs::path make_animation(const fs::path& dir, const std::vector<uint32_t>& durations_ms, uint32_t width = 6,
                        uint32_t height = 4) {
    // Neighbouring frames differ in colour, so a frame that is dropped or merged changes the
    // sequence instead of hiding behind an identical neighbour.
    const char* colours[] = {"red", "lime", "blue", "yellow", "magenta"};
    std::string stills[5];
    // Makes no more stills than there are frames. Three durations give stills 0 to 2, and the
    // later index i % 5 then stays within those that were filled.
    for (size_t c = 0; c < 5 && c < durations_ms.size(); ++c) {
        const fs::path still = dir / ("still-" + std::to_string(c) + ".webp");
        // A failed conversion yields an empty path, which the tests assert against before they use
        // the file.
        if (std::system(("convert -size " + std::to_string(width) + "x" + std::to_string(height) + " xc:" + colours[c] +
                         " -define webp:lossless=true '" + still.string() + "' 2>/dev/null")
                            .c_str()) != 0)
            return {};
        std::ifstream in(still, std::ios::binary);
        stills[c].assign(std::istreambuf_iterator<char>(in), {});
        // A simple WebP has a 12-byte RIFF header and then an 8-byte chunk header, hence the 20
        // bytes and the name at offset 12. An extended still would begin with VP8X here, which may
        // not be nested in a frame, so it is turned down.
        if (stills[c].size() < 20 || stills[c].compare(12, 4, "VP8L") != 0) return {};
    }
    std::string frames;
    for (size_t i = 0; i < durations_ms.size(); ++i) {
        const std::string& bytes = stills[i % 5];
        std::string payload;
        // The frame header holds x, y, width - 1 and height - 1, three bytes each, so a 6 × 4
        // frame at the corner is stored as 0, 0, 5, 3. With the duration and the flag byte that
        // makes 16 bytes ahead of the image chunk.
        put_le(payload, 0, 3), put_le(payload, 0, 3), put_le(payload, width - 1, 3), put_le(payload, height - 1, 3);
        put_le(payload, durations_ms[i], 3);
        payload += '\x02';  // no blending: each frame is whole
        // Drops the still's own RIFF header and keeps its VP8L chunk complete with name, size and
        // padding.
        payload += bytes.substr(12);
        frames += "ANMF";
        // The size is taken before padding: RIFF chunks start at even offsets, and the filler byte
        // added below after an odd payload is not counted in the chunk's size.
        put_le(frames, static_cast<uint32_t>(payload.size()), 4);
        frames += payload;
        if (payload.size() % 2) frames += '\0';
    }
    // The form type is part of the body because the RIFF size counts it, while leaving out the
    // eight bytes of "RIFF" and the size itself.
    std::string body = "WEBPVP8X";
    // Ten bytes follow: one of flags, three reserved, and three each for canvas width - 1 and
    // height - 1.
    put_le(body, 10, 4);
    body += '\x12';  // animation and alpha
    put_le(body, 0, 3), put_le(body, width - 1, 3), put_le(body, height - 1, 3);
    body += "ANIM";
    // Six bytes of payload: a four-byte background colour and a two-byte loop count, where 0 means
    // looping forever.
    put_le(body, 6, 4), put_le(body, 0, 4), put_le(body, 0, 2);
    body += frames;
    std::string file = "RIFF";
    put_le(file, static_cast<uint32_t>(body.size()), 4);
    file += body;
    const fs::path out = dir / "moving.webp";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed to anyone who reads it.
    std::ofstream(out, std::ios::binary) << file;
    return out;
}

// The container of an animation without image data: enough for the walk,
// never read by the stub tools.
fs::path make_container(const fs::path& dir, size_t count) {
    // The explicit length is needed because the literal contains zero bytes, at which a plain C
    // string would end. It is a 12-byte RIFF header, an 8-byte chunk header and 10 bytes of VP8X
    // data; the stored 1 and 1 mean a canvas of 2 × 2.
    std::string file("RIFF\4\0\0\0WEBPVP8X\x0a\0\0\0\x12\0\0\0\1\0\0\1\0\0", 30);
    // Each frame announces 0x10 = 16 bytes: twelve zeros for a 1 × 1 frame at the corner, three
    // bytes of duration (0x64 = 100 ms) and one of flags. No image chunk follows.
    for (size_t i = 0; i < count; ++i) file += std::string("ANMF\x10\0\0\0", 8) + std::string(12, '\0') + std::string("\x64\0\0\0", 4);
    const fs::path out = dir / "container.webp";
    std::ofstream(out, std::ios::binary) << file;
    return out;
}

// The first byte is widened to uint32_t before its shift, since a value of 0x80 or more shifted by
// 24 would not fit in an int.
uint32_t be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// Each APNG frame's delay in milliseconds, read from its fcTL chunk.
std::vector<double> apng_delays(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<double> delays;
    // Starts behind the 8-byte PNG signature. A chunk takes at least 12 bytes (length, type and
    // checksum), so the condition keeps the length and the type readable and ends the walk on a
    // cut-off tail.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const uint32_t size = be32(p);
        if (std::string(bytes, at + 4, 4) == "fcTL" && size >= 26) {
            // Skips the chunk's length and type, then 20 bytes of sequence number, width, height
            // and two offsets, to reach the delay's numerator and denominator.
            const unsigned char* d = p + 8 + 20;
            const unsigned num = (d[0] << 8) | d[1], den = (d[2] << 8) | d[3];
            // APNG reads a denominator of 0 as 100. Multiplying before dividing keeps whole
            // milliseconds exact, so the tests can compare doubles directly: 1000.0 * 1 / 4 is
            // exactly 250.
            delays.push_back(1000.0 * num / (den ? den : 100));
        }
        // Steps over length, type, data and checksum; PNG chunks have no padding.
        at += 12 + size;
    }
    return delays;
}

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
    const fs::path path = dir / name;
    // The temporary stream must be closed before the script is run, because Linux refuses to
    // execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

struct Finder {
    // What the lookup answers for each tool; an empty optional plays a tool that isn't installed.
    // The defaults stand for the real programs, and tests swap in the paths of stubs.
    std::optional<std::string> magick = "convert", ffmpeg = "ffmpeg";
    // Records each lookup in order, so that a test can show that none took place.
    std::vector<std::string> asked;
    ToolFinder get() {
        // The function captures this, so the Finder has to outlive it and stay where it is.
        // Changes to magick or ffmpeg made after get() still take effect, and any name other than
        // "magick" is answered with ffmpeg.
        return [this](std::string_view tool) {
            asked.emplace_back(tool);
            return tool == "magick" ? magick : ffmpeg;
        };
    }
};

// Stubs that note what they saw in the test's own folders run unconfined.
struct Unconfined {
    // Tied to the object's lifetime so that confinement comes back even when an ASSERT or a skip
    // leaves the test early. The destructor sets it to true rather than to an earlier value, so
    // two of these must not be nested.
    Unconfined() { tool_sandbox::set_confinement_for_tests(false); }
    ~Unconfined() { tool_sandbox::set_confinement_for_tests(true); }
};

bool tools_present() { return run_shell("convert -version >/dev/null 2>&1 && ffmpeg -version >/dev/null 2>&1"); }

}  // namespace

TEST(PrepareAnimatedImage, ApngKeepsEveryFrameAndDuration) {
    if (!tools_present()) GTEST_SKIP() << "ImageMagick and FFmpeg are needed";
    engine_support::PrivateTmpdir tmp;
    const fs::path input = make_animation(tmp.root.path, {100, 0, 250, 1000});
    ASSERT_FALSE(input.empty());
    // The result has two layers: an error when the file can't be read as expected, and a null
    // value when it is not an animation. Both are checked before the durations are used.
    auto info = animation_info(input.string());
    ASSERT_TRUE(info && info.value()) << (info ? "not animated" : info.error());
    // A frame of 0 ms is counted as 1 ms, so it keeps a place of its own in the timeline; the APNG
    // delays further down must show the same 1.
    ASSERT_EQ(info.value()->durations_ms, (std::vector<uint32_t>{100, 1, 250, 1000}));

    Finder finder;
    auto prepared = prepare("main", input.string(), std::nullopt, finder.get());
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_TRUE(prepared.value());
    const fs::path output = *prepared.value();
    EXPECT_EQ(output.parent_path(), tmp.temp);
    // rfind with position 0 can match only at the start, so a result of 0 means the name begins
    // with the prefix.
    EXPECT_EQ(output.filename().string().rfind("vessa-temp-", 0), 0u);
    EXPECT_EQ(output.extension(), ".png");
    EXPECT_EQ(apng_delays(output), (std::vector<double>{100, 1, 250, 1000}));
    EXPECT_EQ(entries(tmp.temp), std::vector<std::string>{output.filename().string()}) << "the work folder is gone";
}

// 300 whole 640×360 frames: ImageMagick's cache for them and their
// coalesced copies is past what a fixed 512 MiB disk limit admits.
TEST(PrepareAnimatedImage, LongAnimationAtVideoSizeKeepsEveryFrame) {
    if (!tools_present()) GTEST_SKIP() << "ImageMagick and FFmpeg are needed";
    engine_support::PrivateTmpdir tmp;
    std::vector<uint32_t> durations;
    // Delays cycle from 10 to 70 ms, so a lost or shifted frame shows up as a mismatch. Frame 150
    // is the one of 0 ms, expected back as 1.
    for (uint32_t i = 0; i < 300; ++i) durations.push_back(i == 150 ? 0 : 10 + (i % 7) * 10);
    const fs::path input = make_animation(tmp.root.path, durations, 640, 360);
    ASSERT_FALSE(input.empty());
    Finder finder;
    auto prepared = prepare("main", input.string(), std::nullopt, finder.get());
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_TRUE(prepared.value());
    std::vector<double> expected(durations.begin(), durations.end());
    expected[150] = 1;
    EXPECT_EQ(apng_delays(*prepared.value()), expected);
    std::ifstream apng(*prepared.value(), std::ios::binary);
    // Enough for the 8-byte signature, the length and type of IHDR, and then the width at offset
    // 16 and the height at offset 20.
    unsigned char head[24] = {};
    apng.read(reinterpret_cast<char*>(head), sizeof head);
    EXPECT_EQ(be32(head + 16), 640u);
    EXPECT_EQ(be32(head + 20), 360u);
    EXPECT_EQ(entries(tmp.temp), std::vector<std::string>{fs::path(*prepared.value()).filename().string()});
}

TEST(PrepareAnimatedImage, StillWebpIsNullWithoutLookingForTools) {
    engine_support::PrivateTmpdir tmp;
    const fs::path still = tmp.root.path / "still.webp";
    ASSERT_TRUE(run_shell("convert -size 4x4 xc:red " + quoted(still) + " 2>/dev/null"));
    Finder finder;
    // With both lookups empty, any attempt to use a tool would give an error. The null result and
    // the empty record together show that the still is recognised before the tools are looked up.
    finder.magick.reset();
    finder.ffmpeg.reset();
    auto prepared = prepare("main", still.string(), std::nullopt, finder.get());
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_FALSE(prepared.value());
    EXPECT_TRUE(finder.asked.empty());
}

TEST(PrepareAnimatedImage, MissingToolsAndFailingToolsLeaveNothing) {
    engine_support::PrivateTmpdir tmp;
    const fs::path input = make_container(tmp.root.path, 2);
    // Two lines on the error stream, because the message is expected to carry that stream whole,
    // including its final newline.
    const fs::path failing = write_script(tmp.root.path, "failing", "echo 'one bad frame' >&2\necho 'and another' >&2\nexit 3\n");
    // The shell kills itself and so leaves nothing on the error stream; the expected message
    // therefore ends right after the colon.
    const fs::path killed = write_script(tmp.root.path, "killed", "kill -9 $$\n");
    // Writes part of the output it was given last, then fails.
    const fs::path half = write_script(tmp.root.path, "half",
                                       "for a; do last=$a; done\necho partial > \"$last\"\necho 'muxer gave up' >&2\nexit 1\n");
    struct Row {
        const char* name;
        std::optional<std::string> magick, ffmpeg;
        std::string error;
    } rows[] = {
        {"no_imagemagick", std::nullopt, "ffmpeg", "ImageMagick is needed to preserve this animated WebP"},
        {"no_ffmpeg", "convert", std::nullopt, "FFmpeg is needed to preserve this animation"},
        {"imagemagick_fails", failing.string(), "ffmpeg", "Couldn\u2019t preserve the animated image: one bad frame\nand another\n"},
        {"ffmpeg_fails", write_script(tmp.root.path, "frames", "exit 0\n").string(),
         failing.string(), "Couldn\u2019t preserve the animated image: one bad frame\nand another\n"},
        {"ffmpeg_fails_after_writing", write_script(tmp.root.path, "frames2", "exit 0\n").string(), half.string(),
         "Couldn\u2019t preserve the animated image: muxer gave up\n"},
        {"imagemagick_killed", killed.string(), "ffmpeg", "Couldn\u2019t preserve the animated image: "},
        {"not_startable", (tmp.root.path / "absent").string(), "ffmpeg",
         "Could not start " + (tmp.root.path / "absent").string() + ": No such file or directory"},
    };
    // Where FFmpeg is meant to fail, the ImageMagick stub exits with 0 and writes no frames. That
    // is enough to reach the second step, which shows that success is judged by the exit status
    // there.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Finder finder;
        finder.magick = row.magick, finder.ffmpeg = row.ffmpeg;
        auto prepared = prepare("main", input.string(), std::nullopt, finder.get());
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error(), row.error);
        // The streamed message is evaluated only when the expectation fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(entries(tmp.temp).empty()) << "left: " << entries(tmp.temp).front();
    }
}

TEST(PrepareAnimatedImage, ToolsGetTheirExactCommandsAndTheListItsDurations) {
    engine_support::PrivateTmpdir tmp;
    Unconfined unconfined;
    const fs::path input = tmp.root.path / "in.webp";
    const fs::path log = tmp.root.path / "calls";
    // Each stub logs its arguments one a line; the FFmpeg one also copies the
    // list it was given, which goes with the folder.
    const std::string record = "for a; do echo \"$a\" >> " + quoted(log) + "; done\necho --- >> " + quoted(log) + "\n";
    // The ImageMagick stub writes no frames; the second call still has to follow once this one
    // exits with 0.
    const fs::path magick = write_script(tmp.root.path, "magick", record);
    // Argument 8 is the list file that follows -i, as the expected command below shows. It has to
    // be copied while the stub runs, since the folder is removed before convert returns.
    const fs::path ffmpeg =
        write_script(tmp.root.path, "ffmpeg", record + "cp \"$8\" " + quoted(tmp.root.path / "list") + "\n");
    // The durations are given as the reader would deliver them, with 1 in place of 0. The last
    // one, 250, must reappear as the final delay of 250/1000, since a list of start-to-start
    // durations alone does not settle how long the last frame stays.
    AnimationInfo info{3, 2, {100, 1, 250}};
    const std::string output = (tmp.temp / "vessa-temp-out.png").string();
    auto converted = convert(input.string(), output, info, magick.string(), ffmpeg.string(), "main", std::nullopt);
    ASSERT_TRUE(converted) << converted.error();

    std::ifstream in(log);
    // Begins with one empty call, and each "---" opens the next. Two logged runs thus leave three
    // entries, the last of them empty, which is popped after the loop.
    std::vector<std::vector<std::string>> calls(1);
    for (std::string line; std::getline(in, line);) {
        if (line == "---")
            calls.emplace_back();
        else
            calls.back().push_back(line);
    }
    calls.pop_back();
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[0].size(), 12u);
    // The folder's name differs from run to run, so it is taken from the frame pattern,
    // ImageMagick's twelfth argument, and reused in both expected commands.
    const std::string folder = fs::path(calls[0][11]).parent_path().string();
    EXPECT_EQ(fs::path(folder).parent_path(), tmp.temp);
    EXPECT_EQ(fs::path(folder).filename().string().rfind("mrv-animation-", 0), 0u);
    // The prefix is 14 characters long, which leaves six for the part that makes the name unique.
    EXPECT_EQ(fs::path(folder).filename().string().size(), 20u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-limit", "memory", "128MiB", "-limit", "map", "256MiB", "-limit", "disk",
                                                  "512MiB", "webp:" + input.string(), "-coalesce",
                                                  folder + "/frame-%06d.png"}));
    // FFmpeg writes the output in its own run folder; it is moved beside its name once the run succeeded.
    ASSERT_FALSE(calls[1].empty());
    const fs::path written = calls[1].back();
    EXPECT_EQ(written.filename(), fs::path(output).filename());
    EXPECT_EQ(written.parent_path().parent_path(), tmp.temp);
    EXPECT_NE(written.parent_path().filename().string().find(".run-"), std::string::npos) << written;
    // The run folder's name can't be predicted. Its parts were checked above, so the final path is
    // put in its place and the rest can be compared in one go.
    calls[1].back() = output;
    EXPECT_EQ(calls[1], (std::vector<std::string>{"-nostdin", "-v", "error", "-y", "-safe", "0", "-i",
                                                  folder + "/frames.ffconcat", "-fps_mode", "passthrough", "-pix_fmt",
                                                  "rgba", "-plays", "1", "-final_delay", "250/1000", "-f", "apng", output}));
    std::ifstream list(tmp.root.path / "list");
    // Compares against the same function that builds the list, so this shows that the file is
    // written unchanged, not that the list's format is right.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(list)), {}), concat_list(info.durations_ms));
    EXPECT_FALSE(fs::exists(folder));
}

TEST(PrepareAnimatedImage, FramesThatCannotFitAreRefusedBeforeAnyToolRuns) {
    engine_support::PrivateTmpdir tmp;
    const fs::path marker = tmp.root.path / "ran";
    const fs::path tool = write_script(tmp.root.path, "tool", "touch " + quoted(marker) + "\n");
    // 16,777,216 × 16,777,216 × 4 bytes a frame fits on no disk.
    AnimationInfo info{1u << 24, 1u << 24, {10, 10}};
    // The input was never created. The free-space sentence is expected all the same, so that check
    // comes before anything depends on the file.
    auto converted = convert((tmp.root.path / "in.webp").string(), (tmp.temp / "out.png").string(), info, tool.string(),
                             tool.string(), "main", std::nullopt);
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error(), "Not enough free disk space to preserve every animation frame. Free some space and try again.");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(entries(tmp.temp).empty());
}

// A small file system of its own as TMPDIR, unmounted when the test ends.
struct SmallTmpdir {
    fs::path path;
    bool mounted = false;
    std::optional<std::string> saved;
    SmallTmpdir(const fs::path& at, const std::string& size) : path(at) {
        fs::create_directory(path);
        // The mount can fail for lack of privileges. TMPDIR is redirected even then, so a test
        // must look at mounted before it relies on the size.
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        // Copied into a string before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = getenv("TMPDIR")) saved = old;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~SmallTmpdir() {
        saved ? setenv("TMPDIR", saved->c_str(), 1) : unsetenv("TMPDIR");
        // A lazy unmount detaches the folder at once even if something still has a file open
        // there. The tests declare this object after their PrivateTmpdir, so the mount is gone
        // before that one is torn down.
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
};

TEST(PrepareAnimatedImage, SmallTemporaryFolderGivesTheFreeSpaceSentences) {
    engine_support::PrivateTmpdir tmp;
    Unconfined unconfined;
    const fs::path input = make_container(tmp.root.path, 2);
    const fs::path marker = tmp.root.path / "ran";
    Finder finder;
    finder.magick = finder.ffmpeg = write_script(tmp.root.path, "tool", "touch " + quoted(marker) + "\n").string();
    {
        // 32 MiB is below the 64 MiB that is kept in reserve, so prepare refuses with its own
        // sentence, which differs from the one convert gives for the frames.
        SmallTmpdir small(tmp.root.path / "small", "32m");
        if (!small.mounted) GTEST_SKIP() << "mounting a small tmpfs needs privileges this run lacks";
        auto prepared = prepare("main", input.string(), std::nullopt, finder.get());
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error(), "Not enough free disk space for a preview. Free some space, then reopen the file.");
        EXPECT_TRUE(entries(small.path).empty());
    }
    {
        // 1000 × 1000 × 4 × 100 + 64 MiB is more than 80 MiB holds, though
        // the reserve alone fits.
        SmallTmpdir small(tmp.root.path / "medium", "80m");
        ASSERT_TRUE(small.mounted);
        // A hundred frames need 400,000,000 bytes, or 467,108,864 with the reserve, against the
        // 83,886,080 that the folder holds.
        AnimationInfo info{1000, 1000, std::vector<uint32_t>(100, 40)};
        auto converted = convert(input.string(), (small.path / "vessa-temp-x.png").string(), info, *finder.magick,
                                 *finder.ffmpeg, "main", std::nullopt);
        ASSERT_FALSE(converted);
        EXPECT_EQ(converted.error(),
                  "Not enough free disk space to preserve every animation frame. Free some space and try again.");
        EXPECT_TRUE(entries(small.path).empty());
        // Two tiny frames fit.
        AnimationInfo tiny{2, 2, {40, 40}};
        EXPECT_TRUE(convert(input.string(), (small.path / "vessa-temp-x.png").string(), tiny, *finder.magick,
                            *finder.ffmpeg, "main", std::nullopt));
        EXPECT_TRUE(entries(small.path).empty());
    }
    EXPECT_TRUE(fs::exists(marker)) << "the tiny animation ran its tools";
}

TEST(PrepareAnimatedImage, DiskLimitFollowsTheFramesAndTheFreeSpace) {
    engine_support::PrivateTmpdir tmp;
    Unconfined unconfined;
    const fs::path log = tmp.root.path / "calls";
    // For ImageMagick the ninth argument is the disk limit. FFmpeg runs the same stub and logs its
    // own ninth argument on the second line, which is why only the first line is read back.
    const fs::path tool = write_script(tmp.root.path, "tool", "echo \"$9\" >> " + quoted(log) + "\n");
    // What ImageMagick is handed after "-limit disk", one call each.
    auto disk_limit_given = [&](const fs::path& dir, const AnimationInfo& info) -> std::string {
        // The stub appends, so the log of an earlier call has to go or its first line would be
        // read again.
        fs::remove(log);
        auto converted = convert((tmp.root.path / "in.webp").string(), (dir / "vessa-temp-x.png").string(), info,
                                 tool.string(), tool.string(), "main", std::nullopt);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be
        // used in a function that returns a string.
        EXPECT_TRUE(converted) << converted.error();
        std::ifstream in(log);
        std::string first;
        std::getline(in, first);
        return first;
    };
    const AnimationInfo long_one{640, 360, std::vector<uint32_t>(300, 33)};
    {
        // Plenty of room: every frame twice at 8 bytes a pixel, in MiB.
        SmallTmpdir large(tmp.root.path / "large", "4g");
        if (!large.mounted) GTEST_SKIP() << "mounting a small tmpfs needs privileges this run lacks";
        // 640 × 360 pixels × 8 bytes × 2 copies × 300 frames is 1,105,920,000 bytes, about 1054.7
        // MiB, rounded up.
        EXPECT_EQ(disk_limit_given(large.path, long_one), "1055MiB");
        // Two tiny frames need 768 bytes by the same sum, so the lower bound of 512 MiB applies.
        EXPECT_EQ(disk_limit_given(large.path, AnimationInfo{6, 4, {40, 40}}), "512MiB");
    }
    {
        // 700 MiB less the 276,480,000 bytes of PNG frames.
        SmallTmpdir small(tmp.root.path / "small", "700m");
        ASSERT_TRUE(small.mounted);
        // 734,003,200 - 276,480,000 leaves 457,523,200 bytes, about 436.3 MiB, rounded down. The
        // free space wins here over both the 1055 MiB wanted and the 512 MiB minimum, and the 64
        // MiB reserve is not taken off.
        EXPECT_EQ(disk_limit_given(small.path, long_one), "436MiB");
        EXPECT_TRUE(entries(small.path).empty());
    }
}

TEST(PrepareAnimatedImage, CancelDuringTheJoinLeavesNoFolderNorOutput) {
    if (!tools_present()) GTEST_SKIP() << "ImageMagick and FFmpeg are needed";
    engine_support::PrivateTmpdir tmp;
    Unconfined unconfined;
    const fs::path input = make_animation(tmp.root.path, {100, 200});
    ASSERT_FALSE(input.empty());
    const fs::path pid_file = tmp.root.path / "pid";
    // The process id is written under another name and then moved, so the file appears complete
    // and is never read half written. exec lets sleep take over the shell's process, which makes
    // the recorded id that of the process that hangs.
    const fs::path slow = write_script(tmp.root.path, "slow-ffmpeg",
                                       "echo $$ > " + quoted(pid_file) + ".part\nmv " + quoted(pid_file) + ".part " +
                                           quoted(pid_file) + "\nexec sleep 60\n");
    const std::string id = "anim-cancel-1";
    // The job is registered before the preparation starts, so that the cancel below has a job
    // under this label and id to act on.
    ASSERT_TRUE(conversion_jobs::begin("main", id));
    Finder finder;
    finder.ffmpeg = slow.string();
    // Filled by the worker and read only after join(), so it needs no lock. The outer optional
    // tells whether prepare returned at all.
    std::optional<shell::Result<std::optional<std::string>>> prepared;
    std::thread worker([&] { prepared.emplace(prepare("main", input.string(), id, finder.get())); });
    test_support::wait_until([&] { return fs::exists(pid_file); });
    ASSERT_TRUE(fs::exists(pid_file)) << "the slow stub never started";
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    // While it hangs, the frames and the list are on disk.
    bool saw_folder = false;
    for (const auto& name : entries(tmp.temp)) saw_folder |= name.rfind("mrv-animation-", 0) == 0;
    EXPECT_TRUE(saw_folder);

    // The clock runs across both the cancel and the join, so it covers the time the preparation
    // takes to stop its tool and clean up.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(conversion_jobs::cancel("main", id));
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "not the stub's 60 s";
    ASSERT_TRUE(prepared && !*prepared);
    EXPECT_EQ(prepared->error(), "Conversion cancelled");
    EXPECT_TRUE(engine_support::eventually_gone(pid));
    EXPECT_TRUE(entries(tmp.temp).empty()) << "left: " << entries(tmp.temp).front();
    EXPECT_TRUE(conversion_jobs::finish("main", id));

    // The finished APNG belongs to the conversion: its cancel deletes it.
    const fs::path writes = write_script(tmp.root.path, "writes", "for a; do last=$a; done\necho apng > \"$last\"\n");
    // One stub plays both tools, as each gets its output path last. As ImageMagick it writes a
    // file named literally after the frame pattern, which goes with the work folder.
    finder.magick = finder.ffmpeg = writes.string();
    ASSERT_TRUE(conversion_jobs::begin("main", id));
    auto done = prepare("main", input.string(), id, finder.get());
    ASSERT_TRUE(done && done.value()) << (done ? "null" : done.error());
    EXPECT_TRUE(fs::exists(*done.value()));
    // The preparation has already returned here; the job stays open until finish, and until then
    // it still has the output to delete.
    EXPECT_TRUE(conversion_jobs::cancel("main", id));
    EXPECT_FALSE(fs::exists(*done.value()));
    EXPECT_TRUE(conversion_jobs::finish("main", id));

    // A cancelled job starts nothing and writes nothing.
    ASSERT_TRUE(conversion_jobs::begin("main", id));
    // Cancelled before prepare is called, with stubs that would succeed, so the error can only
    // come from the job's state.
    ASSERT_TRUE(conversion_jobs::cancel("main", id));
    auto again = prepare("main", input.string(), id, finder.get());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Conversion cancelled");
    EXPECT_TRUE(entries(tmp.temp).empty());
    EXPECT_TRUE(conversion_jobs::finish("main", id));
}

TEST(PrepareAnimatedImageCommand, RefusesCallersAndPathsItMayNotUse) {
    engine_support::PrivateTmpdir tmp;
    // An owned still WebP: accepted from anywhere outside the scope, null.
    const fs::path owned = tmp.temp / "vessa-temp-0b6f8e1c-5d2a-4c3e-9f10-2a7b3c4d5e6f.webp";
    ASSERT_TRUE(run_shell("convert -size 4x4 xc:red webp:" + quoted(owned) + " 2>/dev/null"));
    const fs::path outside = tmp.root.path / "outside.webp";
    // A genuine still, so the refusal further down is due to where the file lies, and the same
    // file is accepted once its path has been allowed.
    fs::copy_file(owned, outside);
    const fs::path owned_dir = tmp.temp / "vessa-temp-folder";
    fs::create_directory(owned_dir);
    const fs::path link = tmp.temp / "vessa-temp-link.webp";
    fs::create_symlink(outside, link);
    // "hop/.." is the owned file to the scope's lexical view, but the system
    // follows the link first and lands on a same-named file outside.
    fs::create_directory(tmp.root.path / "sub");
    // With a real image at the place where the link leads, the refusal can't be explained by a
    // missing file.
    fs::copy_file(owned, tmp.root.path / owned.filename());
    fs::create_symlink(tmp.root.path / "sub", tmp.temp / "vessa-temp-hop");

    auto accepted = test_support::run_command("prepare_animated_image", {{"inputPath", owned.string()}}, "main");
    ASSERT_TRUE(accepted) << accepted.error();
    // Null is the answer for a still image, so this shows acceptance without needing FFmpeg or an
    // animation.
    EXPECT_TRUE(accepted.value().is_null());
    // A worker whose label ends in a full UUID may call too, and an explicit null for the
    // conversion id counts as none. The short label quick-job-x in the table is refused.
    auto from_worker = test_support::run_command(
        "prepare_animated_image", {{"inputPath", owned.string()}, {"conversionId", nullptr}},
        "quick-job-1b4e28ba-2fa1-41d2-883f-0016d3cca427");
    ASSERT_TRUE(from_worker) << from_worker.error();

    struct Row {
        const char* name;
        std::string label, path;
    } rows[] = {
        {"settings_window", "settings", owned.string()},
        {"log_window", "log", owned.string()},
        {"unknown_worker", "quick-job-x", owned.string()},
        {"relative_path", "main", owned.filename().string()},
        {"dotdot_path", "main", (owned_dir.string() + "/../" + owned.filename().string())},
        {"dotdot_through_a_link", "main", (tmp.temp / "vessa-temp-hop" / ".." / owned.filename()).string()},
        {"trailing_slash", "main", owned.string() + "/"},
        {"outside_the_scope", "main", outside.string()},
        {"owned_link_out", "main", link.string()},
        {"a_folder", "main", owned_dir.string()},
        {"missing", "main", (tmp.temp / "vessa-temp-gone.webp").string()},
    };
    // The label rows use a file that was just accepted, so only the caller differs; the path rows
    // use an accepted label, so only the path does. One sentence answers them all and gives no
    // hint of the reason.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto refused = test_support::run_command("prepare_animated_image", {{"inputPath", row.path}}, row.label);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "The selected image is no longer available");
    }

    // Once the user dropped it, the file outside is fine.
    shell::fs_scope::allow_path(outside.string());
    auto dropped = test_support::run_command("prepare_animated_image", {{"inputPath", outside.string()}}, "main");
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_TRUE(dropped.value().is_null());
}

TEST(PrepareAnimatedImage, EachToolReadsNothingBesideItsInputs) {
    if (tool_sandbox::support().landlock_abi == 0) GTEST_SKIP() << "this kernel lacks Landlock";
    engine_support::PrivateTmpdir tmp;
    const fs::path secret = tmp.root.path / "outside/secret.txt";
    fs::create_directories(secret.parent_path());
    std::ofstream(secret) << "s3cret";
    const fs::path input = tmp.root.path / "in.webp";
    // Not a real image: the stubs don't open it, and convert is given the size and durations
    // directly.
    std::ofstream(input) << "RIFF";
    // The stub that reads prints the file on its error stream and fails; the other succeeds.
    const std::string reads = "cat " + quoted(secret) + " >&2; exit 1\n";
    // In a folder of their own: a tool may read its program's folder.
    const fs::path tools = tmp.root.path / "tools";
    fs::create_directories(tools);
    const fs::path quiet = write_script(tools, "quiet", "exit 0\n");
    const fs::path reader = write_script(tools, "reader", reads);
    struct Row {
        const char* name;
        fs::path magick, ffmpeg;
    } rows[] = {{"ImageMagick", reader, quiet}, {"FFmpeg", quiet, reader}};
    // In the FFmpeg row the quiet stub has to pass as ImageMagick first, or the reader would not
    // be reached.
    AnimationInfo info{3, 2, {100, 250}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The unconfined run is the control: it proves that the stub can read the file, without
        // which the confined result would mean nothing.
        for (bool confined : {false, true}) {
            tool_sandbox::set_confinement_for_tests(confined);
            const std::string output = (tmp.temp / "vessa-temp-out.png").string();
            auto converted = convert(input.string(), output, info, row.magick.string(), row.ffmpeg.string(), "main", std::nullopt);
            // Switched back before any assertion, since a failed ASSERT returns at once and would
            // leave later tests unconfined.
            tool_sandbox::set_confinement_for_tests(true);
            ASSERT_FALSE(converted);
            if (confined)
                EXPECT_EQ(converted.error().find("s3cret"), std::string::npos) << converted.error();
            else
                EXPECT_NE(converted.error().find("s3cret"), std::string::npos) << "unconfined, the stub reads it: " << converted.error();
        }
    }
}
