// convert_vector_graphic's own checks, the "vector" helper kind, and a
// conversion that runs in the real executable's helper and is cancelled.
#include "vector/commands.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "../conversion_jobs/engine_support.h"
#include "../support/run_command.h"
#include "conversion_helper/helper.h"
#include "conversion_helper/parent.h"
#include "conversion_jobs/jobs.h"
#include "shell/fs_scope.h"
#include "temp_files/temp_files.h"
#include "../support/wait.h"

namespace fs = std::filesystem;
using shell::Json;

namespace {

// Exercises the vector conversion command, its "vector" helper kind and the PNG transparency
// query: through the command runner, through a request served in this process, and through a
// helper started from the real executable. Access is judged against a scope shared by the whole
// process, so tests that grant a folder reset the scope first and last. The private temp folder
// has to exist before an owned output path is asked for, because that path lies inside it.
// Refusals are checked twice over: by the sentence returned, and by what is or is not on disk
// afterwards.
const char* kSquare = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect width="20" height="10" fill="#f00"/></svg>)";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

TEST(ConvertVectorGraphic, RefusesCallersInputsAndOutputsBeforeAnyWork) {
    engine_support::TempDir picked, elsewhere;
    engine_support::PrivateTmpdir tmp;
    shell::fs_scope::reset_for_tests();
    shell::fs_scope::allow_directory(picked.path.string(), true);
    fs::path inside = picked.path / "in.svg";
    std::ofstream(inside) << kSquare;
    fs::path outside = elsewhere.path / "secret.svg";
    std::ofstream(outside) << kSquare;
    // The link's own path lies in the granted folder and its target does not, so a check on the
    // path as written would let it through.
    fs::create_symlink(outside, picked.path / "link.svg");
    fs::path owned = temp_files::new_owned_path("png");
    fs::create_directory(tmp.temp / "vessa-temp-folder");
    // The file name has the owned prefix, but its parent is a folder inside the temp folder, not
    // the temp folder itself.
    fs::path nested = tmp.temp / "vessa-temp-folder" / "vessa-temp-x.png";
    fs::path victim = picked.path / "victim.png";
    std::ofstream(victim) << "keep";
    // Name and folder both look owned; only the link, which leads to a user's file, makes this
    // output unacceptable.
    fs::path planted = tmp.temp / "vessa-temp-planted.png";
    fs::create_symlink(victim, planted);
    // Each row spoils one part of a call that would otherwise pass: the window label, the input or
    // the output. The dotdot row climbs out of the granted folder and down into its sibling, so
    // its text still begins with the granted path.
    struct Row {
        const char* name;
        const char* label;
        std::string input, output;
    } rows[] = {
        {"settings_window", "settings", inside, owned},
        {"log_window", "log", inside, owned},
        {"worker_lookalike", "quick-job-1", inside, owned},
        {"input_not_picked", "main", outside, owned},
        {"link_out_of_scope", "main", picked.path / "link.svg", owned},
        {"dotdot_out_of_scope", "quick", (picked.path / ".." / elsewhere.path.filename() / "secret.svg").string(), owned},
        {"output_in_the_users_folder", "main", inside, (picked.path / "vessa-temp-out.png").string()},
        {"output_not_owned", "main", inside, (tmp.temp / "out.png").string()},
        {"output_in_an_owned_folder", "main", inside, nested},
        {"output_a_planted_link", "main", inside, planted},
        {"output_relative", "main", inside, "vessa-temp-x.png"},
    };
    for (const auto& row : rows) {
        auto result = test_support::run_command(
            "convert_vector_graphic",
            Json{{"inputPath", row.input}, {"outputPath", row.output}, {"outputFormat", "png"}}, row.label);
        ASSERT_FALSE(result) << row.name;
        // Every refusal reads the same, so the row name is what tells which case failed.
        EXPECT_EQ(result.error(), vector::kOutsideScope) << row.name;
    }
    // The first six rows share this path, so one check shows that none of them wrote to it.
    EXPECT_FALSE(fs::exists(owned));
    EXPECT_FALSE(fs::exists(nested));
    EXPECT_EQ(slurp(victim), "keep");

    // The same call from a worker window with its real label converts.
    auto worker = test_support::run_command(
        "convert_vector_graphic", Json{{"inputPath", inside}, {"outputPath", owned}, {"outputFormat", "PNG"}},
        "quick-job-0f8fad5b-d9cb-469f-a165-70867728950e");
    // Input and output are those of the refused "quick-job-1" row, so the label decides the
    // outcome here. It also shows that an upper-case format is accepted.
    ASSERT_TRUE(worker) << worker.error();
    EXPECT_EQ(slurp(owned).substr(1, 3), "PNG");
    // A failed ASSERT returns before this line, which is why each test also resets the scope at
    // its start.
    shell::fs_scope::reset_for_tests();
}

