// Saving a document with its pictures: all under their own names, as new
// files only; a taken name sends the whole set into a folder of its own, and
// a failure leaves nothing of the set behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../conversion_jobs/engine_support.h"
#include "app/command_table.h"
#include "conversion_jobs/jobs.h"
#include "shell/commands.h"
#include "shell/fs_scope.h"
#include "shell/store.h"
#include "staged_output/export_folder.h"
#include "staged_output/staged_output.h"
#include "temp_files/temp_files.h"

namespace fs = std::filesystem;

namespace {

// Returns "" for a file that cannot be opened, so a missing file and an empty one look alike here.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file but creates no folders: if the parent is missing, nothing is written
// and no error is raised.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Folders and hidden files are listed too, so a leftover staged file would show up. Sorting is
// needed because directory order is unspecified.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Takes the path of a page's request, including the argument check, whereas the tests that call
// commit_bundle directly skip the command's own rules on names, scope and windows.
shell::Result<shell::Json> run_command(const shell::Json& args, const std::string& label = "main") {
    app::register_all_commands();
    const shell::commands::Command* command = shell::commands::find_command("commit_conversion_bundle");
    if (!command) return shell::fail("no command");
    if (auto error = shell::commands::check_args(*command, args)) return shell::fail(*error);
    std::string name = "commit_conversion_bundle";
    return command->body(shell::commands::Call{args, label, name});
}

// Holds a document and its picture as temporary files, plus an empty folder to save them into.
// Scope, store, export folder and copy hook are all process-wide, so they are reset around each
// test.
class Bundle : public ::testing::Test {
protected:
    void SetUp() override {
        // Paths admitted by an earlier test would otherwise let a save through that should be
        // refused.
        shell::fs_scope::reset_for_tests();
        shell::store::reset_for_tests();
        shell::store::set_directory((root_ / "data").string());
        staged_output::export_folder::set_directory_for_tests((root_ / "data").string());
        out_ = root_ / "out";
        fs::create_directory(out_);
        document_ = temp_ / "vessa-temp-doc.md";
        picture_ = temp_ / "vessa-temp-pic.png";
        // The document refers to the picture by its final name. That is why a clash moves the
        // whole set: renaming one file would break the link.
        write(document_, "![](report-media-image1.png)\n");
        write(picture_, "PNG bytes");
    }
    void TearDown() override {
        // A hook holds references to locals of the test body, which are gone by now, so it must
        // not outlive the test.
        staged_output::set_copy_hook_for_tests({});
        shell::fs_scope::reset_for_tests();
        shell::store::reset_for_tests();
        staged_output::export_folder::set_directory_for_tests("");
    }
    // Sources and names are parallel lists: the first name belongs to the document, the second to
    // the picture.
    staged_output::BundleFiles files(const fs::path& folder) const {
        return {{document_, picture_}, {"report.md", "report-media-image1.png"}, folder.string(), "report"};
    }
    // The same request as files(), in the shape the command takes from a page.
    shell::Json args(const fs::path& folder) const {
        return {{"sources", {document_, picture_}},
                {"fileNames", {"report.md", "report-media-image1.png"}},
                {"folder", folder},
                {"folderName", "report"}};
    }
    // The count of exactly two is what rules out staged leftovers and stray extra files.
    void expect_saved_in(const fs::path& dir) const {
        EXPECT_EQ(read(dir / "report.md"), "![](report-media-image1.png)\n");
        EXPECT_EQ(read(dir / "report-media-image1.png"), "PNG bytes");
        EXPECT_EQ(names_in(dir).size(), 2u) << "no staged file stays in " << dir;
    }
    // Must stay the first member: the two references below bind to its fields, and members are
    // initialised in the order they are declared.
    engine_support::PrivateTmpdir tmpdir_;
    const fs::path& root_ = tmpdir_.root.path;
    const fs::path& temp_ = tmpdir_.temp;
    fs::path out_, document_, picture_;
};

}  // namespace

