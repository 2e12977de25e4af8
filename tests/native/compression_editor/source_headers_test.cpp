// compression_source_headers: the source check, the arguments, and the text
// this machine's FFmpeg prints for real and unreadable sources.
#include "compression_editor/source_headers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/run_command.h"
#include "media_fixtures.h"
#include "shell/fs_scope.h"
#include "temp_files/temp_files.h"

namespace fs = std::filesystem;
using namespace compression_editor;
using shell::Json;

namespace {

struct SourceFixture : ::testing::Test {
    static void SetUpTestSuite() { media_fixtures::media(); }
    const media_fixtures::Media& m = media_fixtures::media();
    engine_support::PrivateTmpdir tmp;
    engine_support::TempDir user;
    void SetUp() override {
        ASSERT_TRUE(m.made);
        shell::fs_scope::reset_for_tests();
    }
    void TearDown() override { shell::fs_scope::reset_for_tests(); }

    shell::Result<Json> run(const std::string& label, const std::string& path) {
        return test_support::run_command("compression_source_headers", {{"path", path}, {"manualToolPath", ""}}, label);
    }
};

}  // namespace

TEST(SourceHeaderArguments, OpenTheInputAndNameNoOutput) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(source_header_arguments("/m/a.mp4"), (Args{"-nostdin", "-hide_banner", "-i", "/m/a.mp4"}));
    EXPECT_EQ(source_header_arguments("/m/B.M2TS"), (Args{"-nostdin", "-hide_banner", "-f", "mpegts", "-i", "/m/B.M2TS"}));
}