// The kind must be registered before a request can be served. The rows walk through the checks:
// output, format, type of args, type of each element, then the pair of formats. The last row shows
// that null args pass and that "Svg" is lowered before it is reported. None of these answers needs
// the input file to exist.
TEST(VectorHelperKind, RequestChecks) {
    vector::register_helper_kind();
    struct Row {
        const char* request;
        const char* sentence;
    } rows[] = {
        {R"({"kind":"vector","input":"/x.svg","format":"png"})", "Missing output path"},
        {R"({"kind":"vector","input":"/x.svg","output":"/o.png"})", "Missing output format"},
        {R"({"kind":"vector","input":"/x.svg","output":"/o.png","format":"png","args":5})",
         "invalid type: integer `5`, expected a sequence"},
        {R"({"kind":"vector","input":"/x.svg","output":"/o.png","format":"png","args":["-a",true]})",
         "invalid type: boolean `true`, expected a string"},
        {R"({"kind":"vector","input":"/x.gif","output":"/o.png","format":"Svg","args":null})",
         "Unsupported vector conversion: gif to svg"},
    };
    for (const auto& row : rows) {
        Json expected = {{"Err", row.sentence}};
        EXPECT_EQ(conversion_helper::serve_request(row.request), expected) << row.request;
    }
}

// Keeps one job open around each test, so the helper runs under an id that can be cancelled.
class VectorHelperProcess : public ::testing::Test {
protected:
    void SetUp() override {
        shell::fs_scope::reset_for_tests();
        shell::fs_scope::allow_directory(source_.path.string(), true);
        ASSERT_TRUE(conversion_jobs::begin("main", *id_));
    }
    // Runs after a failed test too. The id is the same for each test, so it has to be finished
    // before the next SetUp begins it again.
    void TearDown() override {
        (void)conversion_jobs::finish("main", *id_);
        shell::fs_scope::reset_for_tests();
    }
    // The request the command sends with a conversion id, served by the real executable.
    shell::Result<Json> convert(const fs::path& input, const fs::path& output, const char* format, Json args = nullptr) {
        Json request{{"kind", "vector"}, {"input", input}, {"output", output}, {"format", format}, {"args", args}};
        return conversion_helper::run_conversion_helper(conversion_helper::HelperRun{request, "main", id_, MORVANE_EXE});
    }
    engine_support::TempDir source_;
    engine_support::PrivateTmpdir tmp_;
    conversion_jobs::Id id_ = std::string("vector-helper-test");
};

TEST_F(VectorHelperProcess, ConvertsInTheHelperAndLeavesOnlyTheOutput) {
    fs::path input = source_.path / "drawing.svg";
    std::ofstream(input) << kSquare;
    fs::path output = temp_files::new_owned_path("svgz");
    auto result = convert(input, output, "svgz");
    ASSERT_TRUE(result) << result.error();
    // Success carries no value; the output file is the result.
    EXPECT_TRUE(result.value().is_null());
    EXPECT_EQ(slurp(output).substr(0, 2), "\x1f\x8b");
    // The owned output lies in this folder as well, so one entry means that nothing but the output
    // is left.
    size_t entries = std::distance(fs::directory_iterator(tmp_.temp), fs::directory_iterator());
    EXPECT_EQ(entries, 1u) << "the helper's scratch folder is gone";

    std::ofstream(source_.path / "broken.svg") << "<svg";
    auto failed = convert(source_.path / "broken.svg", temp_files::new_owned_path("png"), "png");
    ASSERT_FALSE(failed);
    // Only the start is compared, since the parser's own text follows the colon.
    EXPECT_EQ(failed.error().rfind("Failed to parse SVG " + (source_.path / "broken.svg").string() + ": ", 0), 0u)
        << failed.error();
}

