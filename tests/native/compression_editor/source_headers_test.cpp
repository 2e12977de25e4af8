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
