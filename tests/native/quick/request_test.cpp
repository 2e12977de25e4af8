/*
 * Feeds argument lists to from_sources and compares the result with tables of expected jobs, then
 * checks the JSON form of jobs and actions and the list of arguments that are not UTF-8. A launch
 * that asks for nothing usable gives no value or an empty list, depending on the second argument;
 * a usable one gives one job holding an action and its files. The tests create real files in a
 * scratch folder, because a path found missing is dropped from the job.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixture.h"
#include "quick/request.h"

using namespace quick;
using quick_test::Scratch;

namespace {

// The single job a row should produce. The value is compared after trimming and lowering, so "PNG
// " must arrive as "png"; it is empty for crop, trim and open, which take no value.
struct Expected {
    ActionKind kind;
    std::string value;
    std::vector<std::string> files;
};

}  // namespace

TEST(LaunchRequest, ParsesFlagsValuesAndFiles) {
    Scratch s;
    const std::string f = s.file("f.jpg"), g = s.file("g.jpg");
    const std::string dir = s.path("folder");
    quick_test::fs::create_directories(dir);
    // One link leads to a real file and must be kept under its own name, not its target's. The
    // other points at a path that is never created, so it must be dropped like a missing file.
    const std::string link = s.path("link.jpg"), dangling = s.path("dangling.jpg");
    symlink(f.c_str(), link.c_str());
    symlink(s.path("gone").c_str(), dangling.c_str());

    // An absent want means the whole launch is refused, not that the job has no files. Where a row
    // has two prefixed flags, the first decides: "--mrv-bogus" before "--mrv-open" gives nothing.
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::optional<Expected> want;
    } rows[] = {
        {"program alone", {"prog"}, std::nullopt},
        {"no prefixed argument", {"prog", "--automation", "--", f}, std::nullopt},
        {"convert value trimmed and lowered", {"prog", "--mrv-convert", "PNG ", "--", f}, Expected{ActionKind::Convert, "png", {f}}},
        {"convert mixed case digits underscore", {"prog", "--mrv-convert", "Mp4_H264", "--", f}, Expected{ActionKind::Convert, "mp4_h264", {f}}},
        {"convert inner blank", {"prog", "--mrv-convert", "p ng", "--", f}, std::nullopt},
        {"convert hyphen", {"prog", "--mrv-convert", "web-p", "--", f}, std::nullopt},
        {"convert empty", {"prog", "--mrv-convert", "", "--", f}, std::nullopt},
        {"convert blanks only", {"prog", "--mrv-convert", "   ", "--", f}, std::nullopt},
        {"convert non-ASCII letter", {"prog", "--mrv-convert", "p\xC3\xA9g", "--", f}, std::nullopt},
        {"value may look like a flag", {"prog", "--mrv-convert", "--", "--", f}, std::nullopt},
        {"compress preset lowered", {"prog", "--mrv-compress", "Smallest", "--", f}, Expected{ActionKind::Compress, "smallest", {f}}},
        {"compress balanced", {"prog", "--mrv-compress", " balanced", "--", f}, Expected{ActionKind::Compress, "balanced", {f}}},
        {"compress unknown preset", {"prog", "--mrv-compress", "small", "--", f}, std::nullopt},
        {"compress best", {"prog", "--mrv-compress", "best", "--", f}, std::nullopt},
        // The adjusting editor is the native compression editor's, which this platform has not.
        {"compress adjust", {"prog", "--mrv-compress", "adjust", "--", f}, std::nullopt},
        {"flag last, value missing", {"prog", "--mrv-convert"}, std::nullopt},
        {"compress value missing", {"prog", "--mrv-compress"}, std::nullopt},
        {"no separator", {"prog", "--mrv-crop", f}, std::nullopt},
        {"separator last", {"prog", "--mrv-crop", "--"}, std::nullopt},
        {"crop", {"prog", "--mrv-crop", "--", f}, Expected{ActionKind::Crop, "", {f}}},
        {"trim ignores options before the separator", {"prog", "--mrv-trim", "--verbose", "--", f}, Expected{ActionKind::Trim, "", {f}}},
        {"open keeps order, drops repeats", {"prog", "--mrv-open", "--", f, g, f}, Expected{ActionKind::Open, "", {f, g}}},
        {"unknown prefixed flag decides", {"prog", "--mrv-bogus", "--mrv-open", "--", f}, std::nullopt},
        {"value joined with =", {"prog", "--mrv-convert=png", "--", f}, std::nullopt},
        {"bare prefix", {"prog", "--mrv-", "--", f}, std::nullopt},
        {"later flags are files", {"prog", "--mrv-open", "--", "--mrv-crop", f}, Expected{ActionKind::Open, "", {f}}},
        {"relative, folder, missing, dangling dropped; link kept as written",
         {"prog", "--mrv-open", "--", "f.jpg", dir, s.path("missing.jpg"), dangling, link},
         Expected{ActionKind::Open, "", {link}}},
        {"only unusable files", {"prog", "--mrv-convert", "png", "--", dir, "rel.jpg"}, std::nullopt},
        {"not UTF-8", {"prog", "--mrv-open", "--", "/tmp/\xff.jpg"}, std::nullopt},
        {"doubled slash is another text", {"prog", "--mrv-open", "--", f, s.root.string() + "//f.jpg"},
         Expected{ActionKind::Open, "", {f, s.root.string() + "//f.jpg"}}},
    };
    for (const auto& row : rows) {
        // With false, an unusable launch is reported as no value at all, which is what the rows
        // without a want rely on.
        auto got = from_sources(row.args, false);
        if (!row.want) {
            // A non-fatal check, so the remaining rows still run. The continue is needed because
            // neither optional may be dereferenced on this path.
            EXPECT_FALSE(got.has_value()) << row.name;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << row.name;
        // Fatal, because the lines below index element 0. Several files still make one job: f, g,
        // f gives one job with {f, g}.
        ASSERT_EQ(got->size(), 1u) << row.name;
        EXPECT_EQ((*got)[0].action.kind, row.want->kind) << row.name;
        EXPECT_EQ((*got)[0].action.value, row.want->value) << row.name;
        EXPECT_EQ((*got)[0].files, row.want->files) << row.name;
    }
}

// The same unusable arguments give two different answers: an engaged but empty vector with true,
// no value with false. Callers have to keep the two apart.
TEST(LaunchRequest, AlreadyStartedGivesAnEmptyListInsteadOfNothing) {
    auto none = from_sources({"prog", "--mrv-open", "--", "/nonexistent/x.jpg"}, true);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(from_sources({"prog", "--mrv-open", "--", "/nonexistent/x.jpg"}, false).has_value());
}

// A path that cannot be examined is not the same as one that is missing: the folder's mode hides
// the file, and the file must still reach the job.
TEST(LaunchRequest, FileBehindADeniedFolderIsKept) {
    Scratch s;
    // Root ignores mode bits, so the check only means something without privileges. The lambda
    // returns its outcome as a string, and the assertions are made on that string afterwards.
    auto answer = quick_test::unprivileged(s, [&] {
        const std::string f = s.file("locked/f.jpg");
        chmod(s.path("locked").c_str(), 0);
        auto got = from_sources({"prog", "--mrv-convert", "png", "--", f}, false);
        // Access is restored before the result is looked at, so the folder can be entered again
        // whatever from_sources answered.
        chmod(s.path("locked").c_str(), 0700);
        // A refusal or a wrong job count becomes a text that can't equal the expected path, so
        // either one fails the comparison below.
        return got && got->size() == 1 ? (*got)[0].files.at(0) : std::string("no request");
    });
    ASSERT_TRUE(answer) << "could not run without privileges";
    EXPECT_EQ(*answer, s.path("locked/f.jpg"));
}

TEST(LaunchRequest, JobJsonCarriesTheTaggedAction) {
    QuickJob job{"3f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0b", {ActionKind::Convert, "png"}, {"/a/\"q\".jpg"}};
    // Compared as parsed values, so the line break and spacing inside the raw string don't matter.
    // The quote in the file name checks that a path survives escaping.
    EXPECT_EQ(to_json(job), shell::Json::parse(R"({"id":"3f2b8c1e-9d4a-4b7e-8c21-5a6f7e8d9c0b",
        "action":{"action":"convert","format":"png"},"files":["/a/\"q\".jpg"]})"));
    // The action's value travels under a key chosen by its kind: "format" for convert, "preset"
    // for compress. Trim has no such key, even though its value member exists and is empty.
    EXPECT_EQ(to_json(QuickAction{ActionKind::Compress, "smallest"}).dump(), R"({"action":"compress","preset":"smallest"})");
    EXPECT_EQ(to_json(QuickAction{ActionKind::Trim, ""}).dump(), R"({"action":"trim"})");
}

TEST(LaunchRequest, NamesTheArgumentsThatAreNotUtf8) {
    Scratch s;
    const std::string good = s.file("good.wav");
    // Built as text and never created on disk, because the check looks at the bytes of an argument
    // and not at the file behind it.
    const std::string bad = s.root.string() + "/bad\xff.wav";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> want;
    } rows[] = {
        {"program path alone is never reported", {"/opt/m\xff/morvane"}, {}},
        {"all valid", {"prog", "--mrv-open", "--", good, "caf\xc3\xa9"}, {}},
        {"files in launch order, flags too", {"prog", "--mrv-convert", "p\xe9g", "--", bad, good, "/x/\xc0\xaf"},
         {"p\xe9g", bad, "/x/\xc0\xaf"}},
    };
    // Index 0 is skipped even when it holds \xff. "caf\xc3\xa9" is valid; "p\xe9g" is not, since
    // \xe9 needs two continuation bytes, and \xc0\xaf is an overlong form that UTF-8 forbids. The
    // bad ones come back byte for byte in argument order.
    for (const auto& row : rows) EXPECT_EQ(non_utf8_arguments(row.args), row.want) << row.name;

    // The good file of the same launch goes on.
    auto got = from_sources({"prog", "--mrv-open", "--", good, bad}, false);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].files, std::vector<std::string>{good});
}
