// The preview-access commands as the channel runs them: (command, caller,
// arguments) against real files in a private TMPDIR, and what each admits
// to the asset scheme.
#include "portable_preview/portable_preview.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../conversion_jobs/engine_support.h"
#include "../support/run_command.h"
#include "shell/asset_scheme.h"
#include "shell/fs_scope.h"
#include "temp_files/temp_files.h"

namespace fs = std::filesystem;
using shell::Json;

namespace {

// The lowercase UUID goes into both the job label and the planted file names, so the look-alikes
// are spelled as well as an owned name and have to be refused for something other than their form.
constexpr const char* kUuid = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
const std::string kJob = std::string("quick-job-") + kUuid;
// In the table below, each refusal by allow_portable_preview carries this one text, except the
// wrongly typed argument. The caller learns that the path was not admitted, not which check
// stopped it.
constexpr const char* kRefused = portable_preview::kNotSelected;

// Each test gets one file per way a path can stand: granted, not granted, owned, or merely named
// like an owned one. Grants live in process-wide lists, while the files live in the private
// folder, so both need setting up for each test.
class PortablePreview : public ::testing::Test {
protected:
    // The lists are emptied before anything is granted, so a grant left by an earlier test in the
    // same process cannot make a refused path pass.
    void SetUp() override {
        shell::fs_scope::reset_for_tests();
        shell::asset_scheme::reset_for_tests();
        fs::create_directories(user_ / "folder");
        fs::create_directories(temp_ / "sub");
        write(picked_);
        write(unpicked_);
        // This goes through temp_files, which is what makes the file owned. The planted files get
        // the same bytes and the same kind of name from a plain stream, and that difference is
        // what the table tests.
        owned_ = temp_files::write_temp_file("bytes", std::string("png")).value();
        write(planted_);
        write(lookalike_);
        write(starred_);
        write(starred_twin_);
        // The link points at the granted picked file. A check that followed it and looked only at
        // the target would let it through, so its refusal shows that the target's grant does not
        // carry over to the link.
        fs::create_symlink(picked_, owned_link_);
        shell::fs_scope::allow_path(picked_);
        // Only the starred file is granted. Its twin ab.png is there because a*.png, read as a
        // pattern, would match it.
        shell::fs_scope::allow_path(starred_);
        // Granting the folder covers files that appear in it later: folder/one.png is written
        // after this call and still passes. The folder itself is no file and stays refused.
        shell::fs_scope::allow_directory((user_ / "folder").string(), true);
    }
    void TearDown() override {
        shell::fs_scope::reset_for_tests();
        shell::asset_scheme::reset_for_tests();
    }
    // The stream is a temporary, so it is closed and flushed at the end of the statement. The
    // parent folder has to exist already, since a stream does not create one.
    static void write(const std::string& path) { std::ofstream(path) << "bytes"; }

    // This must stay the first member. The paths below are built from it in declaration order, and
    // temp_ is a reference into it.
    engine_support::PrivateTmpdir tmpdir_;
    const fs::path user_ = tmpdir_.root.path / "user";
    const fs::path& temp_ = tmpdir_.temp;
    const std::string picked_ = (user_ / "picked.png").string();
    const std::string unpicked_ = (user_ / "unpicked.png").string();
    std::string owned_;  // made by this process, so it is owned
    const std::string planted_ = (temp_ / (std::string("vessa-temp-") + kUuid + ".png")).string();
    // The name is the same as the planted one, and only the extra folder level differs.
    const std::string lookalike_ = (temp_ / "sub" / (std::string("vessa-temp-") + kUuid + ".png")).string();
    const std::string owned_link_ = (temp_ / "vessa-temp-link.png").string();
    const std::string starred_ = (user_ / "a*.png").string();
    const std::string starred_twin_ = (user_ / "ab.png").string();
};

// One command call and its expected outcome. The label is the window that calls, which decides
// admission as much as the path does.
struct Row {
    const char* name;
    std::string command;
    std::string label;
    Json args;
    std::optional<std::string> failure;  // nullopt: answers null
};

}  // namespace

