/*
 * Keeps a JSON list of the folders picked in the native dialog and answers whether a given folder
 * is among them. The choose_export_folder command runs the dialog, passes the answer to
 * remember(), and then copies it into the settings store for display. Paths are normalised both
 * when recorded and when looked up, so the two compare as plain strings. One mutex covers the
 * record and the test directory, while a separate atomic flag admits one dialog at a time.
 */
#include "staged_output/export_folder.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "shell/commands.h"
#include "shell/file_dialog.h"
#include "shell/fs_scope.h"
#include "shell/fs.h"
#include "shell/json.h"
#include "shell/main_thread.h"
#include "shell/router.h"
#include "shell/store.h"

namespace staged_output::export_folder {
namespace {

// Also guards g_test_directory. It is not recursive: directory() and record_path() take it
// themselves and must not be called while it is held.
std::mutex g_mutex;  // one writer of the record at a time
std::optional<std::string> g_test_directory;
std::atomic<bool> g_dialog_open{false};

std::string directory() {
    std::lock_guard lock(g_mutex);
    if (g_test_directory) return *g_test_directory;
    return shell::router::info().data_dir;
}

// The recorded folders, oldest first; a missing or unreadable record holds none.
std::vector<std::string> read_record(const std::string& path) {
    g_autofree char* text = nullptr;
    gsize size = 0;
    if (path.empty() || !g_file_get_contents(path.c_str(), &text, &size, nullptr)) return {};
    std::string error;
    shell::Json data = shell::parse_json(std::string_view(text, size), &error);
    std::vector<std::string> out;
    if (!data.is_object() || !data.contains("folders") || !data["folders"].is_array()) return out;
    // Entries that are not strings are skipped, so one odd value does not cost the other folders.
    for (const auto& entry : data["folders"])
        if (entry.is_string()) out.push_back(entry.get<std::string>());
    return out;
}

shell::Status write_record(const std::string& path, const std::vector<std::string>& folders) {
    auto written = shell::fs::write_private_file(path, shell::Json{{"folders", folders}}.dump(2) + "\n");
    if (!written) return shell::fail(std::string("Couldn't keep the export folder: ") + written.error());
    return shell::ok();
}

bool may_choose(const std::string& label) { return label == "main" || label == "settings"; }

}  // namespace

std::string record_path() {
    std::string dir = directory();
    return dir.empty() ? std::string() : dir + "/" + kRecordName;
}

shell::Status remember(const std::string& folder) {
    auto clean = shell::fs_scope::normalize(folder);
    if (!clean) return shell::fail("The export folder must be an absolute path in UTF-8");
    // The path is fetched before the lock below, because record_path() takes the same mutex and
    // would otherwise deadlock.
    std::string path = record_path();
    if (path.empty()) return shell::fail("Couldn't keep the export folder: there is no application data folder");
    // Held from reading to writing, so two picks at once cannot both start from the old list and
    // lose one of them.
    std::lock_guard lock(g_mutex);
    auto folders = read_record(path);
    // Removing the old entry first makes a repeated pick the newest without a duplicate: with a,
    // b, c recorded, picking a again gives b, c, a.
    std::erase(folders, *clean);
    folders.push_back(*clean);
    // Cuts from the front, where the oldest entries are: a 33rd folder pushes out exactly one.
    if (folders.size() > kMaxRecorded) folders.erase(folders.begin(), folders.end() - kMaxRecorded);
    return write_record(path, folders);
}

bool is_recorded(const std::string& folder) {
    auto clean = shell::fs_scope::normalize(folder);
    if (!clean) return false;
    std::string path = record_path();
    std::lock_guard lock(g_mutex);
    // The whole path must be equal, so a subfolder of a recorded folder does not count. With no
    // data directory the path is empty, read_record gives an empty list, and the answer is false.
    for (const auto& entry : read_record(path))
        if (entry == *clean) return true;
    return false;
}

std::string not_chosen(const std::string& folder) {
    return "The export folder " + folder +
           " was not chosen in the folder dialog of this program; choose it again in the settings";
}

void register_commands() {
    using shell::commands::ArgType;
    using shell::commands::Call;
    using shell::commands::Mode;
    using shell::commands::Need;
    shell::commands::register_command(
        {"choose_export_folder",
         Mode::Async,
         {{"title", ArgType::String, Need::Optional}, {"defaultPath", ArgType::String, Need::Optional}},
         [](const Call& call) -> shell::Result<shell::Json> {
             if (!may_choose(call.label))
                 return shell::fail("Only the main and settings windows can choose the export folder");
             // exchange sets the flag and returns its old value in one step, so of two
             // simultaneous calls just one sees false and opens the dialog.
             if (g_dialog_open.exchange(true)) return shell::fail("The export folder dialog is already open");
             auto answer = shell::file_dialog::wait_for_folder(call.label, call.optional_string("title").value_or("Choose the export folder"),
                                    call.optional_string("defaultPath").value_or(""));
             g_dialog_open = false;
             if (!answer) return answer.take_error();
             // A successful answer without a folder means the dialog was cancelled; the record and
             // the preference stay as they were.
             if (!answer.value()) return shell::Json(nullptr);
             // A path that cannot be normalised goes on unchanged, and remember() then refuses it
             // with its own message.
             std::string folder = shell::fs_scope::normalize(*answer.value()).value_or(*answer.value());
             // The record is written before the preference, so a failure here does not leave a
             // folder on display that is_recorded() would deny. If the store fails afterwards, the
             // folder stays recorded.
             if (auto kept = remember(folder); !kept) return kept.take_error();
             // The preference shows the choice; saving goes by the record.
             const char* store = "settings.json";
             if (auto set = shell::store::set(store, "default_export_location", shell::Json{{"value", folder}}); !set)
                 return set.take_error();
             if (auto saved = shell::store::save(store); !saved) return saved.take_error();
             return shell::Json(folder);
         }});
}

void set_directory_for_tests(std::string directory) {
    std::lock_guard lock(g_mutex);
    if (directory.empty()) g_test_directory.reset();
    else g_test_directory = std::move(directory);
}

}  // namespace staged_output::export_folder