TEST_F(Bundle, ATakenNameSendsEverythingIntoTheFirstFreeCollisionFolder) {
    // Each row fills the folder with old entries and names where the set should go. A plain file
    // blocks a candidate just as a folder does: with report.md, "report-files" and "report-files
    // (2)" all taken, the set goes to "report-files (3)". In "../../evil" each slash becomes a
    // hyphen, which leaves one harmless path component, "..-..-evil-files".
    struct Row {
        const char* edge;
        std::vector<std::string> existing_files, existing_folders;
        std::string folder_name, expected;  // expected: "" for the folder itself
    } rows[] = {
        {"free_folder_takes_the_files", {}, {}, "report", ""},
        {"taken_document_name", {"report.md"}, {}, "report", "report-files"},
        {"taken_picture_name_only", {"report-media-image1.png"}, {}, "report", "report-files"},
        {"collision_folder_taken_too", {"report.md"}, {"report-files"}, "report", "report-files (2)"},
        {"file_in_the_collision_name", {"report.md", "report-files", "report-files (2)"}, {}, "report", "report-files (3)"},
        {"hostile_folder_name_stays_inside", {"report.md"}, {}, "../../evil", "..-..-evil-files"},
        {"empty_folder_name_falls_back", {"report.md"}, {}, "", "converted-files"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.edge);
        fs::remove_all(out_);
        fs::create_directory(out_);
        // The old content carries the file's name, so the check after the save can tell an
        // untouched file from an overwritten one.
        for (const auto& name : row.existing_files) write(out_ / name, "old " + name);
        for (const auto& name : row.existing_folders) fs::create_directory(out_ / name);
        auto bundle = files(out_);
        bundle.folder_name = row.folder_name;
        // No job id is given, so no cancellation can interfere here.
        auto saved = staged_output::commit_bundle("main", std::nullopt, bundle);
        ASSERT_TRUE(saved) << saved.error();
        fs::path dir = row.expected.empty() ? out_ : out_ / row.expected;
        EXPECT_EQ(saved.value().destination_directory, dir.string());
        EXPECT_EQ(saved.value().used_collision_directory, !row.expected.empty());
        // The saved paths keep the order of the sources.
        EXPECT_EQ(saved.value().saved_paths,
                  (std::vector<std::string>{(dir / "report.md").string(), (dir / "report-media-image1.png").string()}));
        expect_saved_in(dir);
        for (const auto& name : row.existing_files) EXPECT_EQ(read(out_ / name), "old " + name);
        // An existing folder with the wanted name is passed over, never filled.
        for (const auto& name : row.existing_folders) EXPECT_TRUE(fs::is_empty(out_ / name));
        // The set adds two entries when it goes straight into the folder, but one when it gets a
        // folder of its own. For the row with a taken collision folder that makes 1 + 1 + 1 = 3.
        EXPECT_EQ(names_in(out_).size(), row.existing_files.size() + row.existing_folders.size() + (row.expected.empty() ? 2 : 1));
    }
    EXPECT_EQ(read(document_), "![](report-media-image1.png)\n");  // the temporary files are the caller's
}

TEST_F(Bundle, NoFreeCollisionFolderFailsWithTheDocumentsName) {
    write(out_ / "report.md", "old");
    fs::create_directory(out_ / "report-files");
    // The name without a number is the first candidate, so counting starts at 2. With 9999 taken
    // as well, the search has to end with an error instead of going on.
    for (int n = 2; n <= 9999; ++n) fs::create_directory(out_ / ("report-files (" + std::to_string(n) + ")"));
    auto saved = staged_output::commit_bundle("main", std::nullopt, files(out_));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Could not allocate a destination folder for report.md");
    EXPECT_EQ(read(out_ / "report.md"), "old");
    // The last candidate was not used as a fallback either.
    EXPECT_TRUE(fs::is_empty(out_ / "report-files (9999)"));
}

