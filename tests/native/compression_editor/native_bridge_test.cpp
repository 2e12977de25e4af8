// The native-editor commands on this platform: every (command, caller,
// arguments) reaches the refusal its checks reach first, or null.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../conversion_jobs/engine_support.h"
#include "../support/run_command.h"
#include "shell/fs_scope.h"
#include "temp_files/temp_files.h"

namespace fs = std::filesystem;
using shell::Json;

namespace {

// The UUID is in lowercase. A row below sends the same one in capitals and is refused, so the form
// of the label matters and not just its prefix.
constexpr const char* kWorker = "quick-job-0b6e8e0a-3f1c-4a7e-9d2b-5c4f1e2a7b90";

// Sets up one path for each standing a file can have: allowed, present but not allowed, a folder,
// a link, an owned preview and an imitation of one. The tables then pair these with callers and
// arguments, and outcome turns each answer into text to compare.
struct BridgeFixture : ::testing::Test {
    engine_support::PrivateTmpdir tmp;
    engine_support::TempDir user;
    std::string in_scope, outside, folder, link, owned, look_alike;

    // The files hold a single letter although they are named as audio. That is enough, because the
    // commands under test give their answer without needing valid sound.
    void SetUp() override {
        shell::fs_scope::reset_for_tests();
        in_scope = (user.path / "clip.wav").string();
        // It exists and can be read but is never allowed, so a refusal of this path is due to the
        // scope alone.
        outside = (user.path / "other.wav").string();
        folder = (user.path / "folder").string();
        link = (user.path / "link.wav").string();
        std::ofstream(in_scope) << "x";
        std::ofstream(outside) << "x";
        fs::create_directory(folder);
        fs::create_symlink(in_scope, link);
        // The folder is allowed too, so when a command refuses it, the reason is that it is not a
        // file. The link is allowed under its own name, not just through its target.
        for (const auto& path : {in_scope, folder, link}) shell::fs_scope::allow_path(path);
        // Writing through temp_files is what makes this an owned preview. It is deliberately not
        // added to the scope, so the tests can tell the two kinds of permission apart.
        owned = temp_files::write_temp_file("x", std::string("png")).value();
        // Named like a preview and in the right folder, but not made here.
        look_alike = (tmp.temp / "vessa-temp-00000000-0000-4000-8000-000000000000.png").string();
        std::ofstream(look_alike) << "x";
    }
    // Clears the paths allowed above, which would otherwise carry over into the next test in this
    // process.
    void TearDown() override { shell::fs_scope::reset_for_tests(); }

