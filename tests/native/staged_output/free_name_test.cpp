// Committing to a free name: never replacing anything that exists, and the
// three places a page may save to without a dialog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../conversion_jobs/engine_support.h"
#include "app/command_table.h"
#include "shell/commands.h"
#include "shell/fs_scope.h"
#include "shell/store.h"
#include "staged_output/export_folder.h"
#include "staged_output/staged_output.h"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as an empty string, so a missing output shows up as a content
// mismatch rather than an exception.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the path held. The temporary stream closes at the end of the statement, so the
// bytes can be read back straight afterwards.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Sorted because directory iteration has no set order. Names with a leading dot are listed too, so
// a leftover hidden staged file would raise the count.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Goes through the command table as a call from the "main" window: the argument check runs first,
// and its message becomes the failure, so the body never sees arguments that were refused.
shell::Result<shell::Json> run_command(const shell::Json& args) {
    app::register_all_commands();
    const shell::commands::Command* command = shell::commands::find_command("commit_conversion_output_to_free_name");
    if (auto error = shell::commands::check_args(*command, args)) return shell::fail(*error);
    std::string name = "commit_conversion_output_to_free_name";
    return command->body(shell::commands::Call{args, "main", name});
}

// Gives each test a private root with an output folder and one temporary result holding "new". The
// scope, the store and the export folder record are process-wide, so they are reset on both sides
// of a test.
class FreeName : public ::testing::Test {
protected:
    void SetUp() override {
        shell::fs_scope::reset_for_tests();
        shell::store::reset_for_tests();
        // The store and the export folder record share this folder, and both must point into the
        // private root before a test sets a preference or records a pick.
        shell::store::set_directory((root_ / "data").string());
        staged_output::export_folder::set_directory_for_tests((root_ / "data").string());
        out_ = root_ / "out";
        fs::create_directory(out_);
        result_ = temp_ / "vessa-temp-result.mp3";
        write(result_, "new");
    }
    void TearDown() override {
        shell::fs_scope::reset_for_tests();
        shell::store::reset_for_tests();
        staged_output::export_folder::set_directory_for_tests("");
    }
    // Must stay declared before root_ and temp_, which are references into it and are bound in
    // declaration order.
    engine_support::PrivateTmpdir tmpdir_;
    const fs::path& root_ = tmpdir_.root.path;
    const fs::path& temp_ = tmpdir_.temp;
    fs::path out_, result_;
};

}  // namespace

TEST_F(FreeName, TakesTheFirstFreeNumberAndLeavesEveryExistingFileAlone) {
    struct Row {
        std::vector<std::string> existing;
        std::string name, expected;
    } rows[] = {
        {{}, "song.mp3", "song.mp3"},
        {{"song.mp3", "song (1).mp3"}, "song.mp3", "song (2).mp3"},
        {{"notes"}, "notes", "notes (1)"},
        {{".profile"}, ".profile", ".profile (1)"},   // a leading dot starts no extension
        {{"a.tar.gz"}, "a.tar.gz", "a.tar (1).gz"},
    };
    // Every row starts from an empty folder, so a number taken in one row can't shift the answer
    // of the next. For "a.tar.gz" only the last dot splits the name, which puts the number before
    // ".gz".
    for (const auto& row : rows) {
        fs::remove_all(out_);
        fs::create_directory(out_);
        for (const auto& name : row.existing) write(out_ / name, "old " + name);
        auto placed = staged_output::commit_to_free_name("main", std::nullopt, result_, out_, row.name);
        ASSERT_TRUE(placed) << placed.error();
        EXPECT_EQ(placed.value(), (out_ / row.expected).string());
        EXPECT_EQ(read(out_ / row.expected), "new");
        for (const auto& name : row.existing) EXPECT_EQ(read(out_ / name), "old " + name);
        // With "song.mp3" and "song (1).mp3" present, exactly three names may remain; a fourth
        // would be a leftover.
        EXPECT_EQ(names_in(out_).size(), row.existing.size() + 1) << "no staged file stays";
    }
    // The rows all commit this same file, so a commit has to copy it and not move it away.
    EXPECT_EQ(read(result_), "new");  // the temporary result is the caller's
}

