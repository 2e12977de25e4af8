/*
 * Checks which paths the file-system scope lets a page use. The lowest level is text alone, with
 * normalize() and pattern_matches(); above it is_allowed() judges the run-time grants, and check()
 * joins those with the fixed allow and deny lists and follows links on disk. The run-time grants
 * are shared by the process, so each test that uses them resets them at both ends, directly or
 * through TempRoot. Tests with "$TEMP" patterns also point TMPDIR at a folder of their own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/assets.h"
#include "shell/fs_scope.h"

namespace fs = std::filesystem;
using namespace shell::fs_scope;

TEST(FsScope, Normalize) {
    // A ".." at the root stays at the root, so "/../../etc" gives "/etc". Doubled and trailing
    // slashes go, except for "/" itself. A relative or empty path and one that is not UTF-8 give
    // no result, so they cannot match a grant by chance.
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
    // True grants everything below the folder, false just its direct entries: "shallow/a" passes
    // and "shallow/a/b" does not. "shallow" is never created, so a grant does not depend on the
    // folder being there.
    allow_directory((root / "picked").string(), true);
    allow_directory((root / "shallow").string(), false);

    EXPECT_TRUE(is_allowed((root / "one.txt").string()));
    EXPECT_FALSE(is_allowed((root / "one.txt.bak").string()));
    EXPECT_TRUE(is_allowed((root / "picked/sub/new.png").string())) << "a file about to be created in a picked folder";
    // The text begins with the picked folder but means "secret/x". Comparing before the ".." is
    // resolved would let it through.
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
    // By its text the path lies in the picked folder, but the link leads to "outside". The second
    // path names a file that does not exist yet, so the link has to be followed in the existing
    // part of the path as well.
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
    // The order matters: root is worked out from the old TMPDIR before the variable is changed.
    // The scope is cleared last, so each test starts without grants and has to make its own after
    // this object.
    TempRoot() {
        root = fs::temp_directory_path() / ("morvane-fixed-" + std::to_string(getpid()));
        fs::create_directories(root);
        const char* old = getenv("TMPDIR");
        // An unset TMPDIR and an empty one are both kept as empty text, and the destructor unsets
        // the variable for both.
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
    // An empty rest adds a trailing slash to the folder, so at("") and root.string() are two
    // spellings of the same place, and both are tested.
    std::string at(const std::string& rest) const { return (root / rest).string(); }
};

// An entry may be a plain string or an object with a "path"; the tests mix both forms because both
// have to work.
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
    // Has to follow TempRoot, whose constructor clears the run-time grants.
    allow_directory(temp.at("picked"), true);

    const std::string media = temp.at("vessa-temp-1.pandoc-media-anchor.d/media/image1.png");
    // Each row chooses which lists count, as different commands bring different ones. The media
    // file shows why: "vessa-temp-*" covers one component, so the global list alone does not reach
    // the deeper image, and the pandoc list with "**" does. The file "vessa-temp-bad.png" matches
    // both an allow and a deny entry, and deny wins.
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
            // The sentence repeats the path as the caller wrote it, with its ".." still in place,
            // not the normalized form.
            EXPECT_EQ(checked.error(), "forbidden path: " + row.path) << row.edge;
        }
    }
}

TEST(FsScope, LinksDoNotLeadOutOfAFixedScope) {
    TempRoot temp;
    fs::create_directories(temp.at("outside"));
    std::ofstream(temp.at("outside/secret.txt")) << "x";
    // The link's name fits "vessa-temp-*" but its target does not, so judging the name alone would
    // open the secret file. The directory link below tries the same one level higher.
    fs::create_symlink(temp.at("outside/secret.txt"), temp.at("vessa-temp-link.txt"));
    fs::create_directory_symlink(temp.at("outside"), temp.at("vessa-temp-dir"));
    std::ofstream(temp.at("vessa-temp-target.txt")) << "y";
    fs::create_symlink(temp.at("vessa-temp-target.txt"), temp.at("vessa-temp-inside-link.txt"));
    auto global = lists({"$TEMP/vessa-temp-*"});
    EXPECT_FALSE(check(temp.at("vessa-temp-link.txt"), {&global}).ok());
    EXPECT_FALSE(check(temp.at("vessa-temp-dir/secret.txt"), {&global}).ok());
    auto inside = check(temp.at("vessa-temp-inside-link.txt"), {&global});
    ASSERT_TRUE(inside.ok()) << "a link that stays inside is fine";
    // The result carries the link's target, not the name that was asked for. canonical() is used
    // for the comparison because the temporary folder may itself be reached through a link.
    EXPECT_EQ(inside.value().real, fs::canonical(temp.at("vessa-temp-target.txt")).string());
}

namespace {

// Built once and kept in a static, so the returned reference stays valid for the whole run. at()
// throws if the table has no "fs" entry, which fails the test.
const shell::permissions::ScopeLists& shipped_fs_scope() {
    static auto authority = shell::permissions::build_authority(shell::assets::config_file("permissions.json"));
    EXPECT_TRUE(authority.ok());
    return authority.value().global_scopes.at("fs");
}

}  // namespace

// The shipped global scope of the file-system service admits the program's
// own temporary entries and what lies below an owned folder, never the
// temporary directory itself nor another program's entry in it.
TEST(FsScope, TheShippedFixedScopeHoldsOnlyOwnedTemporaryEntries) {
    TempRoot temp;
    fs::create_directories(temp.at("vessa-temp-x/inner"));
    fs::create_directories(temp.at("other"));
    fs::create_directories(temp.root.parent_path() / ("outside-" + std::to_string(getpid())));
    // A sibling of the temporary folder, so TempRoot's destructor does not remove it; the last
    // line of the test does.
    fs::path outside = temp.root.parent_path() / ("outside-" + std::to_string(getpid()));
    std::ofstream(outside / "secret.txt") << "x";
    fs::create_symlink(outside / "secret.txt", temp.at("vessa-temp-link.txt"));
    fs::create_directory_symlink(outside, temp.at("vessa-temp-dirlink"));
    // Unlike the two links above, this one leads to another owned entry, so a path through it
    // stays admitted.
    fs::create_symlink(temp.at("vessa-temp-x"), temp.at("vessa-temp-inner-link"));
    const auto* global = &shipped_fs_scope();
    // The first four rows are spellings of the temporary folder itself. After that the first
    // component below it decides: "vessa-temp-x/../vessa-temp-y" comes out as an owned name and
    // passes, "other/vessa-temp-x" has the owned name too deep, and "xvessa-temp-1" has it in the
    // wrong place.
    struct Row {
        std::string path;
        bool admitted;
    } rows[] = {
        {temp.at(""), false},
        {temp.root.string(), false},
        {temp.root.string() + "/", false},
        {temp.root.string() + "/.", false},
        {temp.at("vessa-temp-x"), true},
        {temp.at("vessa-temp-x/inner"), true},
        {temp.at("vessa-temp-x/inner/new.png"), true},
        {temp.at("vessa-temp-new.mp3"), true},
        {temp.at("other"), false},
        {temp.at("other/vessa-temp-x"), false},
        {temp.at("vessa-temp-x/../other"), false},
        {temp.at("vessa-temp-x/../vessa-temp-y"), true},
        {temp.at("vessa-temp-link.txt"), false},
        {temp.at("vessa-temp-dirlink/secret.txt"), false},
        {temp.at("vessa-temp-inner-link/inner"), true},
        {temp.at("xvessa-temp-1"), false},
        {(outside / "secret.txt").string(), false},
    };
    for (const auto& row : rows) EXPECT_EQ(check(row.path, {global}).ok(), row.admitted) << row.path;
    // The table itself, apart from the rule check() adds: no entry names the
    // directory or a foreign entry in it.
    for (const auto& entry : global->allow) {
        std::string pattern = entry.is_string() ? entry.get<std::string>() : entry.value("path", "");
        for (const auto& path : {temp.root.string(), temp.at("other"), temp.at("other/inner")})
            EXPECT_FALSE(pattern_matches(pattern, path)) << pattern << " admits " << path;
    }
    fs::remove_all(outside);
}

// Whatever a pattern says, the fixed lists never hand out the temporary
// directory or a foreign entry in it, under either of its names; the run-time
// scope (a pick of the user) still can.
TEST(FsScope, PatternsNeverAdmitTheTemporaryDirectoryItself) {
    TempRoot real_temp;
    // TMPDIR names the directory through a link, as /tmp on some systems does.
    fs::path link = real_temp.root.string() + "-link";
    fs::create_directory_symlink(real_temp.root, link);
    // Replaces the value that TempRoot set. Its destructor restores the one from before the test,
    // so nothing has to be put back here.
    setenv("TMPDIR", link.c_str(), 1);
    fs::create_directories(real_temp.at("other"));
    // As wide as patterns can be: by "$TEMP" and by the full path under both names of the folder.
    // Every path tried below matches at least one of them, so a refusal comes from check() and not
    // from a missing entry.
    auto wide = lists({"$TEMP", "$TEMP/*", "$TEMP/**", shell::Json{{"path", link.string() + "/**"}},
                       shell::Json{{"path", real_temp.root.string() + "/**"}}});
    for (const auto& base : {link.string(), real_temp.root.string()}) {
        for (const auto& path : {base, base + "/other", base + "/other/deep.txt", base + "/new.txt"})
            EXPECT_FALSE(check(path, {&wide}).ok()) << path;
        EXPECT_TRUE(check(base + "/vessa-temp-a.png", {&wide}).ok()) << base;
        // "other" is refused directly in the temporary folder but accepted here, because the entry
        // at the top, "vessa-temp-d", is an owned one. Neither file has to exist.
        EXPECT_TRUE(check(base + "/vessa-temp-d/other/deep.txt", {&wide}).ok()) << base;
    }
    // The same path was refused a moment ago under the same lists, so only the run-time grant can
    // have changed the answer.
    allow_path(real_temp.at("other"));
    EXPECT_TRUE(check(real_temp.at("other"), {&wide}).ok()) << "what the user picked counts";
    // Removes the link and not the folder it points to, which TempRoot still has to clear.
    fs::remove(link);
}
