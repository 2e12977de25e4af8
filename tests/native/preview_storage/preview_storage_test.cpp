// Preview files, the space check and the failure sentences, on real files in
// a private TMPDIR (and a small tmpfs for low space where one can be mounted).
#include "preview_storage/preview_storage.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "../conversion_jobs/engine_support.h"

namespace fs = std::filesystem;
using namespace preview_storage;

namespace {

class PreviewStorage : public ::testing::Test {
protected:
    // Counts direct children only, and throws if the folder does not exist.
    size_t entries(const fs::path& dir) const { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }
    engine_support::PrivateTmpdir tmpdir_;
    const fs::path& temp_ = tmpdir_.temp;
};

// 2^40 bytes is far above the 67,108,864 byte threshold, so in rows that use it the text alone
// decides the sentence.
constexpr uint64_t kPlenty = 1ull << 40;

}  // namespace

// Free space can overrule the text: "permission denied" with 67,108,863 bytes left is reported as
// low space, and with one byte more as a write failure. Phrases are matched without regard to
// case, and bytes that are not valid UTF-8 must not upset the search. Text that matches nothing
// falls back to the decode sentence.
TEST(PreviewFailure, SentenceByTextAndFreeSpace) {
    struct Row {
        const char* text;
        std::optional<uint64_t> free;
        const char* sentence;
    };
    const Row rows[] = {
        {"av_interleaved_write_frame(): No space left on device", kPlenty, kLowSpace},
        {"Disk quota exceeded", std::nullopt, kLowSpace},
        {"Could not open file: PERMISSION DENIED", kPlenty, kWriteFailed},
        {"permission denied", 67'108'864, kWriteFailed},  // exactly the threshold is not low
        {"permission denied", 67'108'863, kLowSpace},     // one byte under is
        {"convert: UnableToWriteBlob `x.png'", std::nullopt, kWriteFailed},
        {"width or height exceeds limit `big.png'", kPlenty, kTooLarge},
        {"Cache resources exhausted", kPlenty, kTooLarge},
        {"Memory allocation failed", kPlenty, kTooLarge},
        {"Invalid data found when processing input", kPlenty, kDecodeFailed},
        {"", std::nullopt, kDecodeFailed},  // unknown space never counts as low
        {"", 0, kLowSpace},
        {"\xff\xfe garbage", kPlenty, kDecodeFailed},
        {"\xc3\x89" "CHEC: PERMISSION DENIED", kPlenty, kWriteFailed},  // non-ASCII before the phrase
    };
    // Unknown space is printed as the largest 64-bit number, so that a failing row cannot be
    // confused with one that has 0 bytes free.
    for (const auto& row : rows)
        EXPECT_EQ(failure(row.text, row.free), row.sentence) << row.text << " / " << row.free.value_or(~0ull);
}

TEST_F(PreviewStorage, FreeSpaceIsMeasuredWhereTmpdirPointsAndUnknownWithoutIt) {
    auto free = available_bytes();
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0u);
    // This holds only while the filesystem behind the temporary folder really has enough room.
    EXPECT_TRUE(check_space());

    // A folder that does not exist cannot be measured, which gives an empty answer and not 0. Zero
    // would count as low and block the work.
    setenv("TMPDIR", (temp_ / "missing").c_str(), 1);
    EXPECT_FALSE(available_bytes());
    EXPECT_TRUE(check_space());  // unknown is not low
    EXPECT_EQ(failure("", std::nullopt), kDecodeFailed);
}

TEST_F(PreviewStorage, LowSpaceOnASmallTmpfs) {
    fs::path small = tmpdir_.root.path / "small";
    fs::create_directory(small);
    // Mounting needs privileges that an ordinary test run lacks, so the case is skipped there and
    // not failed.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "): the low-space case needs one";
    // Declared right after the mount succeeds, so that a failing assertion still unmounts. It is
    // destroyed before the fixture's folder, and MNT_DETACH takes the mount away even if something
    // still uses it.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    setenv("TMPDIR", small.c_str(), 1);
    auto free = available_bytes();
    ASSERT_TRUE(free);
    // At most 16,777,216 bytes can be free here, a quarter of the threshold, so the space is low
    // however little of it is used.
    EXPECT_LE(*free, 16u * 1024 * 1024);
    auto checked = check_space();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), kLowSpace);
    EXPECT_EQ(failure("permission denied"), kLowSpace);  // measured, not given
}

