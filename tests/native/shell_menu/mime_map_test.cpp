/*
 * Builds globs2 files in the home and in system data folders and checks which MIME type each file
 * extension ends up with. Folders are read in order, the user's first, and for one extension the
 * highest weight wins, with the earlier file kept on a tie. The results depend on XDG_DATA_DIRS,
 * which tests change freely because PrivateHome restores it at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "home.h"
#include "shell_menu/mime_map.h"

using shell_menu::data_dirs;
using shell_menu::mime_types_by_extension;
using shell_menu::mime_types_from;
using shell_menu::mimes_for;
using shell_menu_test::PrivateHome;

TEST(MimeMap, PrecedenceAcrossTheUserAndTwoSystemFolders) {
    PrivateHome home;
    const std::string first = home.root() + "/first", second = home.root() + "/second";
    // Against the first system folder, foo loses with 50 to 80 and bar wins the tie at 50. The
    // note type wins with 40 although text/plain has 90, because text/plain is left out before
    // weights are compared.
    home.put(".local/share/mime/globs2",
             "# user\n"
             "50:application/x-user-foo:*.foo\n"
             "50:application/x-user-bar:*.bar\n"
             "40:text/x-user-note:*.txt\n");
    // Weights are unsigned 32-bit numbers: 4294967295 and "+70" count, while 4294967296, "-5",
    // "7a" and an empty weight drop the line. Patterns other than a star, a dot and a simple
    // extension are dropped too, as is a line without a pattern. A fourth field such as "cs" does
    // no harm.
    PrivateHome::put_file(first + "/mime/globs2",
                          "80:application/x-system-foo:*.foo\n"
                          "50:application/x-system-bar:*.bar\n"
                          "60:application/x-first-baz:*.baz\n"
                          "60:image/x-upper:*.QUX\n"
                          "40:image/x-lower:*.qux\n"
                          "90:text/plain:*.txt\n"
                          "90:application/octet-stream:*.bin\n"
                          "+70:application/x-plus:*.plus\n"
                          "-5:application/x-neg:*.neg\n"
                          "7a:application/x-letters:*.letters\n"
                          ":application/x-empty:*.empty\n"
                          "4294967296:application/x-huge:*.huge\n"
                          "4294967295:application/x-max:*.max\n"
                          "50:application/x-flags:*.flag:cs\n"
                          "50:application/gzip:*.tar.gz\n"
                          "50:image/x-bracket:*.[Jj]pg\n"
                          "50:application/x-sign:*.a-b\n"
                          "50:text/x-makefile:Makefile\n"
                          "50:application/x-short\n");
    PrivateHome::put_file(second + "/mime/globs2",
                          "60:application/x-second-baz:*.baz\r\n"
                          "55:application/x-crlf:*.crlf\r\n");
    // The first line is well formed, yet its extension is not expected below: bytes that are not
    // valid UTF-8 discard the whole file.
    PrivateHome::put_file(home.root() + "/broken/mime/globs2", "50:application/x-broken:*.broken\n\xff\xfe\n");
    // The relative folder and the empty entry between the two colons must both be skipped.
    setenv("XDG_DATA_DIRS", (first + ":rel/ative:" + second + "::" + home.root() + "/broken").c_str(), 1);

    auto map = mime_types_by_extension(home.path());
    const std::map<std::string, std::string> expected{
        {"foo", "application/x-system-foo"},  // higher system weight beats the user's
        {"bar", "application/x-user-bar"},    // equal weight: the user's file was read first
        {"baz", "application/x-first-baz"},   // equal weight: the earlier XDG folder
        {"qux", "image/x-upper"},             // both cases feed one lower-case key
        {"txt", "text/x-user-note"},          // text/plain never counts
        {"plus", "application/x-plus"},
        {"max", "application/x-max"},
        {"flag", "application/x-flags"},
        {"crlf", "application/x-crlf"},       // no carriage return left in the type
    };
    // Comparing the whole map also proves the absences, such as bin, huge and broken.
    EXPECT_EQ(map, expected);
}

TEST(MimeMap, DataFoldersFromXdgDataDirs) {
    // The home ends in a slash, so the expected path below adds ".local/share" without a second
    // one.
    PrivateHome home("user/");
    // Unset and empty both give the two default folders. Otherwise only absolute entries stay:
    // "relative:/a:./b:/c" leaves /a and /c.
    struct Row {
        const char* value;  // nullptr: unset
        std::vector<std::string> system;
    } rows[] = {
        {nullptr, {"/usr/local/share", "/usr/share"}},
        {"", {"/usr/local/share", "/usr/share"}},
        {"/opt/data::", {"/opt/data"}},
        {"relative:/a:./b:/c", {"/a", "/c"}},
    };
    for (const auto& row : rows) {
        row.value ? setenv("XDG_DATA_DIRS", row.value, 1) : unsetenv("XDG_DATA_DIRS");
        std::vector<std::string> expected{home.path() + ".local/share"};
        expected.insert(expected.end(), row.system.begin(), row.system.end());
        EXPECT_EQ(data_dirs(home.path()), expected) << (row.value ? row.value : "(unset)");
    }
}

TEST(MimeMap, ReadsThisMachinesSharedDatabase) {
    ASSERT_TRUE(std::filesystem::exists("/usr/share/mime/globs2")) << "shared-mime-info is part of the test set-up";
    // The extensions asked for below start with png, yet image/jpeg comes first in the answer, and
    // jpg and jpeg together give it once.
    auto map = mime_types_from({"/usr/share"});
    EXPECT_EQ(map.at("png"), "image/png");
    EXPECT_EQ(map.at("jpg"), "image/jpeg");
    EXPECT_EQ(map.count("txt"), 0u) << "only text/plain claims *.txt";
    // jpg and jpeg share a type; unknown extensions add nothing.
    EXPECT_EQ(mimes_for({"png", "jpeg", "jpg", "nosuchextension"}, map),
              (std::vector<std::string>{"image/jpeg", "image/png"}));
    // A folder that does not exist gives an empty map rather than an error.
    EXPECT_TRUE(mimes_for({"png"}, mime_types_from({"/nonexistent"})).empty());
}
