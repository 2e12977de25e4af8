// The export folder counts only when the user chose it in the native folder
// dialog: the preference a page can write is display, the record it cannot
// write decides, and the record stays on disk across starts.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "../support/chooser.h"
#include "../conversion_jobs/engine_support.h"
#include "../support/run_command.h"
#include "app/command_table.h"
#include "shell/assets.h"
#include "shell/commands.h"
#include "shell/fs_scope.h"
#include "shell/permissions.h"
#include "shell/store.h"
#include "staged_output/export_folder.h"
#include "staged_output/staged_output.h"

namespace fs = std::filesystem;
namespace export_folder = staged_output::export_folder;

namespace {

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

using test_support::run_command;

using test_support::find_chooser;
using test_support::spin_until;

// Runs a command on a thread of its own and gives up after a few seconds, so
// a command that wrongly opens a dialog fails the test instead of hanging it.
// Detached, so a command left waiting on a dialog cannot hang the test's end.
std::future<shell::Result<shell::Json>> start_command(const char* name, const shell::Json& args, const std::string& label) {
    auto promise = std::make_shared<std::promise<shell::Result<shell::Json>>>();
    auto future = promise->get_future();
    std::thread([=] { promise->set_value(run_command(name, args, label)); }).detach();
    return future;
}

std::optional<shell::Result<shell::Json>> answer_within(const char* name, const shell::Json& args, const std::string& label) {
    auto future = start_command(name, args, label);
    if (future.wait_for(std::chrono::seconds(3)) != std::future_status::ready) return std::nullopt;
    return future.get();
}

class ExportFolder : public ::testing::Test {
protected:
    void SetUp() override {
        shell::fs_scope::reset_for_tests();
        shell::store::reset_for_tests();
        data_ = root_ / "data";
        shell::store::set_directory(data_.string());
        export_folder::set_directory_for_tests(data_.string());
        result_ = temp_ / "vessa-temp-result.mp3";
        write(result_, "converted");
    }
    void TearDown() override {
        shell::fs_scope::reset_for_tests();
        shell::store::reset_for_tests();
        export_folder::set_directory_for_tests("");
    }
    shell::Result<shell::Json> save_into(const fs::path& folder, const std::string& name = "song.mp3") {
        return run_command("commit_conversion_output_to_free_name",
                           {{"source", result_}, {"fileName", name}, {"folder", folder.string()}});
    }
    void set_preference(const fs::path& folder) {
        ASSERT_TRUE(shell::store::set("settings.json", "default_export_location", {{"value", folder.string()}}));
    }
    engine_support::PrivateTmpdir tmpdir_;
    const fs::path& root_ = tmpdir_.root.path;
    const fs::path& temp_ = tmpdir_.temp;
    fs::path data_, result_;
};

}  // namespace

TEST_F(ExportFolder, APreferenceThePageWroteNamesNoFolderUntilTheDialogRecordedIt) {
    fs::path autostart = root_ / "home/.config/autostart", chosen = root_ / "Exports", earlier = root_ / "Earlier";
    for (const auto& dir : {autostart, chosen, earlier}) fs::create_directories(dir);

    // As it was found: the page sets the preference, then saves a desktop entry there.
    set_preference(autostart);
    auto planted = save_into(autostart, "evil.desktop");
    ASSERT_FALSE(planted);
    EXPECT_EQ(planted.error(), export_folder::not_chosen(autostart.string()));
    EXPECT_TRUE(fs::is_empty(autostart));

    ASSERT_TRUE(export_folder::remember(earlier.string()));
    ASSERT_TRUE(export_folder::remember(chosen.string() + "/"));  // kept normalised
    struct Row {
        const char* name;
        fs::path preference, folder;
        std::string expected;  // "" saves
    } rows[] = {
        {"the recorded folder as the preference", chosen, chosen, ""},
        {"an earlier pick set again as the preference", earlier, earlier, ""},
        {"the preference spelled with a trailing slash", chosen.string() + "/", chosen, ""},
        {"a recorded folder that is not the preference", chosen, earlier, staged_output::kOutsideScope},
        {"an unrecorded preference", autostart, autostart, export_folder::not_chosen(autostart.string())},
        {"below a recorded folder", chosen / "sub", chosen / "sub", export_folder::not_chosen((chosen / "sub").string())},
        {"a dot-dot way out of a recorded folder", chosen.string() + "/../home/.config/autostart",
         chosen.string() + "/../home/.config/autostart", export_folder::not_chosen(autostart.string())},
    };
    fs::create_directories(chosen / "sub");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        set_preference(row.preference);
        auto saved = save_into(row.folder);
        if (row.expected.empty()) {
            ASSERT_TRUE(saved) << saved.error();
            EXPECT_EQ(fs::path(saved.value()["path"].get<std::string>()).parent_path(), row.folder);
        } else {
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error(), row.expected);
        }
    }
    EXPECT_TRUE(fs::is_empty(autostart));
    EXPECT_TRUE(fs::is_empty(chosen / "sub"));
}

