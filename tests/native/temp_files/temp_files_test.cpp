// Owned temporary files and the temporary-directory checks, on real files in
// a private TMPDIR.
#include "temp_files/temp_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "../conversion_jobs/engine_support.h"
#include "app/command_table.h"
#include "shell/commands.h"

namespace fs = std::filesystem;
using namespace temp_files;

namespace {

// A private system temporary directory for each test; TMPDIR is restored.
class TempFiles : public ::testing::Test {
protected:
    // The stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the path is returned. It makes no folders: the parent has to exist.
    std::string file(const fs::path& path, const char* text = "x") {
        std::ofstream(path) << text;
        return path.string();
    }
    // The two references below point into this object, so it is declared before them and lives as
    // long as they do.
    engine_support::PrivateTmpdir tmpdir_;
    const fs::path& root_ = tmpdir_.root.path;
    const fs::path& temp_ = tmpdir_.temp;
};

// Counts direct children without going into subfolders. A missing folder throws, so a count of 0
// means that the folder is there and empty.
size_t entries(const fs::path& dir) { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }

}  // namespace

TEST_F(TempFiles, WriteTempFileNamesAndContent) {
    auto plain = write_temp_file("abc", std::nullopt);
    ASSERT_TRUE(plain) << plain.error();
    // The 4 and the 8, 9, a or b at their fixed places are the marks of a version 4 (random) UUID,
    // here in lower-case hex. No extension was given, hence ".tmp".
    EXPECT_TRUE(std::regex_match(plain.value(), std::regex(temp_.string() + "/vessa-temp-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.tmp")))
        << plain.value();
    std::ifstream in(plain.value());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");
    // The length is passed because the text begins with a zero byte: read as a C string it would
    // be empty. All five bytes have to reach the file.
    auto png = write_temp_file(std::string("\0\x89PNG", 5), std::string("png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png.value().substr(png.value().size() - 4), ".png");
    EXPECT_EQ(fs::file_size(png.value()), 5u);
    // An empty extension is not the same as none: the dot is still written, with nothing after it,
    // and ".tmp" is not used instead.
    auto bare = write_temp_file("", std::string(""));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare.value().back(), '.');
    EXPECT_NE(plain.value(), png.value());
}

TEST_F(TempFiles, WriteTempFileCreatesAMissingTempDirectory) {
    // Two levels are missing, so making just the last folder would not be enough. The new value
    // also has to be picked up by the very next call.
    setenv("TMPDIR", (root_ / "a/b").c_str(), 1);
    auto path = write_temp_file("x", std::nullopt);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(fs::path(path.value()).parent_path(), root_ / "a/b");
}

TEST_F(TempFiles, FailedWriteLeavesNoPartialFile) {
    // A file-size limit makes the write fail half-way, as a full disk would.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // The copy keeps the hard limit and lowers just the soft one, so that a process without
    // privileges can raise it again afterwards.
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // 64 KiB against a limit of 4096 bytes: the file can be created and take its first 4 KiB
    // before writing fails with EFBIG, whose system text ends the error expected below.
    auto result = write_temp_file(std::string(64 * 1024, 'x'), std::string("bin"));
    // Restored before the result is asserted: a failing ASSERT leaves the test at once, and later
    // tests in this process would be stuck with the small limit.
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to write temp file: File too large");
    EXPECT_EQ(entries(temp_), 0u);
}

TEST_F(TempFiles, IsInTempDirectory) {
    fs::create_directory(temp_ / "sub");
    // A path through this link begins with the temporary directory but leads to root_, which the
    // table counts as outside.
    fs::create_directory_symlink(root_, temp_ / "out-link");
    // A path that does not exist yet is judged by its parent. "sub/../../escape" starts with the
    // right text, yet climbs from sub to temp_ and then to the folder above, so comparing prefixes
    // alone would wrongly accept it.
    struct Row {
        fs::path path;
        bool inside;
    } rows[] = {
        {temp_, true},
        {temp_ / "not-yet", true},
        {temp_ / "sub/not-yet", true},
        {temp_ / "missing/not-yet", false},  // parent does not exist
        {temp_ / "sub/../../escape", false},
        {temp_ / "out-link/file", false},  // a link that resolves outside
        {root_, false},
        {"/etc/passwd", false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_in_temp_directory(row.path), row.inside) << row.path;
}

TEST_F(TempFiles, OwnedTempPaths) {
    std::string owned = file(temp_ / "vessa-temp-a.png");
    // An owned folder passes ownership on: inner.txt below has no prefix of its own and does not
    // even exist, and still counts as owned.
    fs::create_directory(temp_ / "vessa-temp-folder");
    // The link has an owned name but its target is elsewhere, so the name alone must not make it
    // readable.
    fs::create_symlink("/etc/passwd", temp_ / "vessa-temp-link.txt");
    EXPECT_TRUE(is_owned_temp_path(owned));
    EXPECT_TRUE(is_owned_temp_path((temp_ / "vessa-temp-folder/inner.txt").string()));
    EXPECT_TRUE(is_permitted_path(owned));
    EXPECT_FALSE(is_owned_temp_path(file(temp_ / "other.png")));
    EXPECT_FALSE(is_owned_temp_path((temp_ / "vessa-temp-link.txt").string()));
    EXPECT_FALSE(is_permitted_path((temp_ / "vessa-temp-link.txt").string()));
    // The right name in the wrong place: the prefix counts only inside the temporary directory.
    EXPECT_FALSE(is_owned_temp_path(file(root_ / "vessa-temp-outside.png")));
}

// Each row breaks one condition for removal and expects the sentence for exactly that condition,
// with the path repeated as it was given.
TEST_F(TempFiles, RemoveOwnedTempFileRefusals) {
    fs::create_directory(temp_ / "sub");
    fs::create_directory(temp_ / "vessa-temp-dir.png");
    std::string outside = file(root_ / "vessa-temp-outside.png");
    std::string nested = file(temp_ / "sub/vessa-temp-nested.png");
    std::string foreign = file(temp_ / "someone-else.png");
    // Both the link and the file it leads to are checked at the end, since a removal that followed
    // the link would destroy this one.
    std::string out_target = file(root_ / "precious.txt");
    fs::create_symlink(out_target, temp_ / "vessa-temp-escape.txt");
    struct Row {
        std::string path;
        std::string sentence;
    } rows[] = {
        {outside, "Refusing to remove conversion-test output outside the top level of the temporary directory: " + outside},
        {nested, "Refusing to remove conversion-test output outside the top level of the temporary directory: " + nested},
        {foreign, "Refusing to remove a file not owned by the converter: " + foreign},
        {(temp_ / "vessa-temp-dir.png").string(), "Conversion-test output is not a file: " + (temp_ / "vessa-temp-dir.png").string()},
        {(temp_ / "vessa-temp-escape.txt").string(),
         "Refusing to remove conversion-test output outside the temporary directory: " + (temp_ / "vessa-temp-escape.txt").string()},
        {temp_.string() + "/vessa-temp-\xff.png", "Temporary output has no valid filename: " + temp_.string() + "/vessa-temp-\xff.png"},
    };
    // The last row's file is not created. The byte 0xff cannot occur in UTF-8, so the name is
    // refused before it matters whether the file exists.
    for (const auto& row : rows) {
        auto result = remove_owned_temp_file(row.path);
        ASSERT_FALSE(result) << row.path;
        EXPECT_EQ(result.error(), row.sentence);
    }
    // Nothing that failed a check was touched.
    for (const auto& path : {outside, nested, foreign, out_target}) EXPECT_TRUE(fs::exists(path)) << path;
    // Asked of the link itself, because fs::exists would follow it and answer for precious.txt.
    EXPECT_TRUE(fs::is_symlink(temp_ / "vessa-temp-escape.txt"));
}

TEST_F(TempFiles, RemoveOwnedTempFileTwiceAndThroughAnInnerLink) {
    auto path = write_temp_file("x", std::string("png"));
    ASSERT_TRUE(path);
    // True means that this call removed the file, false that it was already gone. Both are
    // successes, so cleaning up twice is no error.
    EXPECT_EQ(remove_owned_temp_file(path.value()).value(), true);
    EXPECT_EQ(remove_owned_temp_file(path.value()).value(), false);
    // A link to another file of the temporary directory: the link goes, the target stays.
    std::string target = file(temp_ / "target.txt");
    fs::create_symlink(target, temp_ / "vessa-temp-inner.txt");
    EXPECT_EQ(remove_owned_temp_file((temp_ / "vessa-temp-inner.txt").string()).value(), true);
    EXPECT_FALSE(fs::is_symlink(temp_ / "vessa-temp-inner.txt"));
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(TempFiles, ReadFileAsBase64OnlyInsideThePermittedPaths) {
    // Six bytes, fb ff 00 20 68 69, make two full groups and no padding. The first group gives 62,
    // 63, 60, 0, which is "+/8A": the standard alphabet, not the URL one with "-" and "_".
    auto owned = write_temp_file(std::string("\xfb\xff\x00 hi", 6), std::string("bin"));
    ASSERT_TRUE(owned);
    EXPECT_EQ(read_file_as_base64(owned.value()).value(), "+/8AIGhp");
    // This file is in the temporary directory but lacks the owned prefix, so its place alone does
    // not permit reading.
    std::string foreign = file(temp_ / "foreign.txt");
    EXPECT_EQ(read_file_as_base64(foreign).error(),
              "Could not read file " + foreign + ": the path is outside the permitted scope");
    EXPECT_EQ(read_file_as_base64("/etc/passwd").error(),
              "Could not read file /etc/passwd: the path is outside the permitted scope");
}

TEST_F(TempFiles, CommandsCheckTheirArguments) {
    app::register_all_commands();
    // Checks the arguments first and runs the body only if they pass. A refusal comes back in the
    // same Result type as the body's answer, so the rows need not know which step refused.
    auto run = [](const char* name, shell::Json args) {
        const shell::commands::Command* command = shell::commands::find_command(name);
        EXPECT_NE(command, nullptr) << name;
        if (auto error = shell::commands::check_args(*command, args)) return shell::Result<shell::Json>(shell::fail(*error));
        std::string label = "main";
        std::string command_name = name;
        return command->body(shell::commands::Call{args, label, command_name});
    };
    auto written = run("write_temp_file", {{"fileBytes", {104, 105}}, {"extension", "txt"}});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(fs::file_size(written.value().get<std::string>()), 2u);
    // 256 is one more than a byte can hold. The valid 1 before it does not help: one bad element
    // refuses the whole array.
    EXPECT_EQ(run("write_temp_file", {{"fileBytes", {1, 256}}}).error(),
              "invalid args `fileBytes` for command `write_temp_file`: invalid value: integer `256`, expected u8");
    EXPECT_EQ(run("write_temp_file", {{"fileBytes", {"a"}}}).error(),
              "invalid args `fileBytes` for command `write_temp_file`: invalid type: \"a\", expected u8");
    EXPECT_EQ(entries(temp_), 1u);  // refused bytes wrote nothing

    // The last two rows name the same command. With filePath it gets as far as the build refusal;
    // without it, the missing key is reported first.
    struct Row {
        const char* name;
        shell::Json args;
        const char* sentence;
    } rows[] = {
        {"list_conversion_test_temp_files", shell::Json::object(), "Conversion-test temp snapshots are only available in debug builds"},
        {"remove_conversion_test_temp_file", {{"filePath", "/x"}}, "Conversion-test cleanup is only available in debug builds"},
        {"conversion_test_temp_file_exists", {{"filePath", "/x"}}, "Conversion-test temp-file inspection is only available in debug builds"},
        {"conversion_test_temp_file_exists", shell::Json::object(),
         "invalid args `filePath` for command `conversion_test_temp_file_exists`: command conversion_test_temp_file_exists missing required key filePath"},
    };
    for (const auto& row : rows) EXPECT_EQ(run(row.name, row.args).error(), row.sentence) << row.name;
}
