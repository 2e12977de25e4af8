// quick_editor_metadata with this machine's FFmpeg and ImageMagick: records
// for video, audio, GIF and still images in both modes, who may ask for
// what, and failures that take every preview of the call with them.
#include "compression_editor/metadata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "../support/run_command.h"
#include "../tool_install/tool_world.h"
#include "compression_editor/editor.h"
#include "compression_editor/poster.h"
#include "media_fixtures.h"
#include "shell/fs_scope.h"
#include "temp_files/temp_files.h"

namespace fs = std::filesystem;
using shell::Json;

namespace {

// A caller label built from "quick-job-" and a lowercase UUID, passed where a test must speak as a
// single job's worker and not as "main" or plain "quick".
constexpr const char* kWorker = "quick-job-9a7f4c2e-1b3d-4e5f-8a6b-7c8d9e0f1a2b";

// Gives names only, so two snapshots of a folder compare as plain sets. It does not go into
// subfolders: a file made inside one would not show up here.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Each test gets a fresh fixture object, so the temporary folder, PATH and path scope start anew,
// while the slow-to-make media files are shared by the whole program.
struct MetadataFixture : ::testing::Test {
    // This runs before the first fixture object exists, so the media script also still finds
    // ffmpeg and convert on the machine's own PATH, not on the one that World sets.
    static void SetUpTestSuite() { media_fixtures::media(); }  // before TMPDIR is made private

    const media_fixtures::Media& m = media_fixtures::media();
    engine_support::PrivateTmpdir tmp;
    tool_world::World world;  // HOME and PATH of its own: only the tools linked below

    // One failed step of the media script leaves made false, and a fatal failure here keeps the
    // test body from running on missing files. The allowed paths are what "main" may name later;
    // anything else has to be refused or be an owned preview.
    void SetUp() override {
        ASSERT_TRUE(m.made) << "could not make the media fixtures";
        // FFmpeg is the one tool present by default. ImageMagick stays missing until a test calls
        // with_imagemagick, which lets the first failure row check that case.
        fs::create_symlink("/usr/bin/ffmpeg", world.bin / "ffmpeg");
        shell::fs_scope::reset_for_tests();
        for (const auto& path : {m.mp4, m.m4a, m.gif, m.png}) shell::fs_scope::allow_path(path);
    }
    // The scope is shared by the process and outlives the fixture object, so paths allowed for
    // this test would otherwise still be allowed in the next one.
    void TearDown() override { shell::fs_scope::reset_for_tests(); }

    // Puts a small script named magick on the private PATH that hands its arguments on to convert.
    // It names convert by full path because the private PATH does not hold it. Calling this twice
    // is harmless: the file is simply written again.
    void with_imagemagick() {
        // The unnamed stream closes at the end of this statement. That matters, because Linux
        // refuses to execute a file that is still open for writing.
        std::ofstream(world.bin / "magick") << "#!/bin/sh\nexec /usr/bin/convert \"$@\"\n";
        fs::permissions(world.bin / "magick", fs::perms::owner_all);
    }