TEST_F(FreeName, ALinkOrFolderOfThatNameCountsAsTaken) {
    fs::create_directory(out_ / "clip.mp3");
    // An existence check that follows links would call this name free, because the target is
    // missing. The search has to look at the link itself.
    fs::create_symlink("/nonexistent/target", out_ / "clip (1).mp3");  // dangling: still a name in use
    auto placed = staged_output::commit_to_free_name("main", std::nullopt, result_, out_, "clip.mp3");
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(placed.value(), (out_ / "clip (2).mp3").string());
    EXPECT_TRUE(fs::is_directory(out_ / "clip.mp3"));
    EXPECT_TRUE(fs::is_symlink(out_ / "clip (1).mp3"));
}

TEST_F(FreeName, CommandSavesOnlyBesideAHandedOverFileIntoAnAdmittedFolderOrTheExportFolder) {
    fs::path source = out_ / "song.wav";
    write(source, "source");
    fs::path picked = root_ / "picked", exported = root_ / "exported", other = root_ / "other";
    for (const auto& dir : {picked, exported, other}) fs::create_directory(dir);

    // An unexpected success turns into "saved to …" text, so the comparison fails and shows where
    // the file went.
    auto refused = [&](const shell::Json& args) {
        auto answer = run_command(args);
        return !answer ? answer.error() : std::string("saved to ") + answer.value().dump();
    };
    // Nothing admitted yet.
    EXPECT_EQ(refused({{"source", result_}, {"fileName", "song.mp3"}, {"besideSource", source}}), staged_output::kOutsideScope);
    EXPECT_EQ(refused({{"source", result_}, {"fileName", "song.mp3"}, {"folder", other}}), staged_output::kOutsideScope);
    EXPECT_EQ(refused({{"source", result_}, {"fileName", "song.mp3"}}), "Name either a folder or the source to save beside");
    // Here the source is an ordinary file in the output folder instead of the temporary result,
    // and nothing has been admitted yet.
    EXPECT_EQ(refused({{"source", source}, {"fileName", "song.mp3"}, {"folder", temp_}}), staged_output::kOutsideScope);

    // From here on exactly one file and one folder are admitted, so the refusals below come from
    // the name or from a folder outside those two.
    shell::fs_scope::allow_path(source);
    shell::fs_scope::allow_directory(picked, true);
    // Hidden names would be start-up files beside a file in the home folder.
    for (const char* hostile : {"../escape.mp3", "a/b.mp3", "..", "", ".bash_profile", ".bash_login", ".xsessionrc",
                                ".song.mp3", "song", "song."})
        EXPECT_EQ(refused({{"source", result_}, {"fileName", hostile}, {"folder", picked}}),
                  std::string("Invalid output file name: ") + hostile);
    EXPECT_EQ(refused({{"source", result_}, {"fileName", ".bash_profile"}, {"besideSource", source}}),
              "Invalid output file name: .bash_profile");
    EXPECT_FALSE(fs::exists(out_ / ".bash_profile"));
    // Admitting a file does not admit its folder for other names.
    EXPECT_EQ(refused({{"source", result_}, {"fileName", "song.mp3"}, {"folder", out_}}), staged_output::kOutsideScope);
    // No preference is set yet, so this folder gets the general refusal. Once the preference names
    // it, the message changes to the one for a folder not chosen.
    EXPECT_EQ(refused({{"source", result_}, {"fileName", "song.mp3"}, {"folder", exported}}), staged_output::kOutsideScope);

    // The source itself holds "song.wav", so the result becomes "song (1).wav" and the source
    // keeps its bytes.
    auto beside = run_command({{"source", result_}, {"fileName", "song.wav"}, {"besideSource", source}});
    ASSERT_TRUE(beside) << beside.error();
    EXPECT_EQ(beside.value()["path"], (out_ / "song (1).wav").string());
    EXPECT_EQ(read(source), "source");

    auto into_picked = run_command({{"source", result_}, {"fileName", "song.mp3"}, {"folder", picked}});
    ASSERT_TRUE(into_picked) << into_picked.error();
    EXPECT_EQ(into_picked.value()["path"], (picked / "song.mp3").string());

    // The export folder counts only once the folder dialog recorded it (export_folder_test has the rest).
    ASSERT_TRUE(shell::store::set("settings.json", "default_export_location", {{"value", exported.string() + "/"}}));
    // The preference was stored with a trailing slash and the request has none, yet they match:
    // the answer is about the missing record, not the scope.
    EXPECT_EQ(refused({{"source", result_}, {"fileName", "song.mp3"}, {"folder", exported}}),
              staged_output::export_folder::not_chosen(exported.string()));
    // Stands in for the dialog's answer; the preference is unchanged, so the record alone turns
    // the refusal into a save.
    ASSERT_TRUE(staged_output::export_folder::remember(exported.string()));
    auto into_export = run_command({{"source", result_}, {"fileName", "song.mp3"}, {"folder", exported}});
    ASSERT_TRUE(into_export) << into_export.error();
    EXPECT_EQ(into_export.value()["path"], (exported / "song.mp3").string());
    EXPECT_TRUE(fs::is_empty(other));
}