TEST_F(Bundle, ANameTakenWhileSavingIsNeverOverwritten) {
    // The picture's name appears in the user's folder after the check, while
    // the picture is copied: the document already placed goes again and the
    // set is saved once more into a collision folder.
    int copies = 0;
    // The hook runs while a file is being copied, once for each of these small files, so the
    // second call falls within the picture's copy. In the retry the count goes on to 3 and 4, so
    // the clash happens only once.
    staged_output::set_copy_hook_for_tests([&](off_t) {
        if (++copies == 2) write(out_ / "report-media-image1.png", "someone else's");
    });
    auto saved = staged_output::commit_bundle("main", std::nullopt, files(out_));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved.value().used_collision_directory);
    EXPECT_EQ(saved.value().destination_directory, (out_ / "report-files").string());
    expect_saved_in(out_ / "report-files");
    EXPECT_EQ(read(out_ / "report-media-image1.png"), "someone else's");
    EXPECT_EQ(names_in(out_), (std::vector<std::string>{"report-files", "report-media-image1.png"}))
        << "the document placed before the clash was removed";

    // Into a collision folder a clash is not retried: the failure is passed on
    // and nothing of the set stays; the other program's file does.
    fs::remove_all(out_);
    fs::create_directory(out_);
    write(out_ / "report.md", "old");
    // The first half left the counter past 2, so without this reset the hook would never fire
    // again.
    copies = 0;
    // The collision folder must exist by the second copy, as write() does not create it.
    staged_output::set_copy_hook_for_tests([&](off_t) {
        if (++copies == 2) write(out_ / "report-files" / "report-media-image1.png", "raced");
    });
    // report.md is taken from the start, so this save goes to the collision folder at once and has
    // no second attempt left.
    saved = staged_output::commit_bundle("main", std::nullopt, files(out_));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), std::string(shell::fs_scope::kNotReplaceable) + (out_ / "report-files" / "report-media-image1.png").string());
    // The folder itself has to stay, since it now holds a file of another program.
    EXPECT_EQ(names_in(out_ / "report-files"), std::vector<std::string>{"report-media-image1.png"});
    EXPECT_EQ(read(out_ / "report-files" / "report-media-image1.png"), "raced");
    EXPECT_EQ(read(out_ / "report.md"), "old");
}

// Both rounds fail at the same point and differ only in where the set was going, so clean-up is
// checked for the user's own folder and for one the save had created.
TEST_F(Bundle, AFailureHalfwayRemovesWhatWasPlacedAndTheCollisionFolder) {
    for (bool into_collision_folder : {false, true}) {
        SCOPED_TRACE(into_collision_folder ? "collision folder" : "user's folder");
        fs::remove_all(out_);
        fs::create_directory(out_);
        if (into_collision_folder) write(out_ / "report.md", "old");
        // The id is begun and finished in each round, so the second round does not start out
        // cancelled.
        ASSERT_TRUE(conversion_jobs::begin("main", "halfway"));
        int copies = 0;
        // The conversion is cancelled while the second file is copied.
        staged_output::set_copy_hook_for_tests([&](off_t) {
            if (++copies == 2) (void)conversion_jobs::cancel("main", "halfway");
        });
        // The job id links the save to the conversion; through it the cancel made inside the hook
        // reaches the copy.
        auto saved = staged_output::commit_bundle("main", std::string("halfway"), files(out_));
        // `copies` belongs to this round of the loop, so the hook is removed before it goes out of
        // scope.
        staged_output::set_copy_hook_for_tests({});
        (void)conversion_jobs::finish("main", "halfway");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "Conversion cancelled");
        EXPECT_EQ(copies, 2) << "the first file was placed before the failure";
        // In the collision round only the old report.md may remain, which means the new folder was
        // removed along with its files.
        EXPECT_EQ(names_in(out_), into_collision_folder ? std::vector<std::string>{"report.md"} : std::vector<std::string>{});
        if (into_collision_folder) {
            EXPECT_EQ(read(out_ / "report.md"), "old");
        }
    }
}