    // Goes through the command table, so argument decoding is tested together with the command.
    // The three lists run in parallel: temporal[i] and video[i] describe files[i], and nothing
    // here makes their lengths agree, which the "temporal_short" row relies on.
    shell::Result<Json> run(const std::string& label, std::vector<std::string> files, std::vector<bool> temporal,
                            std::vector<bool> video, const std::string& mode) {
        return test_support::run_command(
            "quick_editor_metadata", {{"files", files}, {"temporal", temporal}, {"video", video}, {"mode", mode}}, label);
    }
};

// A poster or movie this call handed over: an owned preview, private, non-empty.
void expect_preview(const Json& path, const char* extension) {
    // A fatal failure returns from this helper only; the calling test goes on with its next line.
    ASSERT_TRUE(path.is_string()) << path.dump();
    const std::string p = path.get<std::string>();
    EXPECT_TRUE(compression_editor::is_owned_preview(p)) << p;
    EXPECT_EQ(fs::path(p).extension(), extension);
    struct stat info {};
    ASSERT_EQ(::stat(p.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 0);
    // The mask drops the file type bits that stat also reports, leaving the permissions: read and
    // write for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << p;
}

// Collecting the names lets a test compare a whole record at once, so an extra key fails just as a
// missing one does.
std::set<std::string> keys(const Json& record) {
    std::set<std::string> out;
    for (const auto& [key, value] : record.items()) out.insert(key);
    return out;
}

}  // namespace

TEST_F(MetadataFixture, TrimRecordsForVideoAudioAndGifFromMain) {
    // Taken before the call, so the comparison at the end shows exactly what the call added to the
    // temporary folder.
    const auto before = listing(tmp.temp);
    // The audio file is taken for a video: its poster run fails, which only
    // means no poster.
    auto answer = run("main", {m.mp4, m.m4a, m.gif}, {true, true, true}, {true, true, true}, "trim");
    ASSERT_TRUE(answer) << answer.error();
    const Json& r = answer.value();
    // Fatal on purpose: the lines below index up to r[2], which must exist.
    ASSERT_EQ(r.size(), 3u);

    // The full key set also proves that an ordinary video gets no playbackPath; that key appears
    // below for the GIF.
    EXPECT_EQ(keys(r[0]), (std::set<std::string>{"duration", "frameRate", "height", "poster", "temporal", "video", "width"}));
    EXPECT_DOUBLE_EQ(r[0]["duration"].get<double>(), 2.0);
    // Checked apart from the value, because an integer 25 would also read back as 25.0 in the next
    // check.
    EXPECT_TRUE(r[0]["frameRate"].is_number_float());
    EXPECT_DOUBLE_EQ(r[0]["frameRate"].get<double>(), 25.0);
    EXPECT_EQ(r[0]["width"], 320);
    EXPECT_EQ(r[0]["height"], 240);
    expect_preview(r[0]["poster"], ".png");
    auto poster = compression_editor::picture_size(r[0]["poster"].get<std::string>());
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster.value(), (compression_editor::ImageSize{320, 240}));  // first frame, full size

    // Audio: only what the page sent and the duration, written as a float.
    EXPECT_EQ(r[1], Json::parse(R"({"duration": 1.5, "temporal": true, "video": true})"));

    EXPECT_EQ(r[2]["width"], 200);
    EXPECT_DOUBLE_EQ(r[2]["frameRate"].get<double>(), 10.0);
    expect_preview(r[2]["poster"], ".png");
    expect_preview(r[2]["playbackPath"], ".mp4");
    // What the call left is exactly what it answered.
    auto after = listing(tmp.temp);
    // Takes the three answered files out of the second listing. Whatever remains beyond the first
    // listing is a leftover, such as a file from the audio's failed poster run.
    for (const Json* path : {&r[0]["poster"], &r[2]["poster"], &r[2]["playbackPath"]})
        after.erase(fs::path(path->get<std::string>()).filename().string());
    EXPECT_EQ(after, before);
    // Keys come out in byte order of their names.
    EXPECT_LT(shell::to_js_text(r[2]).find("\"duration\""), shell::to_js_text(r[2]).find("\"frameRate\""));
}

TEST_F(MetadataFixture, CropRecordsForImagesAndAVideoWithoutPosterFromAWorker) {
    with_imagemagick();
    // The flags go by position: the PNG and the GIF are stills (temporal false), the MP4 is
    // temporal but not marked as video.
    auto answer = run(kWorker, {m.png, m.gif, m.mp4}, {false, false, true}, {false, false, false}, "crop");
    ASSERT_TRUE(answer) << answer.error();
    const Json& r = answer.value();
    EXPECT_EQ(r[0]["width"], 4000);
    EXPECT_EQ(r[0]["height"], 3000);
    // The poster must fit a box of 1600 by 1600: 1600 / 4000 = 0.4, and 3000 * 0.4 = 1200. The
    // width and height above remain those of the original picture.
    EXPECT_EQ(r[0]["posterWidth"], 1600);
    EXPECT_EQ(r[0]["posterHeight"], 1200);
    EXPECT_FALSE(r[0].contains("duration"));
    expect_preview(r[0]["poster"], ".png");
    // A GIF the page called a still is an image: a poster, no movie.
    EXPECT_EQ(r[1]["posterWidth"], 200);
    // At 200 wide the GIF already fits the box, so it is not enlarged and both widths are 200.
    EXPECT_EQ(r[1]["width"], 200);
    EXPECT_FALSE(r[1].contains("playbackPath"));
    // A video the page says is no video gets no poster; its size is the stream's.
    EXPECT_FALSE(r[2].contains("poster"));
    EXPECT_EQ(r[2]["width"], 320);
    EXPECT_EQ(r[2]["height"], 240);
}

