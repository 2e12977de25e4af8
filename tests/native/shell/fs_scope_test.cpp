#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/fs_scope.h"

namespace fs = std::filesystem;
using namespace shell::fs_scope;

TEST(FsScope, Normalize) {
    struct Row {
        const char* in;
        std::optional<std::string> out;
    } rows[] = {{"/a/b/../c", "/a/c"}, {"/a/./b/", "/a/b"},  {"/../../etc", "/etc"},  {"//a//b", "/a/b"},
                {"/", "/"},            {"relative", std::nullopt}, {"", std::nullopt}, {"/bad\xff", std::nullopt}};
    for (const auto& row : rows) EXPECT_EQ(normalize(row.in), row.out) << row.in;
}

TEST(FsScope, FilesFoldersAndDotDotEscapes) {
    reset_for_tests();
    fs::path root = fs::temp_directory_path() / ("morvane-scope-" + std::to_string(getpid()));
    fs::create_directories(root / "picked/sub");
    fs::create_directories(root / "secret");
    allow_path((root / "one.txt").string());
    allow_directory((root / "picked").string(), true);
    allow_directory((root / "shallow").string(), false);

    EXPECT_TRUE(is_allowed((root / "one.txt").string()));
    EXPECT_FALSE(is_allowed((root / "one.txt.bak").string()));
    EXPECT_TRUE(is_allowed((root / "picked/sub/new.png").string())) << "a file about to be created in a picked folder";
    EXPECT_FALSE(is_allowed((root / "picked/../secret/x").string()));
    EXPECT_FALSE(is_allowed((root / "pickedness/x").string())) << "a prefix of the name is not the folder";
    EXPECT_TRUE(is_allowed((root / "shallow/a").string()));
    EXPECT_FALSE(is_allowed((root / "shallow/a/b").string()));
    EXPECT_FALSE(is_allowed("relative/one.txt"));
    fs::remove_all(root);
    reset_for_tests();
}

TEST(FsScope, SymlinkOutOfTheScopeIsRefused) {
    reset_for_tests();
    fs::path root = fs::temp_directory_path() / ("morvane-scope-link-" + std::to_string(getpid()));
    fs::create_directories(root / "picked");
    fs::create_directories(root / "outside");
    std::ofstream(root / "outside/secret.txt") << "x";
    fs::create_directory_symlink(root / "outside", root / "picked/link");
    allow_directory((root / "picked").string(), true);
    EXPECT_FALSE(is_allowed((root / "picked/link/secret.txt").string()));
    EXPECT_FALSE(is_allowed((root / "picked/link/new.txt").string()));
    fs::remove_all(root);
    reset_for_tests();
}
