/*
 * Drives real GTK file choosers through the router and checks what the answer opens up for the
 * page. Each test sends a dialog command, runs the main loop until the chooser shows, accepts a
 * file and waits for the answer to arrive by callback. It then asks the file-system scope, and in
 * the first test the asset scheme, what they now admit. Both keep state for the whole process, so
 * it is reset around the tests; without a display the tests are skipped.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "../support/chooser.h"
#include "shell/assets.h"
#include "shell/asset_scheme.h"
#include "shell/fs_scope.h"
#include "shell/router.h"

namespace fs = std::filesystem;

namespace {

using test_support::find_chooser;
using test_support::spin_until;

}  // namespace

// The pick reaches the page as its path, and only then may the page use it.
TEST(FileDialog, APickedFileJoinsTheRunTimeScope) {
    // gtk_init_check() reports a missing display, where gtk_init() would end the whole test
    // program.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display for a file chooser";
    shell::fs_scope::reset_for_tests();
    fs::path root = fs::temp_directory_path() / ("morvane-pick-" + std::to_string(getpid()));
    fs::create_directories(root);
    std::ofstream(root / "chosen one.png") << "x";
    std::ofstream(root / "not chosen.png") << "x";
    // The space in the name is deliberate: the page must get the plain path, not an escaped one.
    // The check below shows that the file is not allowed before the pick, so the later success
    // comes from the dialog.
    const std::string chosen = (root / "chosen one.png").string();
    ASSERT_FALSE(shell::fs_scope::is_allowed(chosen));

    auto authority = shell::permissions::build_authority(shell::assets::config_file("permissions.json"));
    ASSERT_TRUE(authority.ok());
    auto handler = shell::router::make_handler(
        std::make_shared<const shell::permissions::Authority>(std::move(authority).value()), {"Morvane", "2.1.2", "co.morvane.converter", ""});

    std::optional<shell::Result<shell::Json>> answer;
    shell::CommandRequest log_request{"plugin:dialog|open", shell::Json::object(), "log"};
    handler(log_request, [&](shell::Result<shell::Json> r) { answer = std::move(r); });
    // The refusal is there at once, without running the main loop, because the permission check
    // comes before any chooser is opened.
    ASSERT_TRUE(answer && !answer->ok());
    EXPECT_EQ(answer->error(), "Command plugin:dialog|open not allowed by ACL");
    // Without this the wait for the second answer would end immediately on the old one.
    answer.reset();

    shell::CommandRequest request{"plugin:dialog|open", {{"options", {{"title", "Pick"}, {"defaultPath", root.string()}}}}, "main"};
    // True means that the command was taken on, not that it is finished: the answer comes through
    // the callback after the chooser is closed.
    ASSERT_TRUE(handler(request, [&](shell::Result<shell::Json> r) { answer = std::move(r); }));
    ASSERT_TRUE(spin_until([] { return find_chooser() != nullptr; })) << "the chooser did not show";
    GtkWidget* chooser = find_chooser();
    ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), chosen.c_str()));
    // The chooser loads its folder in the background, so the selection may take effect late.
    // Accepting before it reports the file could return another choice or none. The name is a new
    // string on each call and null while nothing is selected.
    ASSERT_TRUE(spin_until([&] {
        g_autofree char* current = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        return current && chosen == current;
    }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->ok()) << answer->error();
    EXPECT_EQ(answer->value(), shell::Json(chosen));
    EXPECT_TRUE(shell::fs_scope::is_allowed(chosen));
    // Only the picked file is granted. Its neighbour in the same folder stays closed, both here
    // and in the asset scheme.
    EXPECT_FALSE(shell::fs_scope::is_allowed((root / "not chosen.png").string()));
    EXPECT_TRUE(shell::asset_scheme::admits(chosen)) << "the page may show what was picked";
    EXPECT_FALSE(shell::asset_scheme::admits((root / "not chosen.png").string()));
    shell::asset_scheme::reset_for_tests();
    fs::remove_all(root);
    shell::fs_scope::reset_for_tests();
}

// How the answer entered decides what a page may later do with it: an open
// dialog's file stays the user's, a save dialog's answer may be replaced.
TEST(FileDialog, OnlyASaveDialogsAnswerMayBeReplaced) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display for a file chooser";
    shell::fs_scope::reset_for_tests();
    fs::path root = fs::temp_directory_path() / ("morvane-pick-kind-" + std::to_string(getpid()));
    fs::create_directories(root);
    // Both files exist beforehand, so the save dialog has something to replace and asks its
    // question.
    std::ofstream(root / "opened.mp3") << "x";
    std::ofstream(root / "saved.mp3") << "x";
    auto authority = shell::permissions::build_authority(shell::assets::config_file("permissions.json"));
    ASSERT_TRUE(authority.ok());
    auto handler = shell::router::make_handler(
        std::make_shared<const shell::permissions::Authority>(std::move(authority).value()), {"Morvane", "2.1.2", "co.morvane.converter", ""});

    struct Row {
        const char* key;
        fs::path answer;
        bool replaceable;
    } rows[] = {{"plugin:dialog|open", root / "opened.mp3", false}, {"plugin:dialog|save", root / "saved.mp3", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        std::optional<shell::Result<shell::Json>> answer;
        shell::CommandRequest request{row.key, {{"options", {{"defaultPath", row.answer.string()}}}}, "main"};
        ASSERT_TRUE(handler(request, [&](shell::Result<shell::Json> r) { answer = std::move(r); }));
        ASSERT_TRUE(spin_until([] { return find_chooser() != nullptr; })) << "the chooser did not show";
        GtkWidget* chooser = find_chooser();
        // Nothing is selected by hand here: the file comes from defaultPath, and the loop waits
        // until the chooser has taken it up.
        ASSERT_TRUE(spin_until([&] {
            g_autofree char* current = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
            return current && row.answer == current;
        }));
        // The save chooser asks before taking an existing file, in a nested
        // loop; a timer in that loop answers "Replace" as the user would.
        guint confirm = g_timeout_add(20, [](gpointer) -> gboolean {
            // GTK returns a new list of windows it still owns, so only the list is freed. The
            // lambda captures nothing, which lets it serve as a plain C callback.
            GList* windows = gtk_window_list_toplevels();
            for (GList* w = windows; w; w = w->next)
                if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
                    gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_ACCEPT);
            g_list_free(windows);
            // The timer keeps running because the question may appear some ticks later; for the
            // open dialog it simply finds none. It is removed by its id once the answer is in.
            return G_SOURCE_CONTINUE;
        }, nullptr);
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
        g_source_remove(confirm);
        ASSERT_TRUE(answer->ok()) << answer->error();
        EXPECT_TRUE(shell::fs_scope::is_allowed(row.answer));
        // Both answers are allowed, so the difference lies only in replacing: false for the opened
        // file, true for the saved one.
        EXPECT_EQ(shell::fs_scope::may_replace(row.answer), row.replaceable);
        // Lets the old chooser disappear first, or the next row could find it and answer the wrong
        // dialog.
        spin_until([] { return find_chooser() == nullptr; });
    }
    fs::remove_all(root);
    shell::fs_scope::reset_for_tests();
}
