/*
 * Reserves output names beside a source file and follows the placeholders through release and
 * discard. reserve_output picks a free name, creates an empty file or folder there and records it
 * under an owner; release_output, discard_output and discard_outputs_of then act on that record,
 * and is_reserved_source looks a source up in it. The records outlive a single test, so each test
 * clears them at both ends with Reset. Order matters within a test, because each placeholder takes
 * a name from the calls after it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixture.h"
#include "quick/reservations.h"
#include "shell/fs_scope.h"

using namespace quick;
using quick_test::Scratch;
namespace fs = std::filesystem;

namespace {

// The owner used unless a test names another. A discard works only for the owner that made the
// reservation.
constexpr const char* kWorker = "quick";

// Returns the reserved path, or an empty string after recording a failure. The check is non-fatal
// because a fatal one can't be used in a function that returns a value.
std::string reserve_ok(const std::string& source, const std::string& ext, Naming naming = Naming::Converted,
                       OutputKind kind = OutputKind::File, const std::string& owner = kWorker) {
    auto got = reserve_output(owner, source, ext, naming, kind);
    EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error());
    return got.ok() ? got.value().path : "";
}

// Clears the records on entry and again on scope exit, including when a fatal assertion returns
// early. Declared before Scratch, it is destroyed after it.
struct Reset {
    Reset() { reset_reservations_for_tests(); }
    ~Reset() { reset_reservations_for_tests(); }
};

}  // namespace

// The expectations build on each other: the first call creates clip.mp4, so the same request next
// gives "clip 2.mp4". Numbering starts at 2, and only the last extension is replaced, as
// archive.tar.gz shows.
TEST(OutputReservation, ClashFreeNamesBesideTheSource) {
    Reset reset;
    Scratch s;
    const std::string clip = s.file("clip.mov"), photo = s.file("photo.jpg"), upper = s.file("Clip.MP4");
    const std::string dotted = s.file(".mp4"), archive = s.file("archive.tar.gz");

    EXPECT_EQ(reserve_ok(clip, "mp4"), s.path("clip.mp4"));
    EXPECT_EQ(reserve_ok(clip, "mp4"), s.path("clip 2.mp4")) << "the first placeholder holds its name";
    EXPECT_EQ(reserve_ok(photo, "jpg", Naming::Compressed), s.path("photo (compressed).jpg"));
    EXPECT_EQ(reserve_ok(photo, "jpg"), s.path("photo 2.jpg")) << "the source itself is never a candidate";
    // Clip.mp4 differs from the source Clip.MP4 only in case, so it is passed over and the search
    // goes on to number 2.
    EXPECT_EQ(reserve_ok(upper, "mp4"), s.path("Clip 2.mp4")) << "same name ignoring ASCII case counts as the source";
    EXPECT_EQ(reserve_ok(dotted, "webm"), s.path(".mp4.webm")) << "a leading dot starts no extension";
    EXPECT_EQ(reserve_ok(archive, "zip"), s.path("archive.tar.zip"));
    // Blanks are trimmed, the leading dot is dropped and the letters are lowered, which turns "
    // .JPG " into "jpg".
    EXPECT_EQ(reserve_ok(clip, " .JPG "), s.path("clip.jpg")) << "extension normalised";
    // The folder must exist for a placeholder to be created in it. "sub/.." is split as text and
    // not resolved, so the output lands inside sub and not beside it.
    quick_test::fs::create_directories(s.path("sub"));
    EXPECT_EQ(reserve_ok(s.path("sub/.."), "png"), s.path("sub/converted.png")) << "no file name: the stem is 'converted'";
}

TEST(OutputReservation, PlaceholdersAreEmptyAndAdmitted) {
    Reset reset;
    // Starts with no admitted paths, so a positive is_allowed below can only come from the
    // reservation.
    shell::fs_scope::reset_for_tests();
    Scratch s;
    const std::string clip = s.file("clip.mov", "content");
    std::string file = reserve_ok(clip, "mp4");
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_TRUE(shell::fs_scope::is_allowed(file));

    auto folder = reserve_output(kWorker, clip, "png", Naming::Converted, OutputKind::Folder);
    ASSERT_TRUE(folder.ok()) << folder.error();
    // A folder takes the bare stem as its name, although an extension is still passed and checked.
    EXPECT_EQ(folder.value().path, s.path("clip"));
    EXPECT_TRUE(folder.value().folder);
    EXPECT_TRUE(fs::is_directory(s.path("clip")));
    // The frame does not exist yet. Admission covers paths below the folder in advance, so a
    // worker can write there later.
    EXPECT_TRUE(shell::fs_scope::is_allowed(s.path("clip/frame 001.png"))) << "the whole folder is admitted";
    // The scratch path is pasted into the JSON literal unescaped, so it must hold no quote or
    // backslash.
    EXPECT_EQ(to_json(folder.value()).dump(), shell::Json::parse(R"({"path":")" + s.path("clip") + R"(","folder":true})").dump());
    shell::fs_scope::reset_for_tests();
}

TEST(OutputReservation, RefusalsAndSentences) {
    Reset reset;
    Scratch s;
    const std::string clip = s.file("clip.mov");
    struct Row {
        const char* name;
        std::string source, extension;
        const char* sentence;
    } rows[] = {
        {"inner space", clip, "mp 4", "Unsupported output format"},
        {"punctuation", clip, "mp4!", "Unsupported output format"},
        {"lone dot", clip, ".", "Unsupported output format"},
        {"non-ASCII", clip, "j\xC3\xA9g", "Unsupported output format"},
        {"extension before folder", "/", "??", "Unsupported output format"},
        {"root has no folder", "/", "png", "The original file has no folder"},
        {"relative has no folder", "clip.mov", "png", "The original file has no folder"},
    };
    for (const auto& row : rows) {
        auto got = reserve_output(kWorker, row.source, row.extension, Naming::Converted, OutputKind::File);
        ASSERT_FALSE(got.ok()) << row.name;
        EXPECT_EQ(got.error(), row.sentence) << row.name;
    }
    // More than one leading dot is removed.
    EXPECT_EQ(normalize_extension("..mp4"), "mp4");
}

TEST(OutputReservation, AllNamesTaken) {
    Reset reset;
    Scratch s;
    const std::string clip = s.file("clip.mov");
    s.file("clip.mp4");
    // With clip.mp4 this makes 9999 files: the plain name and the numbers 2 to 9999, which is the
    // whole range of candidates.
    for (int n = 2; n <= 9999; ++n) s.file("clip " + std::to_string(n) + ".mp4");
    auto got = reserve_output(kWorker, clip, "mp4", Naming::Converted, OutputKind::File);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "Couldn't find a free name for the converted file");
}

TEST(OutputReservation, UnwritableFolderFailsWithTheSystemsText) {
    Reset reset;
    Scratch s;
    auto answer = quick_test::unprivileged(s, [&] {
        const std::string clip = s.file("ro/clip.mov");
        // Mode 0500 lets the folder be read and entered but not written, so creating the
        // placeholder fails and the system's own error text must come through. A name that is
        // merely taken would lead to the next candidate instead.
        chmod(s.path("ro").c_str(), 0500);
        auto got = reserve_output(kWorker, clip, "mp4", Naming::Converted, OutputKind::File);
        chmod(s.path("ro").c_str(), 0700);
        return got.ok() ? "reserved " + got.value().path : got.error();
    });
    ASSERT_TRUE(answer) << "could not run without privileges";
    EXPECT_EQ(*answer, "Permission denied");
}

// A discard deletes only what is still recorded, belongs to the caller and is empty. Each block
// below breaks one of these conditions and expects the path to survive.
TEST(OutputReservation, ReleaseAndDiscardNeverDeleteWhatIsFilled) {
    Reset reset;
    Scratch s;
    const std::string clip = s.file("clip.mov");

    std::string kept = reserve_ok(clip, "mp4");
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // discard looks at the size.
    std::ofstream(kept) << "the converted output";
    discard_output(kWorker, kept);
    EXPECT_TRUE(fs::exists(kept)) << "a placeholder already filled is never deleted";

    std::string empty = reserve_ok(clip, "mp4");
    discard_output("quick-job-3f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0b", empty);
    EXPECT_TRUE(fs::exists(empty)) << "another worker cannot discard it";
    // The refused discard must also leave the record in place, so the source still counts as
    // reserved.
    EXPECT_TRUE(is_reserved_source(clip));
    discard_output(kWorker, empty);
    EXPECT_FALSE(fs::exists(empty));

    // The discard above freed "clip 2.mp4", while the filled clip.mp4 still blocks the first name.
    std::string released = reserve_ok(clip, "mp4");
    release_output(kWorker, released);
    discard_output(kWorker, released);
    EXPECT_TRUE(fs::exists(released)) << "after release a discard does nothing";

    // Empty on purpose: only the lack of a record protects this file.
    const std::string stranger = s.file("never-reserved.mp4", "");
    discard_output(kWorker, stranger);
    EXPECT_TRUE(fs::exists(stranger)) << "a path that was never reserved is never deleted";

    auto folder = reserve_output(kWorker, clip, "png", Naming::Converted, OutputKind::Folder);
    ASSERT_TRUE(folder.ok());
    s.file("clip/frame.png");
    discard_output(kWorker, folder.value().path);
    EXPECT_TRUE(fs::exists(s.path("clip/frame.png"))) << "a folder with content stays";
    // No record is left, so discarding a filled file or folder forgets the reservation even though
    // the content stays.
    EXPECT_FALSE(is_reserved_source(clip));
}

// Four placeholders share one source: an empty file, a filled file and an empty folder for one
// worker, and an empty file for another. Clearing the first worker must remove just its two empty
// ones.
TEST(OutputReservation, AGoneWorkerLeavesNoEmptyPlaceholders) {
    Reset reset;
    Scratch s;
    const std::string clip = s.file("clip.mov");
    const std::string other = "quick-job-3f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0b";
    std::string empty = reserve_ok(clip, "mp4");
    std::string filled = reserve_ok(clip, "mp4");
    std::ofstream(filled) << "done";
    auto folder = reserve_output(kWorker, clip, "png", Naming::Converted, OutputKind::Folder);
    ASSERT_TRUE(folder.ok());
    std::string others = reserve_ok(clip, "webm", Naming::Converted, OutputKind::File, other);

    discard_outputs_of(kWorker);
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_FALSE(fs::exists(folder.value().path));
    EXPECT_TRUE(fs::exists(filled));
    EXPECT_TRUE(fs::exists(others)) << "another worker's placeholder stays";
    EXPECT_TRUE(is_reserved_source(clip)) << "through the other worker's record";
    discard_outputs_of(other);
    EXPECT_FALSE(fs::exists(others));
}
