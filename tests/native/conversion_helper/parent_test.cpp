// The parent side of the helper process, against the real executable and
// its test-only "test-helper" kind (built with MORVANE_TEST_COMMANDS).
#include "conversion_helper/parent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "../conversion_jobs/engine_support.h"
#include "../support/wait.h"

namespace fs = std::filesystem;
using conversion_helper::HelperRun;
using conversion_helper::parse_helper_output;
using conversion_helper::run_conversion_helper;
using shell::Json;
using namespace std::chrono_literals;

namespace {

// Calls the parent's entry points and checks both the answer and what is left on disk. The fixture
// gives each test a private TMPDIR and sends requests of the test kind to the real executable, so
// an empty folder afterwards shows that the scratch folders were removed. Parsing of helper output
// and adoption of a comic archive are exercised directly, without a process. The cancel test also
// uses the job registry, where a job must be begun before a helper runs under its id and finished
// afterwards.
class HelperParent : public ::testing::Test {
protected:
    // A build without the test kind answers the probe with this refusal, and the test body is then
    // skipped. Another error does not skip, so a broken helper still shows up as a failure.
    void SetUp() override {
        auto probe = helper("crlf");
        if (!probe && probe.error() == "Unknown native conversion helper")
            GTEST_SKIP() << "the executable was built without MORVANE_TEST_COMMANDS";
    }
    // The mode selects what the helper does. With no id the run belongs to no job and cannot be
    // cancelled through the registry.
    shell::Result<Json> helper(const std::string& mode, const conversion_jobs::Id& id = std::nullopt,
                               const std::string& input = "/unused") {
        return run_conversion_helper(
            HelperRun{Json{{"kind", "test-helper"}, {"mode", mode}, {"input", input}}, "main", id, MORVANE_EXE});
    }
    bool only_our_files_left() { return fs::is_empty(temp_); }
    engine_support::PrivateTmpdir tmpdir_;
    // Members are initialised in order of declaration, so this reference must stay below the
    // object it points into.
    const fs::path& temp_ = tmpdir_.temp;
};

using engine_support::eventually_gone;

}  // namespace

// The marker counts only at the very start of a line, the last such line wins, and the final
// newline may be absent or preceded by a carriage return.
TEST(HelperOutput, FindsTheLastResultLine) {
    struct Row {
        const char* out;
        std::optional<Json> value;  // nullopt: fails with `error`
        const char* error;
    } rows[] = {
        {"MRV_RESULT:{\"Ok\":null}\n", Json(nullptr), ""},
        {"noise\nMRV_RESULT:{\"Ok\":1}\nMRV_RESULT:{\"Ok\":2}\nmore noise\n", Json(2), ""},
        {"MRV_RESULT:{\"Ok\":\"a\"}\r\n", Json("a"), ""},
        {"MRV_RESULT:{\"Err\":\"It broke\"}", std::nullopt, "It broke"},
        {"nothing\n", std::nullopt, "Native conversion helper returned no result"},
        {"", std::nullopt, "Native conversion helper returned no result"},
        {" MRV_RESULT:{\"Ok\":1}\n", std::nullopt, "Native conversion helper returned no result"},
    };
    for (const auto& row : rows) {
        auto result = parse_helper_output(row.out);
        // This asks whether a value is expected, not whether it is null: the first row holds a
        // JSON null, which is a success.
        if (row.value) {
            ASSERT_TRUE(result) << row.out << ": " << result.error();
            EXPECT_EQ(result.value(), *row.value);
        } else {
            ASSERT_FALSE(result) << row.out;
            EXPECT_EQ(result.error(), row.error);
        }
    }
    // An empty remainder fails with the JSON reader's own text.
    auto empty = parse_helper_output("MRV_RESULT:\n");
    ASSERT_FALSE(empty);
    // The wording belongs to the JSON library, so only a fragment of it is matched.
    EXPECT_NE(empty.error().find("parse error"), std::string::npos) << empty.error();
}

TEST_F(HelperParent, RealExecutableAnswersAndScratchIsRemoved) {
    auto diagnostics = helper("diagnostics");
    ASSERT_TRUE(diagnostics) << diagnostics.error();
    EXPECT_EQ(diagnostics.value(), "fresh");  // not the stale line printed earlier
    auto crlf = helper("crlf");
    ASSERT_TRUE(crlf) << crlf.error();
    EXPECT_EQ(crlf.value(), Json::array({1, 2}));

    auto scratch = helper("scratch");
    ASSERT_TRUE(scratch) << scratch.error();
    // The helper reports three paths, which must all name one folder directly inside the private
    // TMPDIR.
    std::string dir = scratch.value()["tmpdir"];
    EXPECT_EQ(scratch.value()["tmp"], dir);
    EXPECT_EQ(scratch.value()["temp"], dir);
    EXPECT_EQ(fs::path(dir).parent_path(), temp_);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(fs::path(dir).filename().string().rfind("mrv-helper-", 0), 0u);
    EXPECT_FALSE(fs::exists(dir));  // removed with the file the helper left in it
    EXPECT_TRUE(only_our_files_left());
}

