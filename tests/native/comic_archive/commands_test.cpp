// convert_cbr_archive's own checks, and the "comic" helper kind served by
// the real executable.
#include "comic_archive/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "../conversion_jobs/engine_support.h"
#include "../support/run_command.h"
#include "conversion_helper/helper.h"
#include "conversion_helper/parent.h"
#include "conversion_jobs/jobs.h"
#include "rar_builder.h"
#include "shell/fs_scope.h"

namespace fs = std::filesystem;
using shell::Json;

namespace {

// Writes a two-page RAR 5 comic and returns its path. The pages are stored against reading order,
// b.jpg before a.png, so a caller can tell archive order from page numbering.
std::string comic(const fs::path& path) {
    rar_builder::Item one, two;
    one.name = "b.jpg", one.data = "bee";
    two.name = "a.png", two.data = "ay";
    std::ofstream(path, std::ios::binary) << rar_builder::rar5({one, two});
    return path.string();
}

}  // namespace

TEST(ConvertCbrArchive, RefusesCallersInputsAndFormatsBeforeAnyWork) {
    engine_support::TempDir picked, elsewhere;
    engine_support::PrivateTmpdir tmp;
    // The scope is shared by the whole process, so it is cleared before the test and again at its
    // end; otherwise directories allowed by one test would leak into another.
    shell::fs_scope::reset_for_tests();
    shell::fs_scope::allow_directory(picked.path.string(), true);
    std::string inside = comic(picked.path / "in.cbr");
    std::string outside = comic(elsewhere.path / "secret.cbr");
    // The link itself lies in the allowed directory while its target does not, so the check has to
    // follow the link before it decides.
    fs::create_symlink(outside, picked.path / "link.cbr");
    // Each row breaks one rule and keeps the rest valid. The settings and log windows use the
    // allowed input, so only the caller can be the reason, and they get the same sentence as a
    // path out of scope. The format rows use an allowed caller and input, and show that the format
    // is compared with its case.
    struct Row {
        const char* name;
        const char* label;
        std::string path;
        const char* format;
        const char* sentence;
    } rows[] = {
        {"settings_window", "settings", inside, "cbz", comic_archive::kOutsideScope},
        {"log_window", "log", inside, "cbt", comic_archive::kOutsideScope},
        {"input_not_picked", "main", outside, "cbz", comic_archive::kOutsideScope},
        {"link_out_of_scope", "main", (picked.path / "link.cbr").string(), "cbz", comic_archive::kOutsideScope},
        {"dotdot_out_of_scope", "main", (picked.path / ".." / elsewhere.path.filename() / "secret.cbr").string(),
         "cbz", comic_archive::kOutsideScope},
        {"format_cbr", "main", inside, "cbr", "Unsupported native comic output"},
        {"format_upper_case", "quick", inside, "CBZ", "Unsupported native comic output"},
    };
    for (const auto& row : rows) {
        auto result = test_support::run_command(
            "convert_cbr_archive", Json{{"filePath", row.path}, {"format", row.format}, {"conversionId", "c1"}},
            row.label);
        ASSERT_FALSE(result) << row.name;
        EXPECT_EQ(result.error(), row.sentence) << row.name;
    }
    // Both the command's output and the helper's scratch folder would appear under the private
    // TMPDIR, so an empty folder shows that the refusal came first.
    EXPECT_TRUE(fs::is_empty(tmp.temp)) << "no helper scratch or output was made";
    shell::fs_scope::reset_for_tests();
}

TEST(ComicHelperKind, RequestChecks) {
    // serve_request finds the comic handler through this registration, so it has to come before
    // the first request.
    comic_archive::register_helper_kind();
    struct Row {
        const char* request;
        const char* sentence;
    } rows[] = {
        {R"({"kind":"comic","input":"/x.cbr"})", "Missing comic format"},
        {R"({"kind":"comic","input":"/x.cbr","format":7})", "Missing comic format"},
        {R"({"kind":"comic","input":"/x.cbr","format":"cbr"})", "Unsupported native comic output"},
        {R"({"kind":"comic","format":"cbz"})", "Missing input path"},
    };
    for (const auto& row : rows) {
        // A refusal comes back as an object with the single key Err. A format that is not a
        // string, such as 7, counts as missing.
        Json expected = {{"Err", row.sentence}};
        EXPECT_EQ(conversion_helper::serve_request(row.request), expected) << row.request;
    }
}