// The kernel copies where it can; where it cannot between the two file
// systems the bytes are read and written. Either way every byte arrives,
// over several chunks, and the job is asked before each of them.
TEST_F(FreeName, AnOutputOfSeveralChunksArrivesWholeFromAnyFileSystem) {
    std::string bytes(5 * (1 << 19) + 7, '\0');  // two and a half chunks and a bit
    // The bytes vary with position, so lost or swapped data shows. The first and second MiB differ
    // in every byte, because adding 2^20 to i flips the top bit of the result.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::vector<fs::path> sources = {temp_ / "vessa-temp-large.mp4", temp_ / "vessa-temp-empty.mp4"};
    // A memory file system, where the machine has one: another file system than the folder's.
    const fs::path shm = "/dev/shm";
    std::error_code error;
    // The process id keeps parallel runs apart in this shared folder.
    if (fs::is_directory(shm, error) && ::access(shm.c_str(), W_OK) == 0)
        sources.push_back(shm / ("vessa-temp-large-" + std::to_string(::getpid()) + ".mp4"));
    for (const auto& source : sources) {
        const std::string content = source.filename().string().find("empty") != std::string::npos ? std::string() : bytes;
        write(source, content);
        std::vector<off_t> offsets;
        staged_output::set_copy_hook_for_tests([&](off_t offset) { offsets.push_back(offset); });
        auto placed = staged_output::commit_to_free_name("main", std::nullopt, source, out_, "video.mp4");
        // The hook holds a reference to this round's offsets, so it is cleared before they go out
        // of scope, and ahead of the assertion that could leave the test early. The source is
        // removed early for the same reason.
        staged_output::set_copy_hook_for_tests({});
        fs::remove(source, error);
        ASSERT_TRUE(placed) << source << ": " << placed.error();
        // Compared as a plain bool so that a failure doesn't print megabytes of binary.
        EXPECT_TRUE(read(placed.value()) == content) << source << ": the saved bytes differ";
        if (!content.empty()) {
            // 5 * 524288 + 7 is 2621447 bytes: two chunks of 1 MiB and a last one of 524295, hence
            // three calls, the last reporting the full size.
            EXPECT_EQ(offsets.size(), 3u) << source;
            EXPECT_EQ(offsets.back(), static_cast<off_t>(content.size())) << source;
        }
        fs::remove(placed.value());
    }
}

TEST_F(FreeName, ACancelledConversionPlacesNothing) {
    // A job id that was never started counts as cancelled, whereas the nullopt used elsewhere ties
    // the commit to no job.
    auto placed = staged_output::commit_to_free_name("main", std::string("never-begun"), result_, out_, "song.mp3");
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), "Conversion cancelled");
    // Covers hidden names as well, so no staged file may stay behind either.
    EXPECT_TRUE(fs::is_empty(out_));
}
