#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/drop.h"
#include "shell/asset_scheme.h"
#include "shell/fs_scope.h"
#include "shell/os.h"

namespace fs = std::filesystem;

TEST(Os, LocaleFromTheEnvironment) {
    struct Row {
        const char *all, *messages, *lang;
        std::optional<std::string> tag;
    } rows[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de-DE"},  {"fr_CA.UTF-8", "de_DE", "en_US", "fr-CA"},
        {"", "pt_BR", "en_US", "pt-BR"},             {"C", "POSIX", "nl_NL@euro", "nl-NL"},
        {"C.UTF-8", nullptr, nullptr, std::nullopt}, {nullptr, nullptr, nullptr, std::nullopt},
        {nullptr, nullptr, "zh_TW.Big5", "zh-TW"},   {nullptr, nullptr, "ja", "ja"},
    };
    for (const auto& row : rows) EXPECT_EQ(shell::os::locale_from(row.all, row.messages, row.lang), row.tag) << row.lang;
    EXPECT_EQ(shell::os::platform(), "linux");
    EXPECT_EQ(shell::os::family(), "unix");
    EXPECT_FALSE(shell::os::arch().empty());
}

TEST(Drop, UriListsGiveLocalPaths) {
    auto paths = shell::drop::paths_from_uri_list(
        "# a comment line\r\n"
        "file:///home/u/My%20Pictures/a%20%22b%22.png\r\n"
        "https://example.org/not-a-file.png\r\n"
        "file:///home/u/docs/../notes.txt\r\n"
        "file:///home/u/bad%FF.png\r\n"
        "file://otherhost/share/x\r\n");
    EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/My Pictures/a \"b\".png", "/home/u/notes.txt"}));
    EXPECT_TRUE(shell::drop::paths_from_uri_list("").empty());
}

TEST(Drop, DroppedFilesAndFoldersJoinTheScope) {
    shell::fs_scope::reset_for_tests();
    fs::path root = fs::temp_directory_path() / ("morvane-drop-" + std::to_string(getpid()));
    fs::create_directories(root / "folder/inner");
    std::ofstream(root / "one.png") << "x";
    std::ofstream(root / "sibling.png") << "x";
    std::string uris = "file://" + (root / "one.png").string() + "\r\nfile://" + (root / "folder").string() + "\r\n";

    // A real selection, as a drop hands it over, when a display is there.
    std::vector<std::string> paths;
    if (gtk_init_check(nullptr, nullptr)) {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        static const GtkTargetEntry targets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
        auto* text = new std::string(uris);
        gtk_clipboard_set_with_data(
            clipboard, targets, 1,
            [](GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
                auto* t = static_cast<std::string*>(user);
                gtk_selection_data_set(data, gdk_atom_intern_static_string("text/uri-list"), 8,
                                       reinterpret_cast<const guchar*>(t->data()), static_cast<int>(t->size()));
            },
            [](GtkClipboard*, gpointer user) { delete static_cast<std::string*>(user); }, text);
        GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("text/uri-list"));
        ASSERT_NE(data, nullptr);
        paths = shell::drop::paths_from_selection(data);
        gtk_selection_data_free(data);
        gtk_clipboard_clear(clipboard);
    } else {
        std::printf("no display: the selection round trip is skipped, the URI list is parsed directly\n");
        paths = shell::drop::paths_from_uri_list(uris);
    }
    ASSERT_EQ(paths, (std::vector<std::string>{(root / "one.png").string(), (root / "folder").string()}));

    shell::drop::admit(paths);
    EXPECT_TRUE(shell::fs_scope::is_allowed((root / "one.png").string()));
    EXPECT_TRUE(shell::fs_scope::is_allowed((root / "folder/inner/deep.png").string())) << "a folder with its content";
    EXPECT_FALSE(shell::fs_scope::is_allowed((root / "sibling.png").string()));
    EXPECT_FALSE(shell::fs_scope::is_allowed((root / "folder/../sibling.png").string()));
    // The page may show what was dropped, and nothing beside it.
    EXPECT_TRUE(shell::asset_scheme::admits((root / "one.png").string()));
    EXPECT_TRUE(shell::asset_scheme::admits((root / "folder/inner/deep.png").string()));
    EXPECT_FALSE(shell::asset_scheme::admits((root / "sibling.png").string()));
    fs::remove_all(root);
    shell::fs_scope::reset_for_tests();
    shell::asset_scheme::reset_for_tests();
}
