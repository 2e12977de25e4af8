// The install steps against real files: the free-space rule, the archive
// table (good, hostile and broken archives made here), the swap with its
// commit and roll back, the unpack step and the check step.
#include "tool_install/install_steps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "archive_fixture.h"

namespace fs = std::filesystem;
using namespace archive_fixture;

namespace {

// Sizes here are counted in units of 1048576 bytes, the same unit the error sentences print, so 3
// * 100 * MB reads as "300 MB" with nothing left over.
constexpr uint64_t MB = 1048576;

// Folds success and failure into one string, so a table row can state either outcome and a
// mismatch prints the real error.
std::string text(const shell::Status& s) { return s ? "(passed)" : s.error(); }
template <class T>
std::string text(const shell::Result<T>& r) {
    return r ? "(passed)" : r.error();
}

// The fixed seed gives the same bytes on every run. Random bytes hardly compress, so an archive of
// them stays about as large as its content: the rule of 20 times the archive's size stays out of
// the way, and a file cut in half really ends inside the data.
std::string random_bytes(size_t n) {
    std::mt19937 gen(7);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

// A tool folder with an installed ffmpeg tree, a download folder and the
// staging folder the installer would use.
struct ToolFolder {
    // Declared first because the paths below are initialised from it in declaration order.
    engine_support::TempDir root;
    fs::path tools = root.path / ".morvane";
    fs::path target = tools / "ffmpeg";
    // Staging sits beside the installed tree under the same parent, so moving a tree from one to
    // the other is a rename within one folder.
    fs::path staging = tools / ".staging-ffmpeg-1";
    fs::path archive = root.path / "dl" / "ffmpeg.tar.gz";
    ToolFolder() {
        put(target / "bin" / "ffmpeg", "#!/bin/sh\necho 'ffmpeg version old'\n", fs::perms(0755));
        // A neighbour of the tool's own tree, there so that a stray write or delete next to ffmpeg
        // shows up in the snapshots.
        put(tools / "receipts" / "ffmpeg.json", "{}");
        fs::create_directories(archive.parent_path());
    }
    // Everything under the root except the staging folder. That includes the archive and the
    // installed tree, so the first snapshot has to be taken after write_archive or the comparison
    // would fail on the test's own writes.
    std::map<std::string, std::string> outside() const { return snapshot(root.path, staging); }
    tool_install::UnpackStep step(const std::string& format) const {
        tool_install::UnpackStep s;
        s.archive = archive.string();
        s.format = format;
        s.tool = "ffmpeg";
        s.tool_dir = tools.string();
        s.staging = staging.string();
        // Relative to tool_dir, not to the tool's folder: joined they give
        // .morvane/ffmpeg/bin/ffmpeg, the path the program has after the swap.
        s.bin = "ffmpeg/bin/ffmpeg";
        return s;
    }
};

}  // namespace

// The need is three times the asset's size, and free space equal to the need is enough. In the
// Pandoc case MB / 3 * 2 is 699050, three times that is 2097150, two bytes short of 2 MB, so the
// sentence says 1.
TEST(FreeSpace, ThreeTimesTheAssetIsRequired) {
    const uint64_t size = 100 * MB;
    struct Row {
        const char* name;
        std::optional<uint64_t> free;
        std::string expected;
    } rows[] = {
        {"exactly 3 x passes", 3 * size, "(passed)"},
        {"more passes", 3 * size + 1, "(passed)"},
        {"one byte less fails", 3 * size - 1, "Not enough free disk space for FFmpeg (needs about 300 MB)"},
        {"nothing free", 0, "Not enough free disk space for FFmpeg (needs about 300 MB)"},
        {"unmeasured goes on", std::nullopt, "(passed)"},
    };
    for (const auto& row : rows) EXPECT_EQ(text(tool_install::check_free_space("FFmpeg", size, row.free)), row.expected) << row.name;
    // The MB figure is rounded down; the product saturates instead of wrapping.
    EXPECT_EQ(text(tool_install::check_free_space("Pandoc", MB / 3 * 2, 0)),
              "Not enough free disk space for Pandoc (needs about 1 MB)");
    // Three times UINT64_MAX / 2 does not fit in 64 bits, so the need becomes 2^64 - 1, which is
    // 17592186044415 whole MB. A wrapped product would come out smaller than the real need. Free
    // space one byte below the saturated need still fails, and the next case, equal to it, passes.
    EXPECT_EQ(text(tool_install::check_free_space("TeX", UINT64_MAX / 2, UINT64_MAX - 1)),
              "Not enough free disk space for TeX (needs about 17592186044415 MB)");
    EXPECT_EQ(text(tool_install::check_free_space("TeX", UINT64_MAX / 2, UINT64_MAX)), "(passed)");

    engine_support::TempDir dir;
    auto measured = tool_install::free_space(dir.path.string());
    ASSERT_TRUE(measured);
    EXPECT_GT(*measured, 0u);
    // An unmeasurable folder answers nullopt, not 0. Zero would mean a full disk and refuse the
    // install, while nullopt lets even a size of UINT64_MAX through.
    EXPECT_EQ(tool_install::free_space((dir.path / "missing").string()), std::nullopt);
    EXPECT_EQ(text(tool_install::check_free_space_at((dir.path / "missing").string(), "FFmpeg", UINT64_MAX)), "(passed)");
    // The size asked for is the whole free space, so the need is three times what is there, and
    // small changes on the disk between the two calls don't matter. The expected figure multiplies
    // quotient and remainder apart to avoid overflow: 5 MB and 700000 bytes give 15 + 2100000 /
    // 1048576 = 17.
    EXPECT_EQ(text(tool_install::check_free_space_at(dir.path.string(), "FFmpeg", *measured)),
              "Not enough free disk space for FFmpeg (needs about " + std::to_string(*measured / MB * 3 + (*measured % MB) * 3 / MB) + " MB)");
}

TEST(ExtractToolArchive, AGoodArchiveUnpacksWithItsModesTimesAndLinks) {
    ToolFolder t;
    // A symbolic link's target counts from the link's own folder, a hard link's from the top of
    // the archive. So ../bin/./ffmpeg seen from ffmpeg/bin is still inside the tool's folder and
    // must be accepted although it contains a dot-dot.
    write_archive(t.archive, {dir_at("ffmpeg/"), dir_at("ffmpeg/bin/"), file_at("ffmpeg/bin/ffmpeg", "#!/bin/sh\necho new\n", 0755),
                              file_at("ffmpeg/README", "read me", 0640), link_at("ffmpeg/ff", "bin/ffmpeg"),
                              link_at("ffmpeg/bin/self", "../bin/./ffmpeg"), hard_link_at("ffmpeg/copy", "ffmpeg/README"),
                              file_at("ffmpeg/suid", "x", 06755), dir_at("ffmpeg/locked/", 0), file_at("ffmpeg/sticky", "", 01777)});
    // The fixture only names the staging folder and doesn't make it, so this call has to create
    // it.
    auto staged = tool_install::extract_tool_archive(t.archive.string(), "ffmpeg", t.staging.string());
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged.value(), (t.staging / "ffmpeg").string());
    const fs::path tree = staged.value();
    EXPECT_EQ(read(tree / "bin/ffmpeg"), "#!/bin/sh\necho new\n");
    struct stat st{};
    ASSERT_EQ(stat((tree / "bin/ffmpeg").c_str(), &st), 0);
    // The mask 07777 drops the file type and keeps the permission, set-uid, set-gid and sticky
    // bits, so a special bit that survived would show in the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // A file just written would carry the current time, so this fixed value shows that the entry's
    // own time was put back.
    EXPECT_EQ(st.st_mtime, 1700000000);
    ASSERT_EQ(stat((tree / "README").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_nlink, 2u) << "the hard link is one file with README";
    // The link's text is kept as the archive had it; the read after it shows that it also resolves
    // inside the staged tree.
    EXPECT_EQ(fs::read_symlink(tree / "ff"), "bin/ffmpeg");
    EXPECT_EQ(read(tree / "ff"), "#!/bin/sh\necho new\n");
    ASSERT_EQ(stat((tree / "suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "set-uid and set-gid are dropped";
    ASSERT_EQ(stat((tree / "sticky").c_str(), &st), 0);
    // This row also shows that the umask doesn't cut the modes: under 022 a plainly created file
    // would end as 0755, not 0777.
    EXPECT_EQ(st.st_mode & 07777, 0777u) << "the sticky bit is dropped";
    ASSERT_EQ(stat((tree / "locked").c_str(), &st), 0);
    // The entry asked for mode 0. Without the owner's bits an ordinary user could not list the
    // folder or delete what is in it, and the later removal of the tree would fail.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "a folder stays the owner's to empty";
    // The installed tree is untouched until the swap.
    EXPECT_EQ(read(t.target / "bin/ffmpeg"), "#!/bin/sh\necho 'ffmpeg version old'\n");
}

TEST(ExtractToolArchive, HostileAndBrokenArchivesFailAndStayInStaging) {
    // One such file fits into the 100 KB of free space used below, two of them, 128 KB, do not.
    const std::string big = random_bytes(64 * 1024);
    struct Row {
        const char* name;
        // Entry order matters in the link rows. With b pointing at ".", b/.. is the parent of
        // ffmpeg although the text looks harmless. In the later-entry row d/.. is ffmpeg itself
        // while d is a folder, and leaves it once d becomes a link to "."; the refusal names a, so
        // its verdict depends on what follows it.
        std::vector<Entry> entries;
        // The archive's path differs for each row's temporary folder, so the table can't hold it
        // and the loop puts it in.
        std::string expected;  // "{archive}" stands for the archive's path
        // The default suits the rows about entries. The two rows that change it hold ordinary
        // entries, so the container format alone causes their failure.
        Kind kind = Kind::TarGz;
        // Given in a single row, which tests the space rule without filling a disk.
        std::optional<uint64_t> free_bytes = std::nullopt;
    } rows[] = {
        {"other top folder", {dir_at("ffmpeg/"), file_at("pandoc/x", "x")}, "Unexpected entry pandoc/x in the ffmpeg archive"},
        {"dot-dot component", {dir_at("ffmpeg/"), file_at("ffmpeg/../x", "x")}, "Unexpected entry ffmpeg/../x in the ffmpeg archive"},
        {"leading dot-dot", {file_at("../x", "x")}, "Unexpected entry ../x in the ffmpeg archive"},
        {"absolute", {file_at("/abs", "x")}, "Unexpected entry /abs in the ffmpeg archive"},
        {"absolute under the tool name", {file_at("/ffmpeg/x", "x")}, "Unexpected entry /ffmpeg/x in the ffmpeg archive"},
        {"leading current folder", {file_at("./ffmpeg/x", "x")}, "Unexpected entry ./ffmpeg/x in the ffmpeg archive"},
        {"a file through a link", {dir_at("ffmpeg/"), link_at("ffmpeg/l", "."), file_at("ffmpeg/l/x", "x")},
         "Refused to unpack ffmpeg/l/x"},
        {"an absolute link", {dir_at("ffmpeg/"), link_at("ffmpeg/passwd", "/etc/passwd")}, "Refused to unpack ffmpeg/passwd"},
        {"a link out of the tool folder", {dir_at("ffmpeg/"), dir_at("ffmpeg/bin/"), link_at("ffmpeg/bin/up", "../../pandoc")},
         "Refused to unpack ffmpeg/bin/up"},
        {"the tool folder as a link", {link_at("ffmpeg", "pandoc")}, "Refused to unpack ffmpeg"},
        {"a chain of links out", {dir_at("ffmpeg/"), link_at("ffmpeg/b", "."), link_at("ffmpeg/a", "b/..")},
         "Refused to unpack ffmpeg/a"},
        {"a link made to leave by a later entry",
         {dir_at("ffmpeg/"), dir_at("ffmpeg/d/"), link_at("ffmpeg/a", "d/.."), link_at("ffmpeg/d", ".")},
         "Refused to unpack ffmpeg/a"},
        {"a hard link outside", {dir_at("ffmpeg/"), hard_link_at("ffmpeg/h", "../secret")}, "Refused to unpack ffmpeg/h"},
        {"a hard link to another folder", {dir_at("ffmpeg/"), hard_link_at("ffmpeg/h", "receipts/ffmpeg.json")},
         "Refused to unpack ffmpeg/h"},
        {"a hard link through a link",
         {dir_at("ffmpeg/"), link_at("ffmpeg/b", "."), hard_link_at("ffmpeg/h", "ffmpeg/b/x")}, "Refused to unpack ffmpeg/h"},
        {"a hard link to a link", {dir_at("ffmpeg/"), dir_at("ffmpeg/x/"), dir_at("ffmpeg/x/y/"), link_at("ffmpeg/x/y/l", "../../r"),
                                   hard_link_at("ffmpeg/h", "ffmpeg/x/y/l")},
         "Refused to unpack ffmpeg/h"},
        {"a FIFO", {dir_at("ffmpeg/"), special_at("ffmpeg/fifo", AE_IFIFO)}, "Refused to unpack ffmpeg/fifo"},
        {"a device", {dir_at("ffmpeg/"), special_at("ffmpeg/null", AE_IFCHR)}, "Refused to unpack ffmpeg/null"},
        {"top-level file named after the tool", {file_at("ffmpeg", "not a folder")}, "The ffmpeg archive was empty"},
        {"no entries", {}, "The ffmpeg archive was empty"},
        {"not gzip", {dir_at("ffmpeg/"), file_at("ffmpeg/x", "x")}, "Couldn't read {archive}: Unrecognized archive format",
         Kind::Tar},
        {"a zip", {dir_at("ffmpeg/"), file_at("ffmpeg/x", "x")}, "Couldn't read {archive}: Unrecognized archive format", Kind::Zip},
        {"size bomb", {dir_at("ffmpeg/"), zeros_at("ffmpeg/zeros", 30 * MB)},
         "The ffmpeg archive unpacks to more than 20 times its size"},
        {"more than the free space", {dir_at("ffmpeg/"), file_at("ffmpeg/a", big), file_at("ffmpeg/b", big)},
         "Not enough free disk space to unpack the ffmpeg archive", Kind::TarGz, 100 * 1024},
    };
    // Two rows need their numbers. Zeros shrink about a thousandfold, so 30 MB of them pass 20
    // times the archive's size very early. The link ffmpeg/x/y/l to ../../r stays inside as
    // ffmpeg/r, but the same text hard-linked as ffmpeg/h counts from ffmpeg and points out of it.
    for (const auto& row : rows) {
        ToolFolder t;
        // This is where ../secret leads from the staging folder, so the hard link row aims at a
        // file that exists and would be linked if it were allowed.
        put(t.tools / "secret", "keep");
        write_archive(t.archive, row.entries, row.kind);
        // A fatal assertion inside a helper leaves just that helper, so the test has to stop
        // itself before it unpacks a half-made archive.
        if (HasFatalFailure()) return;
        const auto before = t.outside();
        auto staged = tool_install::extract_tool_archive(
            tool_install::UnpackOptions{t.archive.string(), "ffmpeg", t.staging.string(), row.free_bytes});
        std::string expected = row.expected;
        // Nine is the length of "{archive}".
        if (auto at = expected.find("{archive}"); at != std::string::npos) expected.replace(at, 9, t.archive.string());
        EXPECT_EQ(text(staged), expected) << row.name;
        EXPECT_EQ(t.outside(), before) << row.name << ": something outside the staging folder changed";
    }
    // The same free space with one file fits: the limit is the sum, not the largest file.
    ToolFolder t;
    write_archive(t.archive, {dir_at("ffmpeg/"), file_at("ffmpeg/a", big)});
    EXPECT_EQ(text(tool_install::extract_tool_archive(
                  tool_install::UnpackOptions{t.archive.string(), "ffmpeg", t.staging.string(), 100 * 1024})),
              "(passed)");
}

TEST(ExtractToolArchive, FilesThatCannotBeOpenedAnswerTheSystemText) {
    ToolFolder t;
    EXPECT_EQ(text(tool_install::extract_tool_archive((t.root.path / "missing.tar.gz").string(), "ffmpeg",
                                                      t.staging.string())),
              "No such file or directory");
    // A good archive, so that the failure comes from the staging path, which runs through a
    // regular file.
    write_archive(t.archive, {dir_at("ffmpeg/")});
    put(t.root.path / "file", "x");
    EXPECT_EQ(text(tool_install::extract_tool_archive(t.archive.string(), "ffmpeg", (t.root.path / "file/staging").string())),
              "Not a directory");
    // Cut short: the reader's own text, alone, once the entries have started.
    std::vector<Entry> entries{dir_at("ffmpeg/"), file_at("ffmpeg/a", random_bytes(200 * 1024))};
    write_archive(t.archive, entries);
    std::string whole = read(t.archive);
    // Half of about 200 KB that don't compress ends inside the data of ffmpeg/a, after its header
    // was read, so reading fails midway and not at format detection.
    put(t.archive, whole.substr(0, whole.size() / 2));
    auto cut = tool_install::extract_tool_archive(t.archive.string(), "ffmpeg", t.staging.string());
    ASSERT_FALSE(cut);
    // The wording is the archive library's own, so the test pins just two things: it isn't wrapped
    // in the "Couldn't read" sentence, and it isn't empty.
    EXPECT_EQ(cut.error().find("Couldn't"), std::string::npos) << cut.error();
    EXPECT_FALSE(cut.error().empty());
}

TEST(SwapIntoPlace, CommitRollBackAndFirstInstall) {
    // Commit: the new tree in place, the parked one gone.
    {
        ToolFolder t;
        put(t.staging / "ffmpeg/bin/ffmpeg", "new");
        // swap is declared after t and so destroyed before it, which means its clean-up still
        // finds the folders.
        auto swap = tool_install::swap_into_place((t.staging / "ffmpeg").string(), t.target.string());
        ASSERT_TRUE(swap) << swap.error();
        ASSERT_TRUE(swap.value().previous());
        const fs::path parked = *swap.value().previous();
        // Parked beside the target, so both parking and restoring are renames within one folder.
        EXPECT_EQ(parked.parent_path(), t.tools);
        // rfind with position 0 is a starts-with test. The leading dot and the suffix keep the
        // parked tree apart from an installed tool's folder.
        EXPECT_EQ(parked.filename().string().rfind(".ffmpeg-previous-", 0), 0u) << parked;
        EXPECT_EQ(parked.filename().string().size(), std::string(".ffmpeg-previous-").size() + 36);
        EXPECT_EQ(read(parked / "bin/ffmpeg"), "#!/bin/sh\necho 'ffmpeg version old'\n") << "parked until the check passes";
        EXPECT_EQ(read(t.target / "bin/ffmpeg"), "new");
        swap.value().commit();
        EXPECT_FALSE(fs::exists(parked));
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(t.tools)) names.insert(e.path().filename());
        // The emptied staging folder is still there: the swap moves the tree out of it, and
        // removing the folder is left to the unpack step.
        EXPECT_EQ(names, (std::set<std::string>{"ffmpeg", "receipts", ".staging-ffmpeg-1"}));
    }
    // Roll back: the old tree back under its name, the new one gone; the
    // same when the caller simply drops it.
    for (bool drop : {false, true}) {
        ToolFolder t;
        put(t.staging / "ffmpeg/bin/ffmpeg", "new");
        const auto before = snapshot(t.target);
        {
            // The inner block ends the swap's life before the snapshot, so in the drop case the
            // destructor has done the rolling back by then. In the other case it runs after an
            // explicit roll_back and must not undo that.
            auto swap = tool_install::swap_into_place((t.staging / "ffmpeg").string(), t.target.string());
            ASSERT_TRUE(swap) << swap.error();
            if (!drop) {
                EXPECT_EQ(text(swap.value().roll_back()), "(passed)");
            }
        }
        EXPECT_EQ(snapshot(t.target), before) << drop;
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(t.tools)) names.insert(e.path().filename());
        EXPECT_EQ(names, (std::set<std::string>{"ffmpeg", "receipts", ".staging-ffmpeg-1"})) << drop;
    }
    // First install: one rename; a roll back keeps the new tree (nothing to return to).
    {
        ToolFolder t;
        fs::remove_all(t.target);
        put(t.staging / "ffmpeg/bin/ffmpeg", "new");
        auto swap = tool_install::swap_into_place((t.staging / "ffmpeg").string(), t.target.string());
        ASSERT_TRUE(swap) << swap.error();
        EXPECT_FALSE(swap.value().previous());
        // With no previous tree the roll back succeeds and changes nothing; removing the new tree
        // would leave the user with no tool at all.
        EXPECT_EQ(text(swap.value().roll_back()), "(passed)");
        EXPECT_EQ(read(t.target / "bin/ffmpeg"), "new");
    }
    // The new tree cannot be moved in: the old one is back at once.
    {
        ToolFolder t;
        const auto before = snapshot(t.tools);
        // Parking the old tree works and moving the missing one in fails, so the function has to
        // undo its own first rename. The snapshot of the whole tools folder would also show a
        // parked copy left behind.
        auto swap = tool_install::swap_into_place((t.staging / "missing").string(), t.target.string());
        EXPECT_EQ(text(swap), "Couldn't install into " + t.target.string() + ": No such file or directory");
        EXPECT_EQ(snapshot(t.tools), before);
    }
}

TEST(UnpackStep, FormatsAndTheWholeStepWithItsCheck) {
    for (const auto& [format, sentence] : std::vector<std::pair<std::string, std::string>>{
             {"dmg", "Disk images can only be installed on macOS"},
             {"windows-inno", "Windows vendor installers can only run on Windows"},
             {"windows-msi-admin", "Windows vendor installers can only run on Windows"}}) {
        ToolFolder t;
        // The archive itself is well formed, so the format name alone causes the refusal.
        write_archive(t.archive, {dir_at("ffmpeg/"), file_at("ffmpeg/x", "x")});
        const auto before = t.outside();
        auto step = tool_install::unpack_step(t.step(format));
        EXPECT_EQ(text(step), sentence);
        EXPECT_EQ(t.outside(), before) << format;
    }

    // Any other format is a gzip tar; the staging folder is gone afterwards.
    // A new program that answers is committed.
    {
        ToolFolder t;
        write_archive(t.archive, {dir_at("ffmpeg/"), dir_at("ffmpeg/bin/"),
                                  file_at("ffmpeg/bin/ffmpeg", "#!/bin/sh\necho 'ffmpeg version new'\n", 0755)});
        auto step = tool_install::unpack_step(t.step("tar.gz"));
        ASSERT_TRUE(step) << step.error();
        EXPECT_EQ(step.value().program, (t.target / "bin/ffmpeg").string());
        EXPECT_FALSE(fs::exists(t.staging));
        // The order is unpack, check, then commit. Until the commit the old tree is still parked,
        // so a program that fails its check can be replaced by it.
        auto check = tool_install::check_step("ffmpeg", "FFmpeg", step.value().program);
        ASSERT_TRUE(check) << check.error();
        EXPECT_EQ(check.value(), "ffmpeg version new");
        step.value().swap.commit();
        EXPECT_EQ(read(t.target / "bin/ffmpeg"), "#!/bin/sh\necho 'ffmpeg version new'\n");
    }

    // A reinstall whose new program does not start: the old tree is back.
    {
        ToolFolder t;
        write_archive(t.archive, {dir_at("ffmpeg/"), dir_at("ffmpeg/bin/"),
                                  file_at("ffmpeg/bin/ffmpeg", "#!/bin/sh\necho broken >&2\nexit 3\n", 0755)});
        const auto before = snapshot(t.target);
        // An empty format is unpacked as a gzip tar too.
        auto step = tool_install::unpack_step(t.step(""));
        ASSERT_TRUE(step) << step.error();
        auto check = tool_install::check_step("ffmpeg", "FFmpeg", step.value().program);
        // The sentence joins the exit status with what the program wrote to its error output, here
        // 3 and "broken".
        EXPECT_EQ(text(check), "FFmpeg was installed but couldn't be started: exited with Some(3): broken");
        EXPECT_EQ(text(step.value().swap.roll_back()), "(passed)");
        EXPECT_EQ(snapshot(t.target), before);
    }

    // A failing unpack leaves the installed tree and no staging folder.
    {
        ToolFolder t;
        // Two good entries come before the bad one, so the failure arrives when staging already
        // holds files that must be cleared away.
        write_archive(t.archive, {dir_at("ffmpeg/"), file_at("ffmpeg/ok", "x"), file_at("../escape", "x")});
        const auto before = snapshot(t.tools);
        auto step = tool_install::unpack_step(t.step("tar.gz"));
        EXPECT_EQ(text(step), "Unexpected entry ../escape in the ffmpeg archive");
        EXPECT_EQ(snapshot(t.tools), before);
        EXPECT_FALSE(fs::exists(t.staging));
    }

    // Any first line counts; a program that cannot start says why.
    ToolFolder t;
    put(t.root.path / "other", "#!/bin/sh\necho 'not the tool at all'\n", fs::perms(0755));
    // The check asks for a program that starts and prints a line, and doesn't compare that line
    // with the tool's name.
    EXPECT_EQ(tool_install::check_step("pandoc", "Pandoc", (t.root.path / "other").string()).value(), "not the tool at all");
    EXPECT_EQ(text(tool_install::check_step("pandoc", "Pandoc", (t.root.path / "missing").string())),
              "Pandoc was installed but couldn't be started: No such file or directory");
}