TEST_F(PortablePreview, CommandCallerArgumentsTable) {
    Json file_list = Json::array({picked_});
    // The attach rows also pin the order of the checks. A worker that sends no mode hears about
    // the caller, and the number 7 sent without a mode hears about the file, so the caller and the
    // files are judged before the mode. With one file, index 1 is past the end, while -1 and "3"
    // both count as 0 and go on. The macOS sentence is the furthest a call gets here, so it means
    // that all arguments were accepted. An owned preview passes allow_portable_preview but not
    // attach_app_preview.
    const std::vector<Row> rows = {
        {"main admits a picked file", "allow_portable_preview", "main", {{"path", picked_}}, std::nullopt},
        {"quick admits a picked file", "allow_portable_preview", "quick", {{"path", picked_}}, std::nullopt},
        {"a job window admits a picked file", "allow_portable_preview", kJob, {{"path", picked_}}, std::nullopt},
        {"a job label without a UUID", "allow_portable_preview", "quick-job-1", {{"path", picked_}}, kRefused},
        {"a job label with capitals", "allow_portable_preview", "quick-job-1B4E28BA-2FA1-41D2-883F-0016D3CCA427",
         {{"path", picked_}}, kRefused},
        {"settings", "allow_portable_preview", "settings", {{"path", picked_}}, kRefused},
        {"a relative path", "allow_portable_preview", "main", {{"path", "user/picked.png"}}, kRefused},
        {"a folder in the scope", "allow_portable_preview", "main", {{"path", (user_ / "folder").string()}}, kRefused},
        {"a missing file in a scoped folder", "allow_portable_preview", "main",
         {{"path", (user_ / "folder/none.png").string()}}, kRefused},
        {"a file nobody picked", "allow_portable_preview", "main", {{"path", unpicked_}}, kRefused},
        {"an owned preview", "allow_portable_preview", "quick", {{"path", owned_}}, std::nullopt},
        {"a look-alike in a subfolder", "allow_portable_preview", "main", {{"path", lookalike_}}, kRefused},
        {"a look-alike planted in the temporary folder", "allow_portable_preview", "main", {{"path", planted_}}, kRefused},
        {"an owned name that is a link", "allow_portable_preview", "main", {{"path", owned_link_}}, kRefused},
        {"a path that is no text", "allow_portable_preview", "main", {{"path", 5}},
         "invalid args `path` for command `allow_portable_preview`: invalid type: integer `5`, expected a string"},
        {"update from main with null", "update_app_preview", "main", {{"data", nullptr}}, std::nullopt},
        {"update from main without data", "update_app_preview", "main", Json::object(), std::nullopt},
        {"update from main with anything", "update_app_preview", "main", {{"data", {1, "x"}}}, std::nullopt},
        {"update from a worker", "update_app_preview", "quick", {{"data", nullptr}},
         "Update the preview in the converter"},
        {"attach from a worker", "attach_app_preview", "quick", {{"data", {{"files", file_list}}}},
         "Open the preview in the converter"},
        {"attach without files", "attach_app_preview", "main", {{"data", {{"mode", "preview"}}}}, "Missing preview file"},
        {"attach with files not a list", "attach_app_preview", "main", {{"data", {{"files", picked_}}}},
         "Missing preview file"},
        {"attach with no files", "attach_app_preview", "main", {{"data", {{"files", Json::array()}}}},
         "The preview file is no longer available"},
        {"attach with a file outside the scope", "attach_app_preview", "main",
         {{"data", {{"files", {picked_, unpicked_}}, {"mode", "preview"}}}}, "The preview file is no longer available"},
        {"attach with an owned preview", "attach_app_preview", "main", {{"data", {{"files", {owned_}}, {"mode", "crop"}}}},
         "The preview file is no longer available"},
        {"attach with a number for a file", "attach_app_preview", "main", {{"data", {{"files", {7}}}}},
         "The preview file is no longer available"},
        {"attach with an unknown mode", "attach_app_preview", "main", {{"data", {{"files", file_list}, {"mode", "Crop"}}}},
         "Unknown preview mode"},
        {"attach without a mode", "attach_app_preview", "main", {{"data", {{"files", file_list}}}}, "Unknown preview mode"},
        {"attach past the last file", "attach_app_preview", "main",
         {{"data", {{"files", file_list}, {"mode", "trim"}, {"index", 1}}}}, "Invalid preview selection"},
        {"attach with a negative index counts 0", "attach_app_preview", "main",
         {{"data", {{"files", file_list}, {"mode", "compress"}, {"index", -1}}}}, "The native editor requires macOS"},
        {"attach with a text index counts 0", "attach_app_preview", "main",
         {{"data", {{"files", file_list}, {"mode", "compress"}, {"index", "3"}}}}, "The native editor requires macOS"},
        {"attach with everything right", "attach_app_preview", "main",
         {{"data", {{"files", file_list}, {"mode", "preview"}, {"index", 0}}}}, "The native editor requires macOS"},
        {"attach with data not an object", "attach_app_preview", "main", {{"data", nullptr}},
         "invalid args `data` for command `attach_app_preview`: invalid type: null, expected a map"},
    };
    for (const auto& row : rows) {
        // The call goes through the command channel, not straight to the function, so rows with a
        // wrongly typed argument get the channel's "invalid args" sentence.
        auto answer = test_support::run_command(row.command.c_str(), row.args, row.label);
        if (row.failure) {
            // An assertion here ends the whole table, because reading error() makes sense only
            // once the answer is known to be a failure. A wrong sentence is only recorded, and the
            // next row still runs.
            ASSERT_FALSE(answer) << row.name;
            EXPECT_EQ(answer.error(), *row.failure) << row.name;
        } else {
            // The text after << is evaluated only when the assertion fails, so error() is not read
            // from a successful answer.
            ASSERT_TRUE(answer) << row.name << ": " << answer.error();
            EXPECT_EQ(answer.value(), Json(nullptr)) << row.name;
        }
    }
}

