// Encoder pixel formats: the help-text parser, the cache key, this machine's
// FFmpeg 5.1, and counting stand-ins that show when FFmpeg is run again.
#include "compression_editor/encoder_pixels.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "../conversion_jobs/engine_support.h"
#include "../support/run_command.h"
#include "shell/json.h"
#include "tool_sandbox/sandbox.h"

namespace fs = std::filesystem;
using namespace compression_editor;
using Names = std::vector<std::string>;

namespace {

// An executable script; every start appends one line to `count`.
std::string stand_in(const fs::path& dir, const std::string& name, const fs::path& count, const std::string& body) {
    fs::create_directories(dir);
    const fs::path path = dir / name;
    // The count line is written before the body runs, so a start is counted even when the body
    // exits with an error. The fourth argument holds the encoder asked for, such as encoder=png.
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it can be started.
    std::ofstream(path) << "#!/bin/sh\necho \"$4\" >> '" << count.string() << "'\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
}

// A file that does not exist counts as 0 lines, so a test may ask before the first start.
size_t lines(const fs::path& path) {
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// Restores PATH and HOME, and starts and ends each test with an empty cache.
struct EncoderFixture : ::testing::Test {
    engine_support::PrivateTmpdir tmp;
    engine_support::TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order they
    // are declared.
    fs::path count = dir.path / "starts";
    std::string saved_path = getenv("PATH"), saved_home = getenv("HOME") ? getenv("HOME") : "";
    // The scripted encoders count their starts outside any run folder, so they run unconfined.
    void SetUp() override {
        // The cache outlives a single test, so answers left by an earlier one could hide starts
        // that this test means to count.
        clear_encoder_cache();
        tool_sandbox::set_confinement_for_tests(false);
    }
    void TearDown() override {
        // The switch holds beyond this fixture, so it goes back on here, even after a test that
        // stopped at a failed ASSERT.
        tool_sandbox::set_confinement_for_tests(true);
        clear_encoder_cache();
        setenv("PATH", saved_path.c_str(), 1);
        setenv("HOME", saved_home.c_str(), 1);
    }
};

}  // namespace

TEST(EncoderPixelsParse, HelpTexts) {
    // The rows fix the parser's rules. The marker must open the line once leading white space is
    // gone, in exactly this case. The first line that has it decides, even with nothing after the
    // colon: the yuv420p on the next line is not picked up. Names split at Unicode spaces too, and
    // an invalid byte becomes U+FFFD inside its own name, so a, 0xff, space, b gives two names.
    struct Row {
        const char* name;
        // A hex escape takes in every hex digit that follows it, so a literal is split where the
        // next character is a letter like a; joined up, it would be read as part of the escape.
        std::string text;
        Names want;
    } rows[] = {
        {"indented_in_order",
         "Encoder libx264 [libx264 H.264]:\n    General capabilities: delay threads\n"
         "    Supported pixel formats: yuv420p yuvj420p nv12\nlibx264 AVOptions:\n",
         {"yuv420p", "yuvj420p", "nv12"}},
        {"nothing_after_colon", "Encoder x:\n    Supported pixel formats:\n    yuv420p\n", {}},
        {"first_line_decides", "Supported pixel formats: rgb24\n\nSupported pixel formats: gray\n", {"rgb24"}},
        {"carriage_returns", "Encoder png:\r\n  Supported pixel formats: rgb24 rgba\r\n", {"rgb24", "rgba"}},
        {"runs_of_unicode_space", "\xc2\xa0Supported pixel formats:\xe2\x80\x83" "a\t\tb   c \xe3\x80\x80", {"a", "b", "c"}},
        {"no_space_after_colon", "Supported pixel formats:pal8 gray", {"pal8", "gray"}},
        {"lower_case_marker", "    supported pixel formats: yuv420p\n", {}},
        {"marker_not_at_start", "Note: Supported pixel formats: yuv420p\n", {}},
        {"unknown_encoder", "Codec 'libopenh264' is not recognized by FFmpeg.\n", {}},
        {"empty", "", {}},
        {"invalid_bytes_kept_apart", "Supported pixel formats: a\xff b\n", {"a\xef\xbf\xbd", "b"}},
    };
    for (const auto& row : rows) EXPECT_EQ(parse_encoder_pixels(row.text), row.want) << row.name;
}

TEST_F(EncoderFixture, CacheKeyFollowsTheProgramFile) {
    const fs::path program = dir.path / "ffmpeg";
    std::ofstream(program) << "12345";
    const fs::path link = dir.path / "link";
    fs::create_symlink(program, link);
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    // Seconds and nanoseconds are joined without zero padding: 12 s and 7 ns give 12.7, not
    // 12.000000007. The expected keys below depend on that form.
    const std::string stamp = std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);

