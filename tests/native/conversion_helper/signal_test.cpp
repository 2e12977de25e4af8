// A helper that printed a good result line and was then ended by a signal
// (or a failing exit) did not finish its work: its answer is a failure, and
// its scratch folder goes as on every other path. The stand-in helper is a
// small script, so the end can be chosen per row.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../conversion_jobs/engine_support.h"
#include "conversion_helper/parent.h"

namespace fs = std::filesystem;
using conversion_helper::HelperRun;
using conversion_helper::run_conversion_helper;
using shell::Json;

TEST(HelperEnd, AResultLineFollowedByASignalOrAFailingExitIsAFailure) {
    struct Row {
        const char* end;
        bool answered;  // false: "Native conversion helper failed"
    } rows[] = {
        {"exit 0", true},
        {"exit 1", false},
        {"kill -TERM $$", false},
        {"kill -KILL $$", false},
        {"kill -SEGV $$", false},
        {"kill -ABRT $$", false},
    };
    engine_support::TempDir bin;  // outside the private TMPDIR, which must stay empty
    engine_support::PrivateTmpdir tmpdir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.end);
        fs::path helper = bin.path / "helper";
        // Leaves a partial output in its scratch folder before it ends.
        std::ofstream(helper) << "#!/bin/sh\n"
                                 "printf half > \"$TMPDIR/partial.mp3\"\n"
                                 "echo 'MRV_RESULT:{\"Ok\":{\"tempFilePath\":\"'\"$TMPDIR\"'/partial.mp3\"}}'\n"
                              << row.end << "\n";
        ::chmod(helper.c_str(), 0700);
        auto result = run_conversion_helper(HelperRun{Json{{"kind", "raster"}}, "main", std::nullopt, helper.string()});
        if (row.answered) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_TRUE(result.value().contains("tempFilePath"));
        } else {
            ASSERT_FALSE(result) << result.value().dump();
            EXPECT_EQ(result.error(), "Native conversion helper failed");
        }
        EXPECT_TRUE(fs::is_empty(tmpdir.temp)) << "the scratch folder and its partial output are gone";
    }
}