// In each row the file that fails comes last, so the files before it have already been handled
// when the call gives up, and their previews must go too.
TEST_F(MetadataFixture, FailuresRemoveEveryPreviewOfTheCall) {
    const auto before = listing(tmp.temp);
    struct Row {
        const char* name;
        bool imagemagick;
        std::vector<std::string> files;
        std::vector<bool> temporal, video;
        const char* mode;
        std::string want;
    } rows[] = {
        // A video's poster exists when the image after it finds no ImageMagick.
        {"imagemagick_missing", false, {m.mp4, m.png}, {true, false}, {true, false}, "crop",
         "ImageMagick is needed to inspect this image"},
        // A still taken for a video gets a poster, then states no duration.
        {"no_duration_in_trim", true, {m.gif, m.mp4, m.png}, {true, true, true}, {true, true, true}, "trim",
         "Couldn't read the duration of " + m.png},
        {"audio_in_crop", true, {m.mp4, m.png, m.m4a}, {true, false, true}, {true, false, false}, "crop",
         "Couldn't read the dimensions of " + m.m4a},
    };
    // The rows share one fixture, and ImageMagick stays on the PATH once a row has added it. The
    // row that needs it missing therefore has to come first.
    for (const auto& row : rows) {
        if (row.imagemagick) with_imagemagick();
        auto answer = run("main", row.files, row.temporal, row.video, row.mode);
        ASSERT_FALSE(answer) << row.name;
        EXPECT_EQ(answer.error(), row.want) << row.name;
        // Checked after each row against the same first listing, so a leftover is reported from
        // the row that made it onward.
        EXPECT_EQ(listing(tmp.temp), before) << row.name;
    }
}