// Runs the repack in the real executable as a child process. Each test gets its own source folder,
// a private TMPDIR where results and scratch files land, and a conversion job that is open for as
// long as the test runs.
class ComicHelperProcess : public ::testing::Test {
protected:
    // Sends the request that the comic kind expects and waits for the answer. The label and id
    // must be the pair that SetUp opened the job with.
    shell::Result<Json> repack_in_helper(const std::string& input, const std::string& format) {
        return conversion_helper::run_conversion_helper(conversion_helper::HelperRun{
            Json{{"kind", "comic"}, {"input", input}, {"format", format}}, "main", id_, MORVANE_EXE});
    }
    void SetUp() override { ASSERT_TRUE(conversion_jobs::begin("main", *id_)); }
    // The outcome is dropped on purpose: a test that already failed should not report a second
    // error from the clean-up.
    void TearDown() override { (void)conversion_jobs::finish("main", *id_); }
    engine_support::TempDir source_;  // before TMPDIR moves, so it lies outside it
    engine_support::PrivateTmpdir tmp_;
    conversion_jobs::Id id_ = std::string("comic-helper-test");
};

TEST_F(ComicHelperProcess, RepacksAndAdoptsTheArchive) {
    std::string input = comic(source_.path / "in.cbr");
    auto result = repack_in_helper(input, "cbt");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value()["pages"], 2);
    fs::path out = result.value()["tempFilePath"].get<std::string>();
    // The archive sits directly in TMPDIR and not in a folder below it, so it has been moved out
    // of the helper's scratch folder.
    EXPECT_EQ(out.parent_path(), tmp_.temp);
    EXPECT_EQ(out.filename().string().rfind("vessa-temp-", 0), 0u);
    EXPECT_EQ(out.extension(), ".cbt");
    std::string listing;
    FILE* pipe = popen(("bsdtar -tf '" + out.string() + "'").c_str(), "r");
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) listing.append(buffer, n);
    pclose(pipe);
    // Names follow reading order while entries keep archive order: b.jpg is stored first but read
    // second, so it becomes 0002.jpg and still leads the listing.
    EXPECT_EQ(listing, "0002.jpg\n0001.png\n");
    // Only the adopted archive is left: the helper's scratch folder is gone.
    size_t entries = std::distance(fs::directory_iterator(tmp_.temp), fs::directory_iterator());
    EXPECT_EQ(entries, 1u);
}

TEST_F(ComicHelperProcess, FailureSentenceAndNothingLeft) {
    rar_builder::Item notes;
    notes.name = "notes.txt", notes.data = "x";
    // The archive is readable and holds one entry, so the failure comes from finding no pages and
    // not from opening the file.
    std::ofstream(source_.path / "empty.cbr", std::ios::binary) << rar_builder::rar5({notes});
    auto result = repack_in_helper((source_.path / "empty.cbr").string(), "cbz");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No images found in comic archive");
    EXPECT_TRUE(fs::is_empty(tmp_.temp));
}

// A named pipe under the input's name once held the helper until a cancel
// killed it; now the open does not wait and only a regular file is read.
// (Cancelling a running helper: HelperParent.CancelKillsTheHelperGroup.)
TEST_F(ComicHelperProcess, ANamedPipeInputIsRefusedAtOnce) {
    fs::path fifo = source_.path / "slow.cbr";
    // The pipe has no writer, so a plain blocking open for reading would wait without end.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto result = repack_in_helper(fifo.string(), "cbz");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not open CBR: Not a regular file");
    EXPECT_TRUE(fs::is_empty(tmp_.temp)) << "the scratch folder went with the helper";
}