    EXPECT_EQ(encoder_cache_key(program.string()), program.string() + ":5:" + stamp);
    EXPECT_EQ(encoder_cache_key(link.string()), link.string() + ":5:" + stamp);  // links followed, path kept
    EXPECT_EQ(encoder_cache_key((dir.path / "gone").string()), (dir.path / "gone").string() + ":-:-");
    // A bare name is never read from the working folder, even when one lies there.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path);
    // EXPECT rather than ASSERT, so a failure still reaches the line that restores the working
    // folder, which the whole process shares.
    EXPECT_EQ(encoder_cache_key("ffmpeg"), "ffmpeg:-:-");
    fs::current_path(before);

    // Six bytes instead of five change the key even if the clock has not moved on between the two
    // writes.
    std::ofstream(program, std::ios::app) << "6";  // another size
    EXPECT_NE(encoder_cache_key(program.string()), program.string() + ":5:" + stamp);
}

TEST_F(EncoderFixture, DebianFfmpegHasX264ButNoOpenH264) {
    auto map = installed_encoder_pixels("ffmpeg");
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(map.value().size(), kProbedEncoders.size());
    for (auto encoder : kProbedEncoders) EXPECT_TRUE(map.value().count(std::string(encoder))) << encoder;
    // An encoder this FFmpeg does not know keeps its entry with an empty list; it neither drops
    // out of the map nor fails the call.
    EXPECT_EQ(map.value().at("libopenh264"), Names{});
    const Names& x264 = map.value().at("libx264");
    // Must be an ASSERT: the next check forms begin() + 3, which is only valid with three names or
    // more.
    ASSERT_GE(x264.size(), 3u);
    EXPECT_EQ(Names(x264.begin(), x264.begin() + 3), (Names{"yuv420p", "yuvj420p", "yuv422p"}));
    EXPECT_EQ(map.value().at("gif").front(), "rgb8");
}

TEST_F(EncoderFixture, ConcurrentCallsProbeOnceAndAFifthProgramEmptiesTheCache) {
    // The script answers for two encoders, one on each output stream, and exits with 1 for all of
    // them. A non-zero exit is therefore still an answer, and an encoder with no output gets an
    // empty list.
    const std::string first = stand_in(dir.path / "p0", "ffmpeg", count,
                                       "[ \"$4\" = encoder=libx264 ] && echo '  Supported pixel formats: yuv420p nv12'\n"
                                       "[ \"$4\" = encoder=png ] && echo 'Supported pixel formats: rgba' >&2\nexit 1");
    // The async policy makes both calls run on their own threads; without it they could be
    // deferred until get() and run one after the other.
    auto a = std::async(std::launch::async, [&] { return installed_encoder_pixels(first); });
    auto b = std::async(std::launch::async, [&] { return installed_encoder_pixels(first); });
    auto answer_a = a.get(), answer_b = b.get();
    ASSERT_TRUE(answer_a && answer_b);
    // One start for each of the 27 encoders. Two separate probes would have left 54 lines.
    EXPECT_EQ(lines(count), 27u);
    EXPECT_EQ(answer_a.value(), answer_b.value());
    EXPECT_EQ(answer_a.value().at("libx264"), (Names{"yuv420p", "nv12"}));
    EXPECT_EQ(answer_a.value().at("png"), Names{"rgba"});  // standard error counts too
    EXPECT_EQ(answer_a.value().at("libx265"), Names{});
    EXPECT_EQ(answer_a.value().size(), 27u);

    // Each folder gives another path and so another key. With the first program, p1 to p3 bring
    // the cache to four entries; p4 is the fifth key. The starts add up to 27 + 4 * 27 = 135.
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(installed_encoder_pixels(stand_in(dir.path / ("p" + std::to_string(i)), "ffmpeg", count, "")));
    EXPECT_EQ(lines(count), 5 * 27u);
    EXPECT_EQ(encoder_cache_size(), 1u);  // the fifth key emptied the four before it
    // The first program's entry went with the others, so it is asked again in full.
    ASSERT_TRUE(installed_encoder_pixels(first));
    EXPECT_EQ(lines(count), 6 * 27u);
}