TEST_F(MetadataFixture, CallersAndRequestShapes) {
    with_imagemagick();
    std::ifstream in(m.png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Real picture bytes are needed here, since the row that names this file as "main" must
    // succeed and so must be able to measure it.
    const std::string owned = temp_files::write_temp_file(bytes, std::string("png")).value();
    // A readable picture that is never allowed, so its refusal comes from the scope and not from a
    // missing file. The media folder lasts as long as the program, so the copy may overwrite one
    // left by an earlier pass of this test.
    const std::string outside = (m.dir.path / "outside.png").string();
    fs::copy_file(m.png, outside, fs::copy_options::overwrite_existing);
    // The right folder and name form, but copied in directly and not written through temp_files.
    // The row using it shows that a fitting name alone does not make an owned preview.
    const std::string look_alike = (tmp.temp / "vessa-temp-11111111-2222-4333-8444-555555555555.png").string();
    fs::copy_file(m.png, look_alike);

    // The same kind of refusal has two wordings: "main" hears of the preview selection, while the
    // workers and the settings window hear of the editor selection.
    const std::string main_gone = "The preview selection is no longer available";
    const std::string editor_gone = "The editor selection is no longer available";
    // Rows with several faults fix the order of checks. "selection_before_shape" has a path that
    // is not allowed, lists that are too short and an unknown mode, and the answer is still the
    // selection sentence.
    struct Row {
        const char* name;
        std::string label;
        std::vector<std::string> files;
        std::vector<bool> temporal, video;
        const char* mode;
        std::string want;  // "" for success
    } rows[] = {
        {"main_empty", "main", {}, {}, {}, "crop", ""},
        {"worker_empty", "quick", {}, {}, {}, "crop", editor_gone},
        {"main_owned_preview", "main", {owned}, {false}, {false}, "crop", ""},
        {"worker_owned_preview", "quick", {owned}, {false}, {false}, "crop", editor_gone},
        {"main_outside_scope", "main", {m.png, outside}, {false, false}, {false, false}, "crop", main_gone},
        {"main_look_alike", "main", {look_alike}, {false}, {false}, "crop", main_gone},
        {"main_relative", "main", {"big.png"}, {false}, {false}, "crop", main_gone},
        {"settings", "settings", {m.png}, {false}, {false}, "crop", editor_gone},
        {"temporal_short", "main", {m.png, m.gif}, {false}, {false, false}, "crop", "Invalid editor selection"},
        {"mode_compress", kWorker, {m.png}, {false}, {false}, "compress", "Invalid editor selection"},
        {"selection_before_shape", "quick", {outside}, {}, {}, "compress", editor_gone},
    };
    for (const auto& row : rows) {
        auto answer = run(row.label, row.files, row.temporal, row.video, row.mode);
        if (row.want.empty()) {
            ASSERT_TRUE(answer) << row.name << ": " << answer.error();
            // One record for each file, so an empty request from "main" succeeds with zero
            // records, whereas the same request from a worker is refused.
            EXPECT_EQ(answer.value().size(), row.files.size()) << row.name;
        } else {
            ASSERT_FALSE(answer) << row.name;
            EXPECT_EQ(answer.error(), row.want) << row.name;
        }
    }
    // The number 1 stands where a boolean belongs. Decoding refuses it and does not treat it as
    // true, and the message names the argument at fault.
    auto bad = test_support::run_command(
        "quick_editor_metadata", {{"files", {m.png}}, {"temporal", {1}}, {"video", {false}}, {"mode", "crop"}}, "main");
    EXPECT_EQ(bad.error(),
              "invalid args `temporal` for command `quick_editor_metadata`: invalid type: integer `1`, expected a boolean");
}

TEST_F(MetadataFixture, ATemporaryFolderThatIsNotUtf8FailsAndLeavesNothing) {
    // The byte 0xff never occurs in UTF-8, so a path inside this folder cannot be sent as JSON
    // text.
    const fs::path odd = tmp.root.path / "t\xff";
    fs::create_directory(odd);
    setenv("TMPDIR", odd.c_str(), 1);
    auto answer = run("main", {m.mp4}, {true}, {true}, "trim");
    ASSERT_FALSE(answer);
    // The wording is left open; the test asks only for a message that fits on one line.
    EXPECT_EQ(answer.error().find('\n'), std::string::npos) << answer.error();
    EXPECT_TRUE(fs::is_empty(odd));
}

TEST_F(MetadataFixture, EachToolIsDetectedOncePerCall) {
    // The destructor also runs when an ASSERT leaves the test early. Without it the detector,
    // which refers to a local map, would stay installed for later tests.
    struct Reset {
        ~Reset() { compression_editor::set_detector_for_tests({}); }
    } reset;
    std::map<std::string, int> detections;
    // Counts each lookup by tool name and answers with full paths, so this test needs no magick
    // script on the PATH.
    compression_editor::set_detector_for_tests([&](std::string_view tool) -> std::optional<std::string> {
        ++detections[std::string(tool)];
        return tool == "ffmpeg" ? "/usr/bin/ffmpeg" : "/usr/bin/convert";
    });
    // After the first call both counts must be 1, after the second both 2. A found tool is thus
    // remembered within a call but looked up again by the next one.
    for (int call = 1; call <= 2; ++call) {
        // Two files need FFmpeg and two stills need ImageMagick, so a lookup made per file would
        // count 2 for each tool in the first call.
        auto answer = run("main", {m.mp4, m.png, m.m4a, m.gif}, {true, false, true, false}, {true, false, false, false}, "trim");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(detections, (std::map<std::string, int>{{"ffmpeg", call}, {"magick", call}}));
    }
}

TEST_F(MetadataFixture, AStandInThatStatesNoRateAndWritesNoPoster) {
    // Describes a video without a frame rate, then "makes" a poster by
    // ending well without writing one.
    const fs::path program = world.root.path / "quiet-ffmpeg";
    // The loop over the arguments tells the two uses apart: a poster run carries -frames:v and
    // ends with 0. Any other run prints its description to standard error and ends with 1, as
    // FFmpeg does when it is given an input and no output.
    std::ofstream(program) << "#!/bin/sh\n"
                              "for a in \"$@\"; do [ \"$a\" = -frames:v ] && exit 0; done\n"
                              "echo 'Input #0, mov,mp4,m4a,3gp,3g2,mj2, from x:' >&2\n"
                              "echo '  Duration: 00:00:04.50, start: 0.000000, bitrate: 10 kb/s' >&2\n"
                              "echo '  Stream #0:0(und): Video: h264 (High), yuv420p, 640x360, 9 kb/s' >&2\n"
                              "exit 1\n";
    fs::permissions(program, fs::perms::owner_all);
    struct Reset {
        ~Reset() { compression_editor::set_detector_for_tests({}); }
    } reset;
    compression_editor::set_detector_for_tests([&](std::string_view) -> std::optional<std::string> { return program.string(); });
    const auto before = listing(tmp.temp);
    auto answer = run("main", {m.mp4}, {true}, {true}, "crop");
    ASSERT_TRUE(answer) << answer.error();
    // The record follows the printed text: 00:00:04.50 becomes 4.5 and 640x360 gives the size.
    // With no rate on the stream line, frameRate falls back to 30.0. The poster key is absent
    // because no picture was written, yet the call succeeds.
    EXPECT_EQ(answer.value()[0], Json::parse(R"({"duration": 4.5, "frameRate": 30.0, "height": 360, "temporal": true,
                                                 "video": true, "width": 640})"));
    EXPECT_EQ(listing(tmp.temp), before);
}
