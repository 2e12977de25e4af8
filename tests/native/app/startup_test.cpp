/*
 * Covers what the Linux start-up code decides before the window toolkit runs: the cache directory,
 * the user directories, the PATH prefix and whether a GPU render node exists. The cache and
 * render-node tests work in a fresh temporary root that is deleted when the test ends. The user
 * directory test changes the process environment, so it holds guards that put the old values back.
 * The PATH tests compare pure results and touch no files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/linux_startup.h"
#include "shell/paths.h"

namespace fs = std::filesystem;
using app::linux_startup::choose_cache_dir;
using app::linux_startup::prefixed_path;

namespace {

struct TempRoot {
    fs::path path;
    TempRoot() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer and not
        // a temporary or a literal.
        std::string pattern = (fs::temp_directory_path() / "morvane-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempRoot() { fs::remove_all(path); }
};

// Restores an environment variable when the test ends.
struct EnvGuard {
    std::string name;
    // Empty means the variable was unset, which the destructor restores with unsetenv; a variable
    // set to empty text is kept as such.
    std::optional<std::string> old;
    explicit EnvGuard(std::string n) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
    }
    ~EnvGuard() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

}  // namespace

TEST(CacheDir, AbsoluteCacheHomeGetsTheSuffixOnce) {
    TempRoot root;
    std::string warning;
    // The first argument plays the user's cache home and the second the root for temporary
    // directories. Both are the same root here, so temporary() is what tells the two outcomes
    // apart.
    auto first = choose_cache_dir(root.path.string(), root.path.string(), &warning);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value().directory(), (root.path / "morvane/webkit-gtk-v1").string());
    EXPECT_FALSE(first.value().temporary());
    EXPECT_TRUE(fs::is_directory(first.value().directory()));
    EXPECT_TRUE(warning.empty());

    // A child started with XDG_CACHE_HOME already pointing there keeps it.
    auto child = choose_cache_dir(first.value().directory(), root.path.string(), &warning);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(child.value().directory(), first.value().directory());
    auto trailing = choose_cache_dir(first.value().directory() + "/", root.path.string(), &warning);
    ASSERT_TRUE(trailing.ok());
    // The trailing slash may survive in the returned text, so the two are compared as directories
    // on disk and not as strings.
    EXPECT_TRUE(fs::equivalent(trailing.value().directory(), first.value().directory()));
}

TEST(CacheDir, NoOrRelativeCacheDirUsesATemporaryOneSilently) {
    TempRoot root;
    // An unset cache home and a relative one must behave alike: a temporary directory and no
    // warning.
    for (std::optional<std::string> user : {std::optional<std::string>(), std::optional<std::string>("relative/x")}) {
        std::string warning;
        std::string kept;
        {
            // The cache object lives only to the end of this inner block, so its destructor has
            // run when the checks below look for the directory.
            auto cache = choose_cache_dir(user, root.path.string(), &warning);
            ASSERT_TRUE(cache.ok());
            kept = cache.value().directory();
            EXPECT_TRUE(cache.value().temporary());
            EXPECT_EQ(fs::path(kept).parent_path(), root.path);
            EXPECT_EQ(fs::path(kept).filename().string().rfind("morvane-cache-", 0), 0u);
            // With a file inside, removing just an empty directory would not be enough.
            std::ofstream(kept + "/leftover") << "x";
        }
        EXPECT_TRUE(warning.empty());
        EXPECT_FALSE(fs::exists(kept)) << "a temporary cache is removed with everything in it";
    }
}

TEST(CacheDir, UnusablePersistentDirFallsBackWithTheMessage) {
    TempRoot root;
    // A file where the directory should be: creating it fails for every user.
    std::ofstream(root.path / "not-a-dir") << "x";
    std::string warning;
    auto cache = choose_cache_dir((root.path / "not-a-dir").string(), root.path.string(), &warning);
    ASSERT_TRUE(cache.ok());
    EXPECT_TRUE(cache.value().temporary());
    // Only the fixed start and end of the message are compared in full; the system's reason stands
    // between them and is searched for separately.
    EXPECT_EQ(warning.rfind("Morvane could not use its persistent Linux cache (", 0), 0u) << warning;
    EXPECT_NE(warning.find("Not a directory"), std::string::npos) << warning;
    EXPECT_TRUE(warning.ends_with("); using a temporary cache."));
}

TEST(CacheDir, ReadOnlyPersistentDirFallsBack) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories; covered by the not-a-dir case";
    TempRoot root;
    fs::create_directories(root.path / "ro/morvane/webkit-gtk-v1");
    // The full suffixed directory already exists, so creating it cannot be what fails. Mode 0500
    // still allows listing and entering it, which leaves writing as the refused step.
    chmod((root.path / "ro/morvane/webkit-gtk-v1").c_str(), 0500);
    std::string warning;
    auto cache = choose_cache_dir((root.path / "ro").string(), root.path.string(), &warning);
    // Write access comes back before the assertions, because a failing ASSERT returns at once and
    // would skip this line.
    chmod((root.path / "ro/morvane/webkit-gtk-v1").c_str(), 0700);
    ASSERT_TRUE(cache.ok());
    EXPECT_TRUE(cache.value().temporary());
    EXPECT_NE(warning.find("Permission denied"), std::string::npos) << warning;
}

TEST(CacheDir, NoTemporaryDirectoryIsAFailure) {
    std::string warning;
    // With no cache home and a temporary root that does not exist, nothing is left to fall back
    // to, so the result is an error instead of a warning.
    auto cache = choose_cache_dir(std::nullopt, "/nonexistent-morvane-root", &warning);
    ASSERT_FALSE(cache.ok());
    EXPECT_NE(cache.error().find("No such file or directory"), std::string::npos) << cache.error();
}

TEST(UserDirs, XdgRules) {
    // Taken before the first setenv, so the guards record the values the process started with.
    EnvGuard home("HOME"), cache("XDG_CACHE_HOME"), data("XDG_DATA_HOME");
    setenv("HOME", "/home/someone", 1);
    struct Row {
        // A null pointer means unset, as distinct from the empty string, which is set but empty.
        // Both lead to the defaults under HOME, as does a relative path.
        const char* xdg;
        std::optional<std::string> cache_dir, data_dir;
    } rows[] = {
        {nullptr, "/home/someone/.cache", "/home/someone/.local/share"},
        {"/tmp/x", "/tmp/x", "/tmp/x"},
        {"relative/dir", "/home/someone/.cache", "/home/someone/.local/share"},
        {"", "/home/someone/.cache", "/home/someone/.local/share"},
    };
    for (const auto& row : rows) {
        if (row.xdg) {
            setenv("XDG_CACHE_HOME", row.xdg, 1);
            setenv("XDG_DATA_HOME", row.xdg, 1);
        } else {
            unsetenv("XDG_CACHE_HOME");
            unsetenv("XDG_DATA_HOME");
        }
        EXPECT_EQ(shell::paths::user_cache_dir(), row.cache_dir) << (row.xdg ? row.xdg : "(unset)");
        EXPECT_EQ(shell::paths::user_data_dir(), row.data_dir) << (row.xdg ? row.xdg : "(unset)");
    }
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(shell::paths::app_data_dir("co.morvane.converter"), "/home/someone/.local/share/co.morvane.converter");
    // XDG_CACHE_HOME is still empty from the last row, so the lookup has to go through HOME.
    setenv("HOME", "relative-home", 1);
    EXPECT_EQ(shell::paths::user_cache_dir(), std::nullopt) << "a relative home gives no cache directory";
}

TEST(PathPrefix, TwentyEightDirectoriesNewestTexFirst) {
    auto dirs = app::linux_startup::path_prefix();
    // Two bin directories, 24 TeX Live years from 2023 down to 2000, and two web2c directories
    // make 28. Index 2 + k holds the year 2023 - k, so index 25 is 2000.
    ASSERT_EQ(dirs.size(), 28u);
    EXPECT_EQ(dirs[0], "/usr/local/bin");
    EXPECT_EQ(dirs[1], "/usr/bin");
    EXPECT_EQ(dirs[2], "/usr/local/texlive/2023/bin/x86_64-linux");
    EXPECT_EQ(dirs[25], "/usr/local/texlive/2000/bin/x86_64-linux");
    EXPECT_EQ(dirs[26], "/usr/share/texlive/texmf-dist/web2c");
    EXPECT_EQ(dirs[27], "/usr/share/texmf/web2c");
}

TEST(PathPrefix, InheritedPathGoesLast) {
    std::string bare = prefixed_path("");
    // Joining 28 directories takes 27 colons. A trailing colon would leave an empty PATH element,
    // which is searched as the current directory.
    EXPECT_EQ(std::count(bare.begin(), bare.end(), ':'), 27);
    EXPECT_FALSE(bare.ends_with(":"));
    EXPECT_EQ(prefixed_path("/opt/bin"), bare + ":/opt/bin");
    EXPECT_EQ(prefixed_path("/a:/b"), bare + ":/a:/b");
}

TEST(Rendering, CpuRasterOnlyWithoutAGpuRenderNode) {
    TempRoot root;
    EXPECT_TRUE(app::linux_startup::lacks_gpu_render_node((root.path / "missing").string()));
    fs::create_directories(root.path / "dri");
    // Ordinary empty files stand for the device nodes, so the answer here follows from the names
    // in the directory: card0 changes nothing, renderD128 does.
    std::ofstream(root.path / "dri/card0") << "";
    EXPECT_TRUE(app::linux_startup::lacks_gpu_render_node((root.path / "dri").string())) << "a card alone renders nothing";
    std::ofstream(root.path / "dri/renderD128") << "";
    EXPECT_FALSE(app::linux_startup::lacks_gpu_render_node((root.path / "dri").string()));
}
