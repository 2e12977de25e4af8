// The search for a free name when saving stops after a fixed number of
// candidates: the last one is still taken, and only when it too exists does
// the search give up with its sentence.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../conversion_jobs/engine_support.h"
#include "shell/fs_scope.h"
#include "staged_output/staged_output.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& path) { std::ofstream(path) << "old"; }

}  // namespace

// Saving under a free name: "song.mp3", then "song (1).mp3" … "song (9999).mp3".
TEST(FreeNameLimit, FreeNameCommitTakesItsLastCandidateAndNoFurther) {
    engine_support::PrivateTmpdir tmpdir;
    shell::fs_scope::reset_for_tests();
    fs::path result = tmpdir.temp / "vessa-temp-limit.mp3";
    std::ofstream(result) << "new";
    for (bool last_taken : {false, true}) {
        SCOPED_TRACE(last_taken ? "every candidate taken" : "only the last candidate free");
        fs::path out = tmpdir.root.path / (last_taken ? "full" : "one-left");
        fs::create_directory(out);
        touch(out / "song.mp3");
        for (int n = 1; n <= 9998; ++n) touch(out / ("song (" + std::to_string(n) + ").mp3"));
        if (last_taken) touch(out / "song (9999).mp3");
        auto placed = staged_output::commit_to_free_name("main", std::nullopt, result, out, "song.mp3");
        if (last_taken) {
            ASSERT_FALSE(placed) << placed.value();
            EXPECT_EQ(placed.error(), "Couldn't find a free name for song.mp3");
            EXPECT_FALSE(fs::exists(out / "song (10000).mp3"));
        } else {
            ASSERT_TRUE(placed) << placed.error();
            EXPECT_EQ(placed.value(), (out / "song (9999).mp3").string());
        }
        size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(out)) {
            ++entries;
            EXPECT_NE(entry.path().filename().string().front(), '.') << "no staged file stays: " << entry.path();
        }
        EXPECT_EQ(entries, 10000u);
    }
    shell::fs_scope::reset_for_tests();
}