TEST_F(EncoderFixture, AFailedRunFailsTheCallAndCachesNothing) {
    // While the flag exists the stand-in takes away its own right to run
    // after three starts, so the fourth start fails the way a vanished
    // program does. chmod leaves size and time, so the key stays.
    const fs::path program = dir.path / "p" / "ffmpeg", flag = dir.path / "flag";
    // The current start has already added its line when wc counts, so the third start sees 3 and
    // removes the execute bit. The fourth then fails to start, for root as well, since the kernel
    // wants at least one execute bit. The closing exit 0 keeps a false test in the chain from
    // setting the script's exit status.
    stand_in(dir.path / "p", "ffmpeg", count,
             "[ -e '" + flag.string() + "' ] && [ \"$(wc -l < '" + count.string() + "')\" -ge 3 ] && chmod a-x '" +
                 program.string() + "'\nexit 0");
    const std::string key = encoder_cache_key(program.string());
    std::ofstream(flag) << "";
    auto failed = installed_encoder_pixels(program.string());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("Permission denied"), std::string::npos) << failed.error();
    // The fourth start never reached the script's echo, so it left no line, and the answers
    // already collected are dropped with the failed call.
    EXPECT_EQ(lines(count), 3u);
    EXPECT_EQ(encoder_cache_size(), 0u);

    // Both files go: without the flag the script leaves its execute bit alone, and without the old
    // count the total below starts from zero.
    fs::remove(flag);
    fs::remove(count);
    fs::permissions(program, fs::perms::owner_all);
    // With the key unchanged, anything kept from the failed call would be found now, so 27 fresh
    // starts prove that nothing was.
    ASSERT_EQ(encoder_cache_key(program.string()), key);
    ASSERT_TRUE(installed_encoder_pixels(program.string()));
    EXPECT_EQ(lines(count), 27u);
}

TEST_F(EncoderFixture, CommandRefusesOtherWindowsAndCachesABareNameByName) {
    auto refused = test_support::run_command("video_encoder_pixel_formats", {{"manualToolPath", ""}}, "settings");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Open encoding settings in the converter");
    // No count file means the refusal came before any program was started.
    EXPECT_FALSE(fs::exists(count));
    EXPECT_EQ(test_support::run_command("video_encoder_pixel_formats", shell::Json::object(), "main").error(),
              "invalid args `manualToolPath` for command `video_encoder_pixel_formats`: command "
              "video_encoder_pixel_formats missing required key manualToolPath");

    // No managed copy, so the default program is the bare name on PATH; a
    // replaced program there keeps the key and the first answer.
    setenv("HOME", dir.path.c_str(), 1);
    setenv("PATH", (dir.path / "bin").c_str(), 1);
    stand_in(dir.path / "bin", "ffmpeg", count, "echo 'Supported pixel formats: yuv420p'");
    auto first = test_support::run_command("video_encoder_pixel_formats", {{"manualToolPath", ""}}, "quick");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first.value()["mjpeg"], shell::Json({"yuv420p"}));
    stand_in(dir.path / "bin", "ffmpeg", count, "echo 'Supported pixel formats: gray'");
    // Another window label than the first call, so this also shows that the answer is shared
    // between windows.
    auto again = test_support::run_command("video_encoder_pixel_formats", {{"manualToolPath", ""}}, "main");
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value(), first.value());
    EXPECT_EQ(lines(count), 27u);
}