TEST_F(ExportFolder, TheRecordIsOnDiskAndOutOfEveryPagesReach) {
    fs::path chosen = root_ / "Exports";
    fs::create_directories(chosen);
    ASSERT_TRUE(export_folder::remember(chosen.string()));
    const fs::path record = export_folder::record_path();
    EXPECT_EQ(record, data_ / export_folder::kRecordName);

    // It survives a restart because it is read from disk on every use.
    shell::store::reset_for_tests();
    set_preference(chosen);
    ASSERT_TRUE(save_into(chosen));
    EXPECT_NE(read(record).find(chosen.string()), std::string::npos);
    fs::path kept = root_ / "kept.json";
    fs::rename(record, kept);
    EXPECT_FALSE(export_folder::is_recorded(chosen.string()));
    EXPECT_EQ(save_into(chosen).error(), export_folder::not_chosen(chosen.string()));
    fs::rename(kept, record);
    EXPECT_TRUE(export_folder::is_recorded(chosen.string()));

    // The store service refuses its name, so no page reads or writes it there.
    EXPECT_EQ(shell::store::get(export_folder::kRecordName, "folders").error(),
              std::string("invalid store file name: ") + export_folder::kRecordName);
    EXPECT_FALSE(shell::store::set(export_folder::kRecordName, "folders", shell::Json::array({"/"})));
    // Every file in the data folder besides the record is one the store may own;
    // none of them is read as the record.
    ASSERT_TRUE(shell::store::set("export-folders.json", "folders", shell::Json::array({"/"})));
    ASSERT_TRUE(shell::store::save("export-folders.json"));
    EXPECT_FALSE(export_folder::is_recorded("/"));
    // The file-system service's scopes of the main window do not reach it either.
    auto authority = shell::permissions::build_authority(shell::assets::config_file("permissions.json"));
    ASSERT_TRUE(authority.ok());
    for (const char* key : {"plugin:fs|write_file", "plugin:fs|read_file", "plugin:fs|remove", "plugin:fs|rename"}) {
        auto admission = shell::permissions::admit(authority.value(), key, "main");
        ASSERT_TRUE(admission.ok()) << key;
        EXPECT_FALSE(shell::fs_scope::check(record.string(), admission.value().scopes)) << key;
    }
}

TEST_F(ExportFolder, TheRecordKeepsTheNewestPicks) {
    auto count_in_record = [](const std::string& name) {
        std::string record = read(export_folder::record_path());
        size_t entries = 0;
        for (size_t at = record.find("/" + name + "\""); at != std::string::npos; at = record.find("/" + name + "\"", at + 1))
            ++entries;
        return entries;
    };
    // Picking a folder again does not add a second entry.
    for (const char* name : {"again", "other", "again"}) ASSERT_TRUE(export_folder::remember((root_ / name).string()));
    EXPECT_EQ(count_in_record("again"), 1u);
    EXPECT_EQ(count_in_record("other"), 1u);
    for (size_t i = 0; i <= export_folder::kMaxRecorded; ++i)
        ASSERT_TRUE(export_folder::remember((root_ / ("pick" + std::to_string(i))).string()));
    EXPECT_FALSE(export_folder::is_recorded((root_ / "pick0").string()));
    EXPECT_TRUE(export_folder::is_recorded((root_ / "pick1").string()));
    EXPECT_TRUE(export_folder::is_recorded((root_ / ("pick" + std::to_string(export_folder::kMaxRecorded))).string()));
    // Picking an old one again makes it the newest rather than a second entry.
    ASSERT_TRUE(export_folder::remember((root_ / "pick1").string()));
    EXPECT_EQ(count_in_record("pick1"), 1u);
    EXPECT_TRUE(export_folder::is_recorded((root_ / "pick2").string())) << "nothing else was dropped for it";
    ASSERT_TRUE(export_folder::remember((root_ / "pickA").string()));
    EXPECT_TRUE(export_folder::is_recorded((root_ / "pick1").string()));
    EXPECT_FALSE(export_folder::is_recorded((root_ / "pick2").string()));
}