TEST_F(Bundle, CommandRefusesUnsafeDuplicateAndMismatchedNames) {
    // The folder is admitted in advance, so every refusal below comes from the names.
    shell::fs_scope::allow_directory(out_, true);
    // Names that differ only in case are duplicates, and not just for ASCII: "Résumé.md" clashes
    // with "rÉsumÉ.md". A backslash is refused although Linux allows it in a file name. The name
    // with a zero byte is built with its length, 8, because a plain literal would end at "pic".
    struct Row {
        std::vector<std::string> names;
        std::string refusal;
    } rows[] = {
        {{"report.md", ""}, "Unsafe Pandoc output filename: (missing)"},
        {{"report.md", "."}, "Unsafe Pandoc output filename: ."},
        {{"..", "pic.png"}, "Unsafe Pandoc output filename: .."},
        {{"report.md", "../pic.png"}, "Unsafe Pandoc output filename: ../pic.png"},
        {{"report.md", "media\\pic.png"}, "Unsafe Pandoc output filename: media\\pic.png"},
        {{"report.md", std::string("pic\0.png", 8)}, "Unsafe Pandoc output filename: " + std::string("pic\0.png", 8)},
        {{"report.md", "REPORT.MD"}, "Duplicate Pandoc output filename: REPORT.MD"},
        {{"Résumé.md", "rÉsumÉ.md"}, "Duplicate Pandoc output filename: rÉsumÉ.md"},
        {{"report.md"}, "Invalid Pandoc output files"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.refusal);
        auto request = args(out_);
        // The two sources stay in place, so the row with a single name tests a mismatch in number.
        request["fileNames"] = row.names;
        auto answer = run_command(request);
        ASSERT_FALSE(answer) << answer.value().dump();
        EXPECT_EQ(answer.error(), row.refusal);
    }
    // Two empty lists match in length, so this case needs a check of its own, and it has its own
    // sentence.
    auto empty = run_command({{"sources", shell::Json::array()}, {"fileNames", shell::Json::array()}, {"folder", out_}, {"folderName", "x"}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Pandoc resource output did not contain any files");
    EXPECT_TRUE(fs::is_empty(out_));
}

// One request is tried before and after its source is admitted; in between, each refused request
// breaks a single rule. The final saves show that the refusals left the way free.
TEST_F(Bundle, CommandSavesOnlyOwnedFilesIntoPlacesAPageMayWrite) {
    fs::path source = out_ / "report.docx", other = root_ / "other", picked = root_ / "picked";
    write(source, "docx");
    fs::create_directory(other);
    fs::create_directory(picked);
    // Turns an unexpected success into text as well, so a failed comparison prints what was saved.
    auto refusal = [&](const shell::Json& request, const std::string& label = "main") {
        auto answer = run_command(request, label);
        return answer ? "saved: " + answer.value().dump() : answer.error();
    };
    // Names a source file to save next to instead of a folder.
    auto beside = args(out_);
    beside.erase("folder");
    beside["besideSource"] = source;
    // Nothing admitted yet.
    EXPECT_EQ(refusal(beside), staged_output::kOutsideScope);
    EXPECT_EQ(refusal(args(other)), staged_output::kOutsideScope);
    auto both = args(other);
    both["besideSource"] = source;
    // Nothing is admitted yet, but the answer is about the two destinations, so this check comes
    // before the one on scope.
    EXPECT_EQ(refusal(both), "Name either a folder or the source to save beside");

    // Admitting the file allows saving beside it, but not naming its folder as the destination.
    shell::fs_scope::allow_path(source);
    shell::fs_scope::allow_directory(picked, true);
    // A source that is not an owned temporary file, even one the scope admits.
    auto foreign = args(picked);
    // The docx was admitted just above and is refused all the same: sources must be owned
    // temporary files, and admission is not enough.
    foreign["sources"] = {document_, source};
    EXPECT_EQ(refusal(foreign), staged_output::kOutsideScope);
    auto outside = args(picked);
    outside["sources"] = {document_, "/etc/passwd"};
    EXPECT_EQ(refusal(outside), staged_output::kOutsideScope);
    // Admitting a file does not admit its folder by name, nor a folder "..".
    EXPECT_EQ(refusal(args(out_)), staged_output::kOutsideScope);
    // By its text this path starts inside the admitted folder, but it leads to `other`, which was
    // never admitted.
    EXPECT_EQ(refusal(args(picked / ".." / "other")), staged_output::kOutsideScope);
    // This request is valid for the main window, so only the label can cause the refusal.
    EXPECT_EQ(refusal(args(picked), "settings"), temp_files::kConverterWindowsOnly);
    EXPECT_TRUE(fs::is_empty(other));
    EXPECT_TRUE(fs::is_empty(picked));

    // The same request as the first one refused above; the admitted source is all that has changed
    // in its favour.
    auto saved = run_command(beside);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved.value()["destinationDirectory"], out_.string());
    EXPECT_EQ(saved.value()["usedCollisionDirectory"], false);
    EXPECT_EQ(names_in(out_), (std::vector<std::string>{"report-media-image1.png", "report.docx", "report.md"}));
    EXPECT_EQ(read(out_ / "report-media-image1.png"), "PNG bytes");
    EXPECT_EQ(read(source), "docx");

    // The first save took both names, so the repeat goes to the collision folder and overwrites
    // nothing.
    auto again = run_command(beside);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value()["destinationDirectory"], (out_ / "report-files").string());
    // Index 1 is the picture, as the paths follow the order of the sources.
    EXPECT_EQ(again.value()["savedPaths"][1], (out_ / "report-files" / "report-media-image1.png").string());
    EXPECT_EQ(again.value()["usedCollisionDirectory"], true);
    expect_saved_in(out_ / "report-files");
}