TEST_F(EncoderFixture, TheDiskCopyServesALaterStartUntilTheProgramChanges) {
    const fs::path disk = dir.path / "cache" / "encoder-pixels.json";
    fs::create_directories(disk.parent_path());
    const std::string program = stand_in(dir.path / "p", "ffmpeg", count, "echo 'Supported pixel formats: yuv420p'");
    auto first = installed_encoder_pixels(program, disk.string());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(lines(count), 27u);
    ASSERT_TRUE(fs::exists(disk));
    EXPECT_FALSE(fs::exists(disk.string() + ".partial"));

    clear_encoder_cache();  // as a new process starts
    auto later = installed_encoder_pixels(program, disk.string());
    ASSERT_TRUE(later);
    EXPECT_EQ(later.value(), first.value());
    EXPECT_EQ(lines(count), 27u) << "a later start asks nothing";

    // The rows run in order on the same files. Each new probe writes a whole disk copy again, so
    // the next row starts from a good one and not from the damage before it.
    struct Row {
        const char* name;
        std::function<void()> change;
    } rows[] = {
        {"another_program_file", [&] { std::ofstream(program, std::ios::app) << "\n# another build\n"; }},
        {"a_torn_file", [&] { std::ofstream(disk, std::ios::trunc) << "{\"key\": "; }},
        {"an_encoder_missing", [&] {
             shell::Json saved = shell::Json::parse(std::ifstream(disk));
             // The file stays valid JSON with a matching key, so only a check that each encoder is
             // present can turn it down.
             saved["encoders"].erase("gif");
             std::ofstream(disk, std::ios::trunc) << saved.dump();
         }},
        {"a_name_that_is_no_text", [&] {
             shell::Json saved = shell::Json::parse(std::ifstream(disk));
             // Here gif is present and holds a list, but of numbers, so the elements themselves
             // have to be checked.
             saved["encoders"]["gif"] = {1, 2};
             std::ofstream(disk, std::ios::trunc) << saved.dump();
         }},
    };
    for (const auto& row : rows) {
        row.change();
        // Without this the copy in memory could answer, and the changed disk file would never be
        // read.
        clear_encoder_cache();
        const size_t before = lines(count);
        auto again = installed_encoder_pixels(program, disk.string());
        ASSERT_TRUE(again) << row.name;
        // One bad entry costs a full round of 27 starts; the good entries beside it are not
        // reused.
        EXPECT_EQ(lines(count), before + 27) << row.name << ": asked again";
        EXPECT_EQ(again.value().at("gif"), Names{"yuv420p"}) << row.name;
    }
}

TEST_F(EncoderFixture, ABareNameIsKeptOnDiskByTheFileOnPath) {
    const fs::path disk = dir.path / "encoder-pixels.json";
    stand_in(dir.path / "bin", "ffmpeg", count, "echo 'Supported pixel formats: gray'");
    setenv("PATH", (dir.path / "bin").c_str(), 1);
    ASSERT_TRUE(installed_encoder_pixels("ffmpeg", disk.string()));
    clear_encoder_cache();
    // The memory cache is empty here, so only the disk copy can keep the count at 27.
    ASSERT_TRUE(installed_encoder_pixels("ffmpeg", disk.string()));
    EXPECT_EQ(lines(count), 27u);
    // Nothing on PATH: no identity, so nothing is read or written.
    setenv("PATH", (dir.path / "nowhere").c_str(), 1);
    // The earlier copy has to go first, or the last check could not tell a file left over from one
    // newly written.
    fs::remove(disk);
    clear_encoder_cache();
    EXPECT_FALSE(installed_encoder_pixels("ffmpeg", disk.string()));
    EXPECT_FALSE(fs::exists(disk));
}