    // The sentence, or "null" for a null answer.
    std::string outcome(const char* command, const std::string& label, const Json& args) {
        auto answer = test_support::run_command(command, args, label);
        if (!answer) return answer.error();
        // An answer that is neither an error nor null is written out as JSON, so an unexpected one
        // can be read in the failure message.
        return answer.value().is_null() ? "null" : answer.value().dump();
    }
};

// The caller is checked first, then path, playbackPath and estimatedBytes. Arguments of the wrong
// type never get that far: they are refused while being decoded.
TEST_F(BridgeFixture, UpdateCompressionPreviewChecksInOrder) {
    const Json base = {{"editorId", "e1"}, {"generation", 3}};
    // Works on a copy, so base keeps its two required keys for the next row. A key in extra
    // replaces one of the same name.
    auto with = [&](Json extra) {
        Json args = base;
        args.update(extra);
        return args;
    };
    // "path_outside_temp_before_estimate" is wrong twice, in its path and in its estimate of 0.
    // The path sentence comes back, which fixes that order. The estimate must be above zero but
    // has no smallest size: 1e-9 passes, while 0 and -2.5 do not. An optional key sent as null
    // counts as left out.
    struct Row {
        const char* name;
        std::string label;
        Json args;
        std::string want;
    } rows[] = {
        {"worker_bare", kWorker, base, "null"},
        {"main_everything", "main",
         with({{"path", owned}, {"playbackPath", owned}, {"estimatedBytes", 1}, {"stage", "draft"}, {"poster", true}}), "null"},
        {"absent_keys_as_null", "quick", with({{"path", nullptr}, {"estimatedBytes", nullptr}}), "null"},
        {"settings_window", "settings", with({{"path", owned}, {"estimatedBytes", 5}}), "Preview is only available to a converter window"},
        {"capital_uuid_worker", "quick-job-0B6E8E0A-3F1C-4A7E-9D2B-5C4F1E2A7B90", base, "Preview is only available to a converter window"},
        {"path_outside_temp_before_estimate", "main", with({{"path", in_scope}, {"estimatedBytes", 0}}), "Invalid compression preview file"},
        {"planted_look_alike", "main", with({{"path", look_alike}}), "Invalid compression preview file"},
        {"estimate_zero", "main", with({{"estimatedBytes", 0}}), "Invalid preview size estimate"},
        {"estimate_negative", "main", with({{"estimatedBytes", -2.5}}), "Invalid preview size estimate"},
        {"estimate_tiny_positive", "main", with({{"estimatedBytes", 1e-9}}), "null"},
        {"playback_not_owned", "main", with({{"path", owned}, {"playbackPath", outside}}), "Invalid playback preview file"},
        {"negative_generation", "main", {{"editorId", "e"}, {"generation", -1}},
         "invalid args `generation` for command `update_compression_preview`: invalid value: integer `-1`, expected u64"},
        {"fractional_generation", "main", {{"editorId", "e"}, {"generation", 1.5}},
         "invalid args `generation` for command `update_compression_preview`: invalid type: floating point `1.5`, expected u64"},
    };
    // Uses EXPECT, so one wrong row does not hide the results of those after it.
    for (const auto& row : rows) EXPECT_EQ(outcome("update_compression_preview", row.label, row.args), row.want) << row.name;
}

// No row here expects success. A sentence saying that macOS is needed means the earlier checks
// passed, so it marks the valid requests; any other sentence names the check that stopped the
// call.
TEST_F(BridgeFixture, ChoosersAndPrecisionRefuseWithTheFirstFailingCheck) {
    const Json labels = {{"title", "Crop"}};
    // The metadata entries may be objects or plain numbers in the rows below; what counts at this
    // stage is that there is one for each file.
    auto quick_edit = [&](Json files, const char* mode, Json metadata) {
        return Json{{"files", files}, {"labels", labels}, {"editorId", "e"}, {"mode", mode}, {"metadata", metadata}};
    };
    // The default is an empty object and not null, because update accepts only an object.
    auto compression = [&](Json files, Json extra = Json::object()) {
        Json args{{"files", files}, {"labels", labels}, {"editorId", "e"}};
        args.update(extra);
        return args;
    };
    const std::string gone = "The editor selection is no longer available";
    const std::string compression_gone = "The compression selection is no longer available";
    // An owned preview is good enough for core_audio_source_precision, but both choosers refuse it
    // unless it is also in the scope. "edit_empty_before_mode" has no files and an unknown mode
    // and gets the selection sentence, so the selection is checked before the mode. Two files with
    // one metadata entry get the same sentence as a bad mode. "compress_main_no_files" shows that
    // the caller is checked before the files, and one file that is not allowed spoils the whole
    // selection.
    struct Row {
        const char* name;
        const char* command;
        std::string label;
        Json args;
        std::string want;
    } rows[] = {
        // core_audio_source_precision: the source check, then the platform.
        {"precision_readable", "core_audio_source_precision", "main", {{"path", in_scope}}, "Core Audio conversion is only available on macOS"},
        {"precision_owned_preview", "core_audio_source_precision", "quick", {{"path", owned}}, "Core Audio conversion is only available on macOS"},
        {"precision_link", "core_audio_source_precision", kWorker, {{"path", link}}, "Core Audio conversion is only available on macOS"},
        {"precision_folder", "core_audio_source_precision", "main", {{"path", folder}}, "The audio source is no longer available"},
        {"precision_outside", "core_audio_source_precision", "main", {{"path", outside}}, "The audio source is no longer available"},
        {"precision_look_alike", "core_audio_source_precision", "main", {{"path", look_alike}}, "The audio source is no longer available"},
        {"precision_settings", "core_audio_source_precision", "settings", {{"path", in_scope}}, "The audio source is no longer available"},
        // choose_quick_edit: the selection, the mode and counts, the platform.
        {"edit_valid", "choose_quick_edit", "main", quick_edit({in_scope}, "crop", {Json::object()}), "The native editor requires macOS"},
        {"edit_two_files", "choose_quick_edit", "quick", quick_edit({in_scope, link}, "trim", {1, 2}), "The native editor requires macOS"},
        {"edit_empty_before_mode", "choose_quick_edit", "main", quick_edit(Json::array(), "sideways", Json::array()), gone},
        {"edit_short_metadata", "choose_quick_edit", "main", quick_edit({in_scope, link}, "trim", {1}), "Invalid editor mode"},
        {"edit_capital_mode", "choose_quick_edit", "main", quick_edit({in_scope}, "Crop", {1}), "Invalid editor mode"},
        {"edit_owned_not_in_scope", "choose_quick_edit", "main", quick_edit({owned}, "crop", {1}), gone},
        {"edit_relative", "choose_quick_edit", "main", quick_edit({"clip.wav"}, "crop", {1}), gone},
        {"edit_settings", "choose_quick_edit", "settings", quick_edit({in_scope}, "crop", {1}), gone},
        {"edit_label_not_text", "choose_quick_edit", "main",
         {{"files", {in_scope}}, {"labels", {{"title", 5}}}, {"editorId", "e"}, {"mode", "crop"}, {"metadata", {1}}},
         "invalid args `labels` for command `choose_quick_edit`: invalid type: integer `5`, expected a string"},
        // choose_compression: the worker, the selection, the platform.
        {"compress_worker", "choose_compression", "quick", compression({in_scope}), "The native compression editor requires macOS"},
        {"compress_job_worker", "choose_compression", kWorker,
         compression({link}, {{"losslessIndicators", {true}}, {"compressionControls", nullptr}}), "The native compression editor requires macOS"},
        {"compress_main", "choose_compression", "main", compression({in_scope}), "The compression editor is only available to the right-click worker"},
        {"compress_main_no_files", "choose_compression", "main", compression(Json::array()), "The compression editor is only available to the right-click worker"},
        {"compress_owned_not_in_scope", "choose_compression", "quick", compression({owned}), compression_gone},
        {"compress_empty", "choose_compression", "quick", compression(Json::array()), compression_gone},
        {"compress_one_bad_of_two", "choose_compression", "quick", compression({in_scope, outside}), compression_gone},
        {"compress_folder", "choose_compression", "quick", compression({folder}), compression_gone},
    };
    // The command is part of the row here, so three commands share one table and one way of
    // comparing.
    for (auto& row : rows) EXPECT_EQ(outcome(row.command, row.label, row.args), row.want) << row.name;
}

}  // namespace