TEST_F(ExportFolder, AFailedRecordWriteKeepsTheOldRecordAndSetsNoPreference) {
    fs::path first = root_ / "First";
    ASSERT_TRUE(export_folder::remember(first.string()));
    std::string before = read(export_folder::record_path());
    // A file-size limit makes the write fail half-way, as a full disk would.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto failed = export_folder::remember((root_ / "Second").string());
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("Couldn't keep the export folder: ", 0), 0u) << failed.error();
    EXPECT_EQ(read(export_folder::record_path()), before);
    EXPECT_FALSE(export_folder::is_recorded((root_ / "Second").string()));
    for (const auto& e : fs::directory_iterator(data_))
        EXPECT_EQ(e.path().filename(), export_folder::kRecordName) << "no half-written record stays";
}

TEST_F(ExportFolder, TheFolderDialogRecordsTheAnswerAndShowsItInThePreference) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display for a folder chooser";
    for (const char* label : {"log", "quick", "quick-job-0f8c2a1e-4b7d-4c3a-9e1f-2a3b4c5d6e7f", "update", "mainx"}) {
        auto refused = answer_within("choose_export_folder", shell::Json::object(), label);
        ASSERT_TRUE(refused) << label << " got a dialog";
        EXPECT_EQ(refused->error(), "Only the main and settings windows can choose the export folder") << label;
    }
    fs::path chosen = root_ / "Picked Exports";
    fs::create_directories(chosen);

    auto answer = start_command("choose_export_folder", {{"title", "Export to"}, {"defaultPath", root_.string()}}, "main");
    ASSERT_TRUE(spin_until([] { return find_chooser() != nullptr; })) << "the chooser did not show";
    // One such dialog at a time: a second call answers at once.
    auto second = answer_within("choose_export_folder", shell::Json::object(), "settings");
    ASSERT_TRUE(second) << "a second dialog was opened";
    EXPECT_EQ(second->error(), "The export folder dialog is already open");
    GtkWidget* chooser = find_chooser();
    // As a person picks a folder: goes into it and presses Select. (Selecting
    // it inside its parent waits for the parent's listing, which a busy
    // machine can deliver after the selection was asked for, and drop it.)
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), chosen.c_str()));
    ASSERT_TRUE(spin_until([&] {
        g_autofree char* current = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        return current && chosen == current;
    }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto picked = answer.get();
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(picked.value(), shell::Json(chosen.string()));
    EXPECT_TRUE(export_folder::is_recorded(chosen.string()));
    EXPECT_EQ(shell::store::get("settings.json", "default_export_location").value(),
              shell::Json({{"value", chosen.string()}}));
    EXPECT_NE(read(data_ / "settings.json").find(chosen.string()), std::string::npos) << "saved for the next start";
    // The pick is for saving into, not reading from: it does not join the scope.
    EXPECT_FALSE(shell::fs_scope::is_allowed((chosen / "x").string()));
    ASSERT_TRUE(save_into(chosen));

    // Cancelling records nothing and answers null.
    auto cancelled = start_command("choose_export_folder", shell::Json::object(), "main");
    ASSERT_TRUE(spin_until([] { return find_chooser() != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(find_chooser()), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until([&] { return cancelled.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(cancelled.get().value(), shell::Json(nullptr));
    EXPECT_EQ(shell::store::get("settings.json", "default_export_location").value(),
              shell::Json({{"value", chosen.string()}}));
}
