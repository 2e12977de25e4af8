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

namespace {

// A temporary directory of its own, so "$TEMP" patterns are judged there.
struct TempRoot {
    fs::path root;
    std::string old_tmpdir;
    TempRoot() {
        root = fs::temp_directory_path() / ("morvane-fixed-" + std::to_string(getpid()));
        fs::create_directories(root);
        const char* old = getenv("TMPDIR");
        old_tmpdir = old ? old : "";
        setenv("TMPDIR", root.c_str(), 1);
        reset_for_tests();
    }
    ~TempRoot() {
        if (old_tmpdir.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", old_tmpdir.c_str(), 1);
        fs::remove_all(root);
        reset_for_tests();
    }
    std::string at(const std::string& rest) const { return (root / rest).string(); }
};

shell::permissions::ScopeLists lists(std::vector<shell::Json> allow, std::vector<shell::Json> deny = {}) {
    return {std::move(allow), std::move(deny)};
}

}  // namespace

TEST(FsScope, PatternsMatchWholeComponents) {
    TempRoot temp;
    struct Row {
        const char* pattern;
        std::string path;
        bool matches;
    } rows[] = {
        {"$TEMP", temp.at(""), true},
        {"$TEMP/*", temp.at("a.png"), true},
        {"$TEMP/*", temp.at("sub/a.png"), false},
        {"$TEMP/vessa-temp-*", temp.at("vessa-temp-1.png"), true},
        {"$TEMP/vessa-temp-*", temp.at("other.png"), false},
        {"$TEMP/vessa-temp-*.d/**", temp.at("vessa-temp-1.d"), true},
        {"$TEMP/vessa-temp-*.d/**", temp.at("vessa-temp-1.d/media/deep/x.png"), true},
        {"$TEMP/vessa-temp-*.d/**", temp.at("vessa-temp-1.dx/x.png"), false},
        {"$TEMPEST/*", temp.at("a"), false},
        {"/srv/**/*.txt", "/srv/a/b/c.txt", true},
        {"/srv/**/*.txt", "/srv/c.txt", true},
        {"/srv/*", "/srv", false},
    };
    for (const auto& row : rows) EXPECT_EQ(pattern_matches(row.pattern, row.path), row.matches) << row.pattern << " " << row.path;
}

TEST(FsScope, FixedScopesRunTimeScopeAndDenyOverAllow) {
    TempRoot temp;
    fs::create_directories(temp.at("vessa-temp-1.pandoc-media-anchor.d/media"));
    fs::create_directories(temp.at("sub"));
    fs::create_directories(temp.at("picked/private"));
    auto global = lists({shell::Json{{"path", "$TEMP"}}, shell::Json{{"path", "$TEMP/vessa-temp-*"}}});
    auto pandoc = lists({"$TEMP/vessa-temp-*.pandoc-media-anchor.d/**"});
    auto deny = lists({}, {shell::Json{{"path", temp.at("picked/private") + "/**"}}, shell::Json("$TEMP/vessa-temp-bad*")});
    allow_directory(temp.at("picked"), true);

    const std::string media = temp.at("vessa-temp-1.pandoc-media-anchor.d/media/image1.png");
    struct Row {
        std::string path;
        std::vector<const shell::permissions::ScopeLists*> scopes;
        bool accepted;
        const char* edge;
    } rows[] = {
        {temp.at("vessa-temp-2.png"), {&global}, true, "an owned temporary file"},
        {temp.at("sub/x.png"), {&global}, false, "a subfolder of the temporary directory"},
        {media, {&pandoc, &global}, true, "pandoc media through its command scope"},
        {media, {&global}, false, "pandoc media without the command scope (stat, exists)"},
        {temp.at("picked/a/b.png"), {&global}, true, "the run-time scope"},
        {temp.at("picked/private/key"), {&global, &deny}, false, "deny wins over the run-time scope"},
        {temp.at("vessa-temp-bad.png"), {&global, &deny}, false, "deny wins over an allow entry"},
        {temp.at("picked/../sub/x.png"), {&global}, false, "\"..\" out of a picked folder"},
        {"relative.png", {&global}, false, "a relative path"},
        {temp.at("vessa-temp-\xff.png"), {&global}, false, "not UTF-8"},
    };
    for (const auto& row : rows) {
        auto checked = check(row.path, row.scopes);
        EXPECT_EQ(checked.ok(), row.accepted) << row.edge;
        if (!row.accepted && !checked.ok()) {
            EXPECT_EQ(checked.error(), "forbidden path: " + row.path) << row.edge;
        }
    }
}

TEST(FsScope, LinksDoNotLeadOutOfAFixedScope) {
    TempRoot temp;
    fs::create_directories(temp.at("outside"));
    std::ofstream(temp.at("outside/secret.txt")) << "x";
    fs::create_symlink(temp.at("outside/secret.txt"), temp.at("vessa-temp-link.txt"));
    fs::create_directory_symlink(temp.at("outside"), temp.at("vessa-temp-dir"));
    std::ofstream(temp.at("vessa-temp-target.txt")) << "y";
    fs::create_symlink(temp.at("vessa-temp-target.txt"), temp.at("vessa-temp-inside-link.txt"));
    auto global = lists({"$TEMP/vessa-temp-*"});
    EXPECT_FALSE(check(temp.at("vessa-temp-link.txt"), {&global}).ok());
    EXPECT_FALSE(check(temp.at("vessa-temp-dir/secret.txt"), {&global}).ok());
    auto inside = check(temp.at("vessa-temp-inside-link.txt"), {&global});
    ASSERT_TRUE(inside.ok()) << "a link that stays inside is fine";
    EXPECT_EQ(inside.value().real, fs::canonical(temp.at("vessa-temp-target.txt")).string());
}