TEST_F(PreviewStorage, PreviewFilesArePrivateEmptyAndNamedAsOwned) {
    // With a umask of 0, the file gets every permission bit its creator asks for.
    const mode_t old = ::umask(0);  // a lax umask must not widen the mode
    auto png = create_preview_file("png");
    ::umask(0777);  // nor a strict one leave the tool unable to write it
    // Under a umask of 0777 a newly created file has no permission bits at all. The 0600 expected
    // below can therefore only come from setting the mode after creation. The old umask is put
    // back before the first assertion, so that a failure cannot leave it on for later tests.
    auto mp4 = create_preview_file("mp4");
    ::umask(old);
    ASSERT_TRUE(png) << png.error();
    ASSERT_TRUE(mp4) << mp4.error();
    // The pattern asks for a version 4 UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b.
    EXPECT_TRUE(std::regex_match(
        png.value(), std::regex(temp_.string() + "/vessa-temp-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.png")))
        << png.value();
    EXPECT_TRUE(mp4.value().ends_with(".mp4"));
    for (const auto& path : {png.value(), mp4.value()}) {
        struct stat st{};
        // lstat does not follow links, so a link standing in for the file would be caught by the
        // next check.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask also covers the setuid, setgid and sticky bits, which have to be clear.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
        EXPECT_EQ(st.st_size, 0);
        EXPECT_FALSE(has_content(path));  // an empty file is no preview
    }
}

TEST_F(PreviewStorage, FoldersThatCannotHoldAPreviewCreateNothing) {
    // The folder exists and can be written, so only the spelling of its path can cause the
    // refusal. The count below shows that the refusal comes before any file is made.
    fs::path odd = tmpdir_.root.path / "caf\xe9";  // Latin-1, not UTF-8
    fs::create_directory(odd);
    setenv("TMPDIR", odd.c_str(), 1);
    auto made = create_preview_file("png");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), kTempDirNotUtf8);
    EXPECT_EQ(entries(odd), 0u);

    setenv("TMPDIR", (temp_ / "missing").c_str(), 1);
    made = create_preview_file("png");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), kWriteFailed);
}

TEST_F(PreviewStorage, CreatedPreviewsGoUnlessKept) {
    std::string kept;
    {
        // The inner block ends the object's life, and its destructor is what removes the files.
        CreatedPreviews made;
        ASSERT_TRUE(made.create("png"));
        ASSERT_TRUE(made.create("mp4"));
        EXPECT_EQ(entries(temp_), 2u);
    }
    EXPECT_EQ(entries(temp_), 0u);
    {
        CreatedPreviews made;
        auto path = made.create("png");
        ASSERT_TRUE(path);
        // The path is copied out, because it is needed after the block to see whether the file
        // survived.
        kept = path.value();
        made.keep();
    }
    EXPECT_TRUE(fs::exists(kept));

    // A folder that took a preview's name is not removed with the previews.
    fs::path folder = temp_ / "vessa-temp-folder";
    // The folder is empty on purpose: std::filesystem::remove would delete an empty folder just
    // like a file, so the clean-up has to tell the two apart.
    fs::create_directory(folder);
    {
        CreatedPreviews made;
        made.add(folder.string());
    }
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(PreviewStorage, ContentMeansARegularFileWithBytes) {
    fs::path file = temp_ / "a.png", link = temp_ / "link.png", dir = temp_ / "d";
    { std::ofstream(file) << "x"; }
    fs::create_symlink(file, link);
    fs::create_directory(dir);
    EXPECT_TRUE(has_content(file.string()));
    EXPECT_TRUE(has_content(link.string()));  // links followed
    // A folder can report a size above zero, so the size alone would not settle this.
    EXPECT_FALSE(has_content(dir.string()));
    EXPECT_FALSE(has_content((temp_ / "none").string()));
}
