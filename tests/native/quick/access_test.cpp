/*
 * Checks on real files that sources are accepted when they are readable regular files in writable
 * folders, and that otherwise the first problem comes back as a sentence for the user. Scratch
 * makes the files, prepare_file_access walks the list, and has_probe_left then looks for trial
 * files left behind. Permission cases run through quick_test::unprivileged, since root ignores
 * permission bits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixture.h"
#include "quick/access.h"

using namespace quick;
using quick_test::Scratch;
namespace fs = std::filesystem;

namespace {

// Looks at direct children only, which is why the test below asks about the subfolder separately.
// rfind with position 0 matches only at the start of the name.
bool has_probe_left(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".morvane-access-", 0) == 0) return true;
    return false;
}

}  // namespace

TEST(FileAccess, ReadableFilesInWritableFoldersPass) {
    Scratch s;
    auto got = prepare_file_access({s.file("a.jpg"), s.file("b.jpg"), s.file("empty.jpg", ""), s.file("sub/c.jpg")});
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(got.value());
    EXPECT_FALSE(has_probe_left(s.root));
    EXPECT_FALSE(has_probe_left(s.root / "sub"));
}

TEST(FileAccess, FirstProblemNamesTheFile) {
    Scratch s;
    const std::string ok = s.file("ok.jpg"), missing = s.path("missing.jpg"), dir = s.path("folder");
    fs::create_directories(dir);
    struct Row {
        const char* name;
        std::vector<std::string> files;
        std::string sentence;
    } rows[] = {
        {"missing file stops the walk", {ok, missing, dir},
         "Couldn't access \u201C" + missing + "\u201D: No such file or directory"},
        {"a folder is not a regular file", {dir}, "Couldn't access \u201C" + dir + "\u201D: This is not a regular file"},
        {"the root has no folder", {"/"}, "The original file has no folder"},
    };
    // In the first row the folder would fail too, but with another sentence, so getting the
    // missing file's sentence proves that the walk stops there.
    for (const auto& row : rows) {
        auto got = prepare_file_access(row.files);
        ASSERT_FALSE(got.ok()) << row.name;
        EXPECT_EQ(got.error(), row.sentence) << row.name;
    }
    EXPECT_FALSE(has_probe_left(s.root));
}

TEST(FileAccess, MissingPermissionNamesTheFolder) {
    Scratch s;
    auto answer = quick_test::unprivileged(s, [&] {
        // The files are made inside the function, so that the unprivileged child owns them.
        // Otherwise its chmod calls would fail.
        const std::string unreadable = s.file("r/secret.jpg"), in_locked = s.file("w/photo.jpg");
        chmod(unreadable.c_str(), 0200);
        // 0500 lets the photo be read but nothing be created beside it.
        chmod(s.path("w").c_str(), 0500);
        auto read = prepare_file_access({unreadable});
        auto write = prepare_file_access({in_locked});
        // Restores write permission, without which a user other than root could not empty the
        // folder afterwards.
        chmod(s.path("w").c_str(), 0700);
        // Only one string comes back from the child, so both answers travel in it, split by a line
        // break.
        return (read.ok() ? "passed" : read.error()) + "\n" + (write.ok() ? "passed" : write.error());
    });
    ASSERT_TRUE(answer) << "could not run without privileges";
    EXPECT_EQ(*answer, "Morvane doesn't have permission to read files and save conversions in \u201C" + s.path("r") +
                           "\u201D.\nMorvane doesn't have permission to read files and save conversions in \u201C" +
                           s.path("w") + "\u201D.");
}