TEST_F(VectorHelperProcess, CancelKillsTheHelper) {
    // The helper blocks opening a pipe nobody writes to, until the job's
    // cancel kills its group.
    fs::path input = source_.path / "slow.png";
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    fs::path output = temp_files::new_owned_path("svg");
    // The call blocks until the helper ends, so it runs on its own thread while this one cancels
    // the job.
    auto run = std::async(std::launch::async, [&] { return convert(input, output, "svg"); });
    // The first entry to appear is the helper's scratch folder, which shows that the helper has
    // started.
    test_support::wait_until([&] { return !fs::is_empty(tmp_.temp); });
    // The folder appears before the pipe is opened; the pause gives the helper time to block
    // there.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(conversion_jobs::cancel("main", *id_));
    bool ended = run.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
        // Opening the write end and closing it frees a reader stuck on the pipe. Otherwise the
        // failed ASSERT below would return into the future's destructor, which waits for the
        // thread.
        int fd = ::open(input.c_str(), O_WRONLY);
        if (fd >= 0) ::close(fd);
    }
    ASSERT_TRUE(ended) << "the cancel did not stop the helper";
    auto result = run.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Conversion cancelled");
    EXPECT_TRUE(fs::is_empty(tmp_.temp))
        << "the scratch folder went with the helper, and no output was written";
}

TEST(PngHasTransparency, AnswersOnlyConvertersForFilesTheyMayRead) {
    engine_support::TempDir picked, elsewhere;
    engine_support::PrivateTmpdir tmp;
    shell::fs_scope::reset_for_tests();
    shell::fs_scope::allow_directory(picked.path.string(), true);
    const fs::path clear = picked.path / "clear.png";
    const fs::path opaque = picked.path / "opaque.png";
    const fs::path secret = elsewhere.path / "secret.png";
    // Both pictures are stored with an alpha channel, but only the first has transparent pixels,
    // so the answer has to come from the pixels. The secret is a copy of the clear one, so its
    // refusal cannot be due to its content.
    ASSERT_EQ(std::system(("convert -size 4x4 xc:none 'PNG32:" + clear.string() + "' && convert -size 4x4 xc:red -alpha on 'PNG32:" +
                           opaque.string() + "' && cp '" + clear.string() + "' '" + secret.string() + "'").c_str()),
              0);
    fs::create_symlink(secret, picked.path / "link.png");
    struct Row {
        const char* name;
        const char* label;
        std::string path;
    } refused[] = {
        {"settings_window", "settings", clear},
        {"log_window", "log", clear},
        {"not_picked", "main", secret},
        {"link_out_of_scope", "main", picked.path / "link.png"},
    };
    for (const auto& row : refused) {
        auto result = test_support::run_command("png_has_transparency", Json{{"filePath", row.path}}, row.label);
        ASSERT_FALSE(result) << row.name;
        EXPECT_EQ(result.error(), vector::kOutsideScope) << row.name;
    }
    auto yes = test_support::run_command("png_has_transparency", Json{{"filePath", clear}}, "main");
    ASSERT_TRUE(yes) << yes.error();
    EXPECT_EQ(yes.value(), Json(true));
    // A false answer is still a success, unlike the refusals above; a worker's full label may ask
    // too.
    auto no = test_support::run_command("png_has_transparency", Json{{"filePath", opaque}}, "quick-job-0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(no) << no.error();
    EXPECT_EQ(no.value(), Json(false));
    shell::fs_scope::reset_for_tests();
}