// The functions are called directly here, since the point is their effect on the asset scheme and
// not the answer.
TEST_F(PortablePreview, AdmitsToTheAssetSchemeExactlyWhatPassed) {
    // The fixture has already granted this file in the file scope. The asset scheme keeps its own
    // list, and a grant in one does not show in the other.
    EXPECT_FALSE(shell::asset_scheme::admits(picked_)) << "nothing is admitted before the command";
    ASSERT_TRUE(portable_preview::allow_portable_preview("main", picked_));
    ASSERT_TRUE(portable_preview::allow_portable_preview("main", owned_));
    // The two refused calls must leave no trace, which the two negative checks below confirm.
    ASSERT_FALSE(portable_preview::allow_portable_preview("settings", unpicked_));
    ASSERT_FALSE(portable_preview::allow_portable_preview("main", lookalike_));
    EXPECT_TRUE(shell::asset_scheme::admits(picked_));
    EXPECT_TRUE(shell::asset_scheme::admits(owned_));
    EXPECT_FALSE(shell::asset_scheme::admits(unpicked_));
    EXPECT_FALSE(shell::asset_scheme::admits(lookalike_));
    // A wildcard in the name is a plain character: it admits only itself.
    ASSERT_TRUE(portable_preview::allow_portable_preview("main", starred_));
    EXPECT_TRUE(shell::asset_scheme::admits(starred_));
    // Had the admitted name been stored as a pattern, a*.png would have matched ab.png and this
    // would fail.
    EXPECT_FALSE(shell::asset_scheme::admits(starred_twin_));
    // A file inside a scoped folder is admitted alone, not its neighbours.
    write((user_ / "folder/one.png").string());
    // The second file lies in the same granted folder, so the command would have accepted it too.
    // It stays out of the asset scheme because nobody asked for it.
    write((user_ / "folder/two.png").string());
    ASSERT_TRUE(portable_preview::allow_portable_preview(kJob, (user_ / "folder/one.png").string()));
    EXPECT_FALSE(shell::asset_scheme::admits((user_ / "folder/two.png").string()));
}

TEST_F(PortablePreview, AnOwnedNameOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a planted file another owner";
    // Path, name and content stay as temp_files made them, and only the owner changes. The
    // previous test admits the same kind of file for the same caller, so the refusal below comes
    // from the owner alone.
    ASSERT_EQ(chown(owned_.c_str(), 65534, 65534), 0);
    auto answer = portable_preview::allow_portable_preview("main", owned_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kRefused);
}