TEST_F(SourceFixture, SourceCheckTable) {
    const fs::path file = user.path / "in.mp4", folder = user.path / "folder", outside = user.path / "outside.mp4";
    std::ofstream(file) << "x";
    std::ofstream(outside) << "x";
    fs::create_directory(folder);
    const fs::path to_file = user.path / "to_file", to_folder = user.path / "to_folder", dangling = user.path / "dangling";
    fs::create_symlink(file, to_file);
    fs::create_symlink(folder, to_folder);
    fs::create_symlink(user.path / "gone", dangling);
    for (const auto& p : {file, folder, to_file, to_folder, dangling}) shell::fs_scope::allow_path(p.string());
    const std::string owned = temp_files::write_temp_file("x", std::string("mp4")).value();
    const fs::path planted = tmp.temp / "vessa-temp-aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee.mp4";
    std::ofstream(planted) << "x";

    struct Row {
        const char* name;
        std::string label, path;
        bool passes;
    } rows[] = {
        {"main_in_scope", "main", file.string(), true},
        {"worker_in_scope", "quick", file.string(), true},
        {"job_worker", "quick-job-0b6e8e0a-3f1c-4a7e-9d2b-5c4f1e2a7b90", file.string(), true},
        {"owned_preview_outside_scope", "quick", owned, true},
        {"link_to_file", "main", to_file.string(), true},
        {"settings", "settings", file.string(), false},
        {"update", "update", file.string(), false},
        {"job_label_not_uuid", "quick-job-x", file.string(), false},
        {"relative", "main", "in.mp4", false},
        {"not_clean", "main", (user.path / "folder" / ".." / "in.mp4").string(), false},
        {"missing", "main", (user.path / "gone").string(), false},
        {"folder", "main", folder.string(), false},
        {"link_to_folder", "main", to_folder.string(), false},
        {"dangling_link", "main", dangling.string(), false},
        {"outside_scope", "main", outside.string(), false},
        {"planted_look_alike", "main", planted.string(), false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(passes_source_check(row.label, row.path), row.passes) << row.name;
        if (!row.passes) {
            EXPECT_EQ(run(row.label, row.path).error(), kSourceGone) << row.name;
        }
    }
}

TEST_F(SourceFixture, RealFfmpegDescribesTheSourceAndAnUnreadableFileIsNoFailure) {
    const fs::path junk = user.path / "junk.mp4";
    std::ofstream(junk) << "this is no movie";
    for (const auto& p : {m.mp4, m.mts, junk.string()}) shell::fs_scope::allow_path(p);

    auto mp4 = run("main", m.mp4);
    ASSERT_TRUE(mp4) << mp4.error();
    const std::string text = mp4.value().get<std::string>();
    EXPECT_NE(text.find("Duration: 00:00:02.00"), std::string::npos) << text;
    EXPECT_NE(text.find("Video: h264"), std::string::npos);
    EXPECT_NE(text.find("320x240"), std::string::npos);
    EXPECT_NE(text.find("Audio: aac"), std::string::npos);
    EXPECT_EQ(text.find("ffmpeg version"), std::string::npos);  // no banner

    // Opened as a transport stream although the name is in capitals.
    auto mts = run("quick", m.mts);
    ASSERT_TRUE(mts) << mts.error();
    EXPECT_NE(mts.value().get<std::string>().find("mpegts"), std::string::npos) << mts.value();

    auto unreadable = run("main", junk.string());
    ASSERT_TRUE(unreadable) << unreadable.error();
    EXPECT_NE(unreadable.value().get<std::string>().find("Invalid data found"), std::string::npos) << unreadable.value();
    EXPECT_EQ(unreadable.value().get<std::string>().find("Stream #"), std::string::npos);
}

namespace {

// What FFmpeg 5.1 prints for a WAV opened as input N, in the order it prints it.
std::string wav_section(int n, const std::string& name, const std::string& duration) {
    const std::string i = std::to_string(n);
    return "Guessed Channel Layout for Input Stream #" + i + ".0 : stereo\n" + "Input #" + i + ", wav, from '" + name +
           "':\n  Metadata:\n    encoder         : Lavf59.27.100\n  Duration: " + duration +
           ", bitrate: 1411 kb/s\n  Stream #" + i + ":0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, stereo, s16, 1411 kb/s\n";
}

const std::string kNoOutput = "At least one output file must be specified\n";

}  // namespace

TEST(SplitSourceHeaders, EachInputReadsAsIfAlone) {
    using Texts = std::vector<std::optional<std::string>>;
    const std::string a = wav_section(0, "/m/a.wav", "00:00:10.00"), b = wav_section(1, "/m/b.wav", "00:00:14.00"),
                      c = wav_section(2, "/m/c.wav", "00:00:19.00");
    const std::string a0 = a + kNoOutput, b0 = wav_section(0, "/m/b.wav", "00:00:14.00") + kNoOutput,
                      c0 = wav_section(0, "/m/c.wav", "00:00:19.00") + kNoOutput;
    struct Row {
        const char* name;
        std::string text;
        std::size_t count;
        Texts expected;
    } rows[] = {
        {"three_inputs", a + b + c + kNoOutput, 3, {a0, b0, c0}},
        {"one_input_is_the_text_itself", a + kNoOutput, 1, {a0}},
        // The failing input's error ends the run: it and the inputs after it are read alone.
        {"second_of_three_unreadable", a + "/m/junk.wav: Invalid data found when processing input\n", 3, {a, {}, {}}},
        {"first_unreadable", "/m/junk.wav: Invalid data found when processing input\n", 2, {{}, {}}},
        {"nothing_printed", "", 2, {{}, {}}},
        // A section out of order (past the inputs, or an input's second) ends what is trusted.
        {"number_past_the_inputs", a + wav_section(5, "/m/x.wav", "00:00:01.00") + kNoOutput, 2, {a, {}}},
        {"number_repeated", a + wav_section(0, "/m/x.wav", "00:00:01.00") + b + kNoOutput, 2, {a, {}}},
    };
    for (const auto& row : rows) EXPECT_EQ(split_source_headers(row.text, row.count), row.expected) << row.name;
}

TEST_F(SourceFixture, SeveralSourcesInOneRunReadAsEachAlone) {
    const fs::path junk = user.path / "junk.mp4";
    std::ofstream(junk) << "this is no movie";
    for (const auto& p : {m.mp4, m.m4a, m.mts, junk.string()}) shell::fs_scope::allow_path(p);
    auto several = [](const std::string& label, const std::vector<std::string>& paths) {
        return test_support::run_command("compression_sources_headers", {{"paths", paths}, {"manualToolPath", ""}}, label);
    };

    auto texts = several("quick", {m.mp4, m.m4a, m.mts});
    ASSERT_TRUE(texts) << texts.error();
    ASSERT_EQ(texts.value().size(), 3u) << texts.value();
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string path = std::vector{m.mp4, m.m4a, m.mts}[i];
        EXPECT_EQ(texts.value()[i], run("quick", path).value()) << path;
    }

    auto stopped = several("main", {m.mp4, junk.string(), m.m4a});
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_NE(stopped.value()[0].get<std::string>().find("Audio: aac"), std::string::npos) << stopped.value();
    EXPECT_EQ(stopped.value()[0].get<std::string>().find("Invalid data"), std::string::npos) << stopped.value();
    EXPECT_TRUE(stopped.value()[1].is_null() && stopped.value()[2].is_null()) << stopped.value();

    EXPECT_EQ(several("main", {}).value(), Json::array());
    // One path out of the scope refuses the whole read.
    EXPECT_EQ(several("main", {m.mp4, (user.path / "gone.mp4").string()}).error(), kSourceGone);
    EXPECT_EQ(several("settings", {m.mp4}).error(), kSourceGone);
}