TEST_F(HelperParent, FailuresOfTheHelper) {
    struct Row {
        const char* mode;
        std::string sentence;
    } rows[] = {
        {"silent", "Native conversion helper returned no result"},
        {"fail-exit", "Native conversion helper failed"},
        {"no-such-mode", "Unknown test mode"},
    };
    for (const auto& row : rows) {
        auto result = helper(row.mode);
        ASSERT_FALSE(result) << row.mode;
        EXPECT_EQ(result.error(), row.sentence);
    }
    // The executable under test does not serve this kind, and its refusal comes back as an
    // ordinary error.
    auto refused = run_conversion_helper(HelperRun{Json{{"kind", "raster"}, {"input", "/a"}}, "main", std::nullopt, MORVANE_EXE});
    EXPECT_EQ(refused.error(), "Unknown native conversion helper");
    EXPECT_TRUE(only_our_files_left());
}

TEST_F(HelperParent, CancelKillsTheHelperGroup) {
    // The process id keeps job names of parallel test runs apart.
    std::string id = "helper-cancel-" + std::to_string(getpid());
    ASSERT_TRUE(conversion_jobs::begin("main", id));
    // The call blocks until the helper ends, so it runs on another thread while this one cancels.
    // The lambda borrows id, which stays alive because the future is waited for before the
    // function is left.
    auto run = std::async(std::launch::async, [&] { return helper("sleep", id, "x"); });
    // The helper writes its pids in its scratch folder, the only place it may write.
    auto find_pids = [&]() -> fs::path {
        // The scratch folder's name is not known here, so every entry of the private folder is
        // tried.
        for (const auto& entry : fs::directory_iterator(temp_))
            if (fs::exists(entry.path() / "pids")) return entry.path() / "pids";
        return {};
    };
    fs::path pids;
    // A sanitizer build under a full build beside it can take many seconds to start the helper.
    test_support::wait_until([&] { return !(pids = find_pids()).empty(); });
    // If the wait timed out, the path is empty, nothing is read and both values stay 0, which the
    // assertion catches before a cancel is attempted.
    pid_t helper_pid = 0, grandchild = 0;
    std::ifstream(pids) >> helper_pid >> grandchild;
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(conversion_jobs::cancel("main", id));
    auto result = run.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Conversion cancelled");
    EXPECT_TRUE(eventually_gone(helper_pid));
    EXPECT_TRUE(eventually_gone(grandchild));
    EXPECT_TRUE(only_our_files_left());
    // Finishing is refused while a process is still held by the job, so success here also shows
    // that its slot was released.
    EXPECT_TRUE(conversion_jobs::finish("main", id));
    // A cancelled job starts no helper at all.
    ASSERT_TRUE(conversion_jobs::begin("main", id));
    // The cancel comes before the run this time. The mode used next would answer normally, so the
    // error can come only from the job's state.
    ASSERT_TRUE(conversion_jobs::cancel("main", id));
    EXPECT_EQ(helper("crlf", id).error(), "Conversion cancelled");
    EXPECT_TRUE(conversion_jobs::finish("main", id));
}

// Adoption moves the archive out of the scratch folder, which would otherwise take the file with
// it when removed, and passes the other fields of the answer through.
TEST_F(HelperParent, ComicArchiveIsAdoptedAsANewOwnedFile) {
    std::string id = "helper-adopt-" + std::to_string(getpid());
    ASSERT_TRUE(conversion_jobs::begin("main", id));
    // The folder is made by hand in place of a helper's scratch folder, since no process takes
    // part.
    fs::path scratch = temp_ / "mrv-helper-x";
    fs::create_directory(scratch);
    fs::path made = scratch / "vessa-temp-11111111-1111-4111-8111-111111111111.cbz";
    std::ofstream(made) << "zip";
    Json request{{"kind", "comic"}, {"input", "/a.cbr"}, {"format", "cbz"}};
    auto adopted = conversion_helper::adopt_comic_output(Json{{"pages", 3}, {"tempFilePath", made.string()}}, request, "main", id);
    ASSERT_TRUE(adopted) << adopted.error();
    fs::path path = adopted.value()["tempFilePath"].get<std::string>();
    EXPECT_EQ(adopted.value()["pages"], 3);
    EXPECT_EQ(path.parent_path(), temp_);
    EXPECT_NE(path.filename(), made.filename());
    EXPECT_EQ(path.extension(), ".cbz");
    EXPECT_FALSE(fs::exists(made));
    // Recorded with the job: a cancel deletes it.
    ASSERT_TRUE(conversion_jobs::cancel("main", id));
    EXPECT_FALSE(fs::exists(path));
    // The job is already cancelled, yet the error names the absent path: the answer is checked
    // before the job.
    EXPECT_EQ(conversion_helper::adopt_comic_output(Json{{"pages", 1}}, request, "main", id).error(),
              "Comic helper returned no output");
    EXPECT_TRUE(conversion_jobs::finish("main", id));
}
