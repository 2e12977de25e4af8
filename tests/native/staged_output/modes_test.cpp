// The permission bits of saved results: a new file gets what the user's
// umask gives, a replaced file keeps its own, whichever way it was placed
// (rename, free name, the in-place copy fallback).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "../conversion_jobs/engine_support.h"
#include "staged_output/staged_output.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

mode_t mode_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets the umask for one block and puts the old one back.
struct Umask {
    mode_t old;
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
};

}  // namespace

TEST(SavedModes, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
    engine_support::PrivateTmpdir tmpdir;
    const fs::path& root = tmpdir.root.path;
    fs::path result = tmpdir.temp / "vessa-temp-result.mp3";
    write(result, "converted");
    ::chmod(result.c_str(), 0600);  // as a staged result is

    using Place = std::function<bool(const fs::path& dir, const std::string& name)>;
    struct Way {
        const char* name;
        Place place;  // places the result as dir/name; false on failure
    } ways[] = {
        {"rename",
         [&](const fs::path& dir, const std::string& name) {
             return staged_output::commit_completed_file("main", std::nullopt, result, dir / name).ok();
         }},
        {"copy fallback",
         [&](const fs::path& dir, const std::string& name) {
             int fd = ::open(result.c_str(), O_RDONLY | O_CLOEXEC);
             bool placed = !staged_output::copy_into_place(fd, dir / name);
             ::close(fd);
             return placed;
         }},
    };
    struct Row {
        mode_t umask;
        std::optional<mode_t> existing;  // the mode of a file already there
        mode_t expected;
    } rows[] = {
        {022, std::nullopt, 0644},
        {077, std::nullopt, 0600},
        {002, std::nullopt, 0664},
        {027, std::nullopt, 0640},
        {022, 0640, 0640},
        {077, 0640, 0640},
        {077, 0664, 0664},
        {022, 0600, 0600},
        {022, 04755, 0755},  // set-id bits never come along onto converted bytes
    };
    int n = 0;
    for (const auto& way : ways) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(way.name) + " umask " + std::to_string(row.umask) + " existing " +
                         (row.existing ? std::to_string(*row.existing) : "none"));
            fs::path dir = root / ("dir" + std::to_string(n++));
            fs::create_directories(dir);
            if (row.existing) {
                write(dir / "out.mp3", "old");
                ASSERT_EQ(::chmod((dir / "out.mp3").c_str(), *row.existing), 0);
            }
            Umask mask(row.umask);
            EXPECT_EQ(staged_output::new_file_mode(), 0666 & ~row.umask);
            ASSERT_TRUE(way.place(dir, "out.mp3"));
            EXPECT_EQ(mode_of(dir / "out.mp3"), row.expected);
        }
    }
}

TEST(SavedModes, AFreeNameIsANewFileUnderTheUmask) {
    engine_support::PrivateTmpdir tmpdir;
    fs::path result = tmpdir.temp / "vessa-temp-result.mp3";
    write(result, "converted");
    ::chmod(result.c_str(), 0600);
    fs::path dir = tmpdir.root.path / "out";
    fs::create_directories(dir);
    write(dir / "song.mp3", "source");
    ::chmod((dir / "song.mp3").c_str(), 0640);  // a clash does not lend its mode to the free name
    for (mode_t umask : {mode_t(022), mode_t(077), mode_t(007)}) {
        SCOPED_TRACE(umask);
        Umask mask(umask);
        auto placed = staged_output::commit_to_free_name("main", std::nullopt, result, dir, "song.mp3");
        ASSERT_TRUE(placed) << placed.error();
        EXPECT_EQ(mode_of(placed.value()), 0666 & ~umask);
    }
    EXPECT_EQ(mode_of(dir / "song.mp3"), 0640u);
}
