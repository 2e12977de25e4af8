// Saved and earlier tool locations: the path rules, the stamp cache in front
// of the version query, repairing a moved location, clearing or keeping the
// saved key, and taking over an earlier version's choice.
#include "tool_install/locations.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>

#include "tool_install/probe.h"
#include "tool_world.h"

namespace {

using namespace std::chrono_literals;
using tool_install::DetectedTool;
using tool_world::World;
namespace fs = std::filesystem;

// Puts all three fields into one string, so a single comparison covers them and a failure prints
// both sides in full.
std::string describe(const std::optional<DetectedTool>& t) {
    return t ? "{" + t->path + ", " + t->version + ", " + t->source + "}" : "nothing";
}

// Sets the file's modification time to `seconds` after the epoch.
void set_mtime(const fs::path& path, time_t seconds) {
    // The first entry is the access time and the second the modification time. Nanoseconds are
    // zero, so setting the same second twice gives exactly the same stamp.
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The form in which the store keeps a chosen location; a cleared choice has false in place of the
// string.
shell::Json wrapped(const std::string& location) { return shell::Json{{"value", location}}; }

}  // namespace

// A path rule on text alone, so none of these files need to exist.
// PREFIX/Cellar/FORMULA/VERSION/REST becomes PREFIX/opt/FORMULA/REST: in the pandoc row the folder
// 3.1_1 is dropped and Cellar turns into opt. The formula and the rest must not be empty, while
// the version folder may be.
TEST(ToolLocations, MovedLocation) {
    struct Row {
        const char* location;
        std::optional<std::string> moved;
    } rows[] = {
        {"/opt/homebrew/Cellar/ffmpeg/7.0/bin/ffmpeg", "/opt/homebrew/opt/ffmpeg/bin/ffmpeg"},
        {"/usr/local/Cellar/pandoc/3.1_1/pandoc", "/usr/local/opt/pandoc/pandoc"},
        {"/Cellar/ffmpeg//bin/ffmpeg", "/opt/ffmpeg/bin/ffmpeg"},  // an empty version folder
        {"/a/Cellar/x/1/Cellar/y/2/z", "/a/opt/x/Cellar/y/2/z"},    // the first Cellar counts
        {"/usr/bin/ffmpeg", std::nullopt},
        {"/usr/local/cellar/ffmpeg/7.0/bin/ffmpeg", std::nullopt},
        {"/usr/local/Cellar/ffmpeg/", std::nullopt},       // ends right after the formula
        {"/usr/local/Cellar/ffmpeg", std::nullopt},        // no slash after the formula
        {"/usr/local/Cellar//7.0/bin/ffmpeg", std::nullopt},  // empty formula
        {"/usr/local/Cellar/ffmpeg/7.0/", std::nullopt},   // nothing after the version folder
        {"/usr/local/Cellar/ffmpeg/7.0", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(tool_install::moved_location(row.location), row.moved) << row.location;
}

TEST(ToolLocations, ExecutableLocation) {
    World w;
    // The folders one, two and three each hold an entry called tool, but this is the only one that
    // is an executable file, so a search through all three has to pass over the others.
    auto runs = w.tool(w.root.path / "two/tool", "x");
    fs::create_directories(w.root.path / "one");
    std::ofstream(w.root.path / "one/tool") << "plain";  // not executable: skipped
    fs::create_directories(w.root.path / "three/tool");  // a folder: skipped
    fs::create_symlink(runs, w.root.path / "link");
    std::ofstream(w.root.path / "others-only") << "x";
    // The owner can read this file but not run it, and just the execute bit for others is set. It
    // is still accepted, so one execute bit of any kind is enough.
    fs::permissions(w.root.path / "others-only", fs::perms::owner_read | fs::perms::others_exec);
    const std::string base = w.root.path.string();
    // An absolute location ignores the search list: /missing is not looked up in two. A relative
    // one is joined to each absolute entry in turn, even when it contains a slash itself, and an
    // entry ending in a slash does not give a doubled one.
    struct Row {
        std::string location, search;
        std::optional<std::string> found;
    } rows[] = {
        {runs.string(), "", runs.string()},
        {base + "/link", "", base + "/link"},  // links followed, the link itself answered
        {base + "/others-only", "", base + "/others-only"},
        {base + "/one/tool", "", std::nullopt},
        {base + "/three/tool", "", std::nullopt},
        {base + "/missing", base + "/two", std::nullopt},
        {"tool", base + "/one:" + base + "/three:" + base + "/two", base + "/two/tool"},
        {"tool", base + "/two/", base + "/two/tool"},
        {"tool", "two:" + base + "/one", std::nullopt},  // relative entries skipped
        {"two/tool", base, base + "/two/tool"},
        {"tool", "", std::nullopt},
        {"", base + "/two", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tool_install::executable_location(row.location, row.search), row.found)
            << row.location << " in " << row.search;
}

TEST(ToolLocations, SelectedToolPath) {
    World w;
    auto program = w.tool(w.root.path / "prog", "x");
    fs::create_symlink(program, w.root.path / "link");
    // An empty folder with an application's name: the name alone does not make it a valid choice,
    // as the libreoffice row shows.
    fs::create_directories(w.root.path / "LibreOffice.app");
    // The answer column holds either the accepted path or the error text. The tool id is checked
    // before the path: "unknown" with the relative path "prog" is answered with "Unknown tool",
    // not with the demand for an absolute path.
    struct Row {
        std::string tool, path, answer;
    } rows[] = {
        {"ffmpeg", program.string(), program.string()},
        {"tex", (w.root.path / "link").string(), (w.root.path / "link").string()},
        {"sips", program.string(), "Unknown tool"},
        {"", program.string(), "Unknown tool"},
        {"pandoc", "prog", "Choose an absolute executable path"},
        {"pandoc", "", "Choose an absolute executable path"},
        {"unknown", "prog", "Unknown tool"},
        {"libreoffice", (w.root.path / "LibreOffice.app").string(), "Choose the tool's executable or LibreOffice application"},
        {"magick", (w.root.path / "none").string(), "Choose the tool's executable or LibreOffice application"},
    };
    for (const auto& row : rows) {
        auto r = tool_install::selected_tool_path(row.tool, row.path);
        // Folds success and failure into one string so that it can be compared with the answer
        // column.
        EXPECT_EQ(r ? r.value() : r.error(), row.answer) << row.tool << " " << row.path;
    }
}

TEST(ToolLocations, CustomToolPathReadsOnlyTheNativeRecord) {
    World w;
    // The record is a file of its own in the data folder, apart from the settings store that is
    // tested further down.
    const fs::path record = w.data / tool_install::kLocationRecord;
    struct Row {
        const char* record;  // the record file's text; nullptr: no record
        std::optional<std::string> path;
    } rows[] = {
        {R"({"ffmpeg": "/opt/ffmpeg"})", "/opt/ffmpeg"},
        {nullptr, std::nullopt},
        {R"({"ffmpeg": ""})", std::nullopt},
        {R"({"ffmpeg": false})", std::nullopt},
        {R"({"ffmpeg": 3})", std::nullopt},
        {R"({"ffmpeg": {"value": "/opt/ffmpeg"}})", std::nullopt},
        {R"(["ffmpeg", "/opt/ffmpeg"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& row : rows) {
        // Clears what the row before wrote; removing a file that is not there is no error, so the
        // first row passes too.
        fs::remove(record);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the record is read.
        if (row.record) std::ofstream(record) << row.record;
        EXPECT_EQ(tool_install::custom_tool_path("ffmpeg"), row.path) << (row.record ? row.record : "missing");
        // No row names magick, so a good entry for ffmpeg must not be answered for another tool.
        EXPECT_EQ(tool_install::custom_tool_path("magick"), std::nullopt);
    }
    // What the page can write, the store's key in every form it ever had, names nothing.
    fs::remove(record);
    for (shell::Json stored : {wrapped("/opt/ffmpeg"), shell::Json("/opt/ffmpeg")}) {
        // Writes the store's key alone and leaves the record absent, unlike choose below.
        w.save("ffmpeg_install_location", stored);
        EXPECT_EQ(tool_install::custom_tool_path("ffmpeg"), std::nullopt) << stored.dump();
    }
    // Recording shows the choice in the store's key, and a cleared one as false.
    w.choose("ffmpeg", "/opt/mine/ffmpeg");
    EXPECT_EQ(tool_install::custom_tool_path("ffmpeg"), "/opt/mine/ffmpeg");
    EXPECT_EQ(w.stored("ffmpeg_install_location"), wrapped("/opt/mine/ffmpeg"));
    // An empty choice clears the record, yet the store keeps its key with the value false, which
    // differs from a key that was never written.
    w.choose("ffmpeg", std::nullopt);
    EXPECT_EQ(tool_install::custom_tool_path("ffmpeg"), std::nullopt);
    EXPECT_EQ(w.stored("ffmpeg_install_location"), (shell::Json{{"value", false}}));
    // An id that is not one of the tools is turned down, even with an absolute path.
    EXPECT_FALSE(tool_install::keep_tool_location("bash", "/bin/bash"));
}

TEST(ToolLocations, AnUnchangedProgramIsQueriedOnce) {
    World w;
    auto program = w.tool(w.root.path / "mine/ffmpeg", "ffmpeg version 6.1 (mine)");
    // A fixed time makes the stamp depend on the test and not on how fast it runs.
    set_mtime(program, 1000000);
    std::atomic<int> queries{0};
    // Passes each call on to the real query, so the answers are genuine and the counter shows
    // which checks were served from the cache.
    tool_install::VersionQuery counting = [&](std::string_view tool, const std::string& location) {
        ++queries;
        return tool_install::run_tool_version(tool, location);
    };
    auto usable = [&] {
        auto r = tool_install::saved_location("ffmpeg", program.string(), counting);
        return r.program == program.string() && !r.error;
    };
    // The first check runs the program and the second finds the stamp unchanged, so two checks
    // cost one query.
    EXPECT_TRUE(usable());
    EXPECT_TRUE(usable());
    EXPECT_EQ(queries, 1);
    // The content stays the same; one second more in the modification time is enough to make the
    // entry stale.
    set_mtime(program, 1000001);  // touched
    EXPECT_TRUE(usable());
    EXPECT_EQ(queries, 2);
    EXPECT_TRUE(usable());
    EXPECT_EQ(queries, 2);
    // The same size and time under another tool id is another entry, and
    // there the program does not answer as the tool.
    auto other = tool_install::saved_location("pandoc", program.string(), counting);
    EXPECT_EQ(other.program, std::nullopt);
    // The program runs without an error here, but its line starts with "ffmpeg version", which
    // does not identify pandoc.
    EXPECT_EQ(other.error, "The program is not the requested tool");
    EXPECT_EQ(queries, 3);
    // A failure removes the entry: the next check asks again even unchanged.
    w.tool(program, "broken", 1);
    set_mtime(program, 1000002);
    auto failed = tool_install::saved_location("ffmpeg", program.string(), counting);
    EXPECT_EQ(failed.program, std::nullopt);
    // The exit status is quoted in this form, and nothing follows the colon in this case.
    EXPECT_EQ(failed.error, "exited with Some(1): ");
    EXPECT_EQ(queries, 4);
    // Nothing was touched since the failed check, so a fifth query can only mean that the failure
    // was not stored.
    EXPECT_EQ(tool_install::saved_location("ffmpeg", program.string(), counting).program, std::nullopt);
    EXPECT_EQ(queries, 5) << "a failure is never cached";
    w.tool(program, "ffmpeg version fixed");
    set_mtime(program, 1000002);
    EXPECT_TRUE(usable());
    EXPECT_EQ(queries, 6);
    // A bare name is stamped through PATH.
    auto on_path = w.tool(w.bin / "ffmpeg", "ffmpeg version 5.1");
    // The answer stays the bare name and is not expanded to the path found. Two checks raise the
    // count from 6 to 7, so the second one came from the cache.
    EXPECT_EQ(tool_install::saved_location("ffmpeg", "ffmpeg", counting).program, "ffmpeg");
    EXPECT_EQ(tool_install::saved_location("ffmpeg", "ffmpeg", counting).program, "ffmpeg");
    EXPECT_EQ(queries, 7);
    (void)on_path;
}

TEST(ToolLocations, AMovedLocationIsRepairedAndTheKeyRewritten) {
    World w;
    // Nothing is created at this place, so the check has to fall back on the opt form, where the
    // program is put below.
    const std::string saved = (w.root.path / "brew/Cellar/ffmpeg/7.0/bin/ffmpeg").string();
    const std::string repaired = (w.root.path / "brew/opt/ffmpeg/bin/ffmpeg").string();
    w.tool(repaired, "ffmpeg version 7.1 Copyright (c) 2000-2024");
    w.choose("ffmpeg", saved);
    auto check = tool_install::check_saved_location("ffmpeg", saved);
    // A repair gives both a usable program and a notice, so a caller must not take the notice
    // alone as failure.
    EXPECT_EQ(check.program, repaired);
    EXPECT_EQ(check.notice, "The saved FFmpeg location can no longer be used: " + saved + ": No such file or directory");
    EXPECT_EQ(w.stored("ffmpeg_install_location"), wrapped(repaired));
    EXPECT_EQ(w.events.of(tool_install::kToolsChangedEvent).size(), 1u);
    // Written to the file, not only to memory.
    shell::store::reset_for_tests();
    // The store's memory was just dropped, so this value has to come from the file.
    EXPECT_EQ(w.stored("ffmpeg_install_location"), wrapped(repaired));
    // The repaired location is then usable as it stands.
    auto later = tool_install::check_saved_location("ffmpeg", repaired);
    EXPECT_EQ(later.program, repaired);
    EXPECT_EQ(later.notice, std::nullopt);
    // Still the one event from the repair: a location that is usable as it stands changes nothing
    // and announces nothing.
    EXPECT_EQ(w.events.of(tool_install::kToolsChangedEvent).size(), 1u);
}

TEST(ToolLocations, ARepairMustSayItIsTheTool) {
    World w;
    const std::string saved = (w.root.path / "brew/Cellar/ffmpeg/7.0/bin/ffmpeg").string();
    // A program that runs without an error sits at the repaired place, but its first line does not
    // name ffmpeg.
    auto other = w.tool(w.root.path / "brew/opt/ffmpeg/bin/ffmpeg", "hello from a script");
    w.choose("ffmpeg", saved);
    auto check = tool_install::check_saved_location("ffmpeg", saved);
    EXPECT_EQ(check.program, "");
    // The notice speaks of the saved location and why it failed, not of the repair that was tried
    // and rejected.
    EXPECT_EQ(check.notice, "The saved FFmpeg location can no longer be used: " + saved + ": No such file or directory");
    EXPECT_EQ(w.stored("ffmpeg_install_location"), (shell::Json{{"value", false}}));
    // Not cached as good either: fixed, it is queried again and accepted.
    w.tool(other, "ffmpeg version 7.1");
    // The old location is passed in directly, so the cleared key plays no part: the repair is
    // tried afresh and answers with the opt path.
    EXPECT_EQ(tool_install::saved_location("ffmpeg", saved).program, other.string());
}

TEST(ToolLocations, AnUnusableLocationIsClearedAndTheEarlierOneNeverAdoptedAgain) {
    World w;
    auto earlier = w.tool(w.root.path / "old/pandoc", "pandoc 3.1.1");
    w.save_earlier({{"pandoc_install_location", wrapped(earlier.string())}});
    // Neither this file nor a Cellar folder in its path exists, so there is nothing to repair and
    // the choice has to be cleared.
    const std::string saved = (w.root.path / "gone/pandoc").string();
    w.choose("pandoc", saved);
    // While this version has a choice, the earlier one is not looked at.
    EXPECT_EQ(tool_install::detected_earlier_tool("pandoc"), std::nullopt);
    auto check = tool_install::check_saved_location("pandoc", saved);
    EXPECT_EQ(check.program, "");
    EXPECT_EQ(check.notice, "The saved Pandoc location can no longer be used: " + saved + ": No such file or directory");
    // The key stays with the value false and is not removed. That mark is what keeps the earlier
    // version's location from being taken over in the checks that follow.
    EXPECT_EQ(w.stored("pandoc_install_location"), (shell::Json{{"value", false}}));
    EXPECT_EQ(tool_install::detect_tool("pandoc"), std::nullopt);
    EXPECT_EQ(tool_install::adopt_earlier_location("pandoc"), std::nullopt);
    EXPECT_EQ(w.stored("pandoc_install_location"), (shell::Json{{"value", false}}));
    // The earlier program works and would have been accepted, but it was not even started to ask
    // for its version.
    EXPECT_EQ(w.starts(earlier), 0);
}

TEST(ToolLocations, OnlyTheStoresOwnLocationIsRewritten) {
    World w;
    auto kept = w.tool(w.root.path / "kept/magick", "Version: ImageMagick 7");
    w.choose("magick", kept.string());
    // A location that differs from the one in the store, as when a caller still holds an older
    // value.
    const std::string other = (w.root.path / "gone/magick").string();
    auto check = tool_install::check_saved_location("magick", other);
    EXPECT_EQ(check.program, "");
    EXPECT_EQ(check.notice, "The saved ImageMagick location can no longer be used: " + other + ": No such file or directory");
    // The failed check was about another path, so the good choice in the store must survive it.
    EXPECT_EQ(w.stored("magick_install_location"), wrapped(kept.string()));
    // Nothing saved at all: nothing is written either.
    (void)tool_install::check_saved_location("tex", other);
    // Checks that the key is still absent. Writing false here would count as a cleared choice and
    // block a later takeover.
    EXPECT_EQ(w.stored("tex_install_location"), std::nullopt);
}

TEST(ToolLocations, ATimeOutKeepsTheSavedKey) {
    World w;
    // Shortens the time limit to 300 ms so that the test need not wait for the usual one; the tool
    // id is ignored.
    tool_install::set_version_query_for_tests([](std::string_view, const std::string& program) {
        return tool_install::run_first_line_with_timeout({program, {"--version"}, {}}, 300ms);
    });
    // The script sleeps for five seconds, far beyond the 300 ms limit, so the query times out
    // before the program ends.
    auto slow = w.tool(w.root.path / "slow/pandoc", "pandoc 3.1", 0, "/bin/sleep 5");
    w.choose("pandoc", slow.string());
    auto check = tool_install::check_saved_location("pandoc", slow.string());
    EXPECT_EQ(check.program, "");
    EXPECT_EQ(check.notice, "The saved Pandoc location can no longer be used: " + slow.string() + ": timed out");
    // No program is offered this time, but the choice stays: a slow answer does not show that the
    // location is wrong, and a later check may succeed.
    EXPECT_EQ(w.stored("pandoc_install_location"), wrapped(slow.string()));
    // Any other failure of the same location clears it.
    w.tool(slow, "pandoc 3.1", 2);
    (void)tool_install::check_saved_location("pandoc", slow.string());
    // The rewritten script no longer sleeps and exits with status 2, so this is a real failure and
    // the key is cleared.
    EXPECT_EQ(w.stored("pandoc_install_location"), (shell::Json{{"value", false}}));
}

TEST(ToolLocations, AnEarlierVersionsLocationIsFoundAndAdopted) {
    World w;
    auto earlier = w.tool(w.root.path / "old/pandoc", "pandoc 3.1.1");
    w.save_earlier({{"pandoc_install_location", wrapped(earlier.string())}});
    // An earlier version's location is reported with the source "custom", the same word that this
    // version's own choice gets after adoption.
    EXPECT_EQ(describe(tool_install::detected_earlier_tool("pandoc")),
              describe(DetectedTool{earlier.string(), "pandoc 3.1.1", "custom"}));
    EXPECT_EQ(describe(tool_install::detect_tool("pandoc")),
              describe(DetectedTool{earlier.string(), "pandoc 3.1.1", "custom"}));
    EXPECT_EQ(w.stored("pandoc_install_location"), std::nullopt) << "detection only reads";
    // A pandoc on PATH comes before it.
    w.tool(w.bin / "pandoc", "pandoc 2.17");
    // The bare name shows that the program came from PATH, which is looked at before the earlier
    // version's location.
    EXPECT_EQ(tool_install::detect_tool("pandoc")->path, "pandoc");

    // Adoption does not follow the order of detection: the earlier location is taken although PATH
    // now has a pandoc too.
    EXPECT_EQ(tool_install::adopt_earlier_location("pandoc"), earlier.string());
    EXPECT_EQ(w.stored("pandoc_install_location"), wrapped(earlier.string()));
    EXPECT_EQ(w.events.of(tool_install::kToolsChangedEvent).size(), 1u);
    // Once adopted, the location is this version's choice and wins over PATH. The order is
    // therefore own choice, PATH, earlier version.
    EXPECT_EQ(tool_install::detect_tool("pandoc")->source, "custom");
    EXPECT_EQ(tool_install::detected_earlier_tool("pandoc"), std::nullopt) << "now this version's choice";
}

TEST(ToolLocations, WhatAnEarlierVersionSavedThatIsNotTaken) {
    // Each row changes a setup that starts with a working program, so the row's name is the reason
    // why nothing is taken over.
    struct Row {
        const char* name;
        std::function<void(World&, const fs::path& program)> arrange;
    } rows[] = {
        {"another tool's version line", [](World& w, const fs::path& p) {
             // Overwrites the working program at the same path, so the saved location is well
             // formed and just the version line is wrong.
             w.tool(p, "hello from a script");
             w.save_earlier({{"pandoc_install_location", wrapped(p.string())}});
         }},
        {"a bare string", [](World& w, const fs::path& p) { w.save_earlier({{"pandoc_install_location", p.string()}}); }},
        {"an empty location", [](World& w, const fs::path&) { w.save_earlier({{"pandoc_install_location", wrapped("")}}); }},
        {"not JSON", [](World& w, const fs::path&) {
             // Written by hand, folder included, because the broken text has to reach the file as
             // it is.
             fs::create_directories(w.earlier);
             std::ofstream(w.earlier / "settings.json") << "{";
         }},
        {"a cleared location", [](World& w, const fs::path& p) {
             w.save_earlier({{"pandoc_install_location", wrapped(p.string())}});
             w.choose("pandoc", std::nullopt);
         }},
        {"a location of this version", [](World& w, const fs::path& p) {
             w.save_earlier({{"pandoc_install_location", wrapped(p.string())}});
             // No program exists there. That this version has a choice at all is enough to rule
             // out the earlier one, whether or not it works.
             w.choose("pandoc", (w.root.path / "elsewhere/pandoc").string());
         }},
    };
    for (const auto& row : rows) {
        // A new world for each row, so that settings and events from one case do not reach the
        // next.
        World w;
        auto program = w.tool(w.root.path / "old/pandoc", "pandoc 3.1.1");
        row.arrange(w, program);
        // Read after arrange, because two of the rows write a choice themselves and that must
        // count as the starting state.
        auto before = w.stored("pandoc_install_location");
        EXPECT_EQ(tool_install::detected_earlier_tool("pandoc"), std::nullopt) << row.name;
        EXPECT_EQ(tool_install::adopt_earlier_location("pandoc"), std::nullopt) << row.name;
        EXPECT_EQ(w.stored("pandoc_install_location"), before) << row.name;
        EXPECT_TRUE(w.events.of(tool_install::kToolsChangedEvent).empty()) << row.name;
    }
}

TEST(ToolLocations, AnEarlierLocationThatMovedIsFoundAtItsStableForm) {
    World w;
    // This path is never created; the program exists only in the opt form below.
    const std::string saved = (w.root.path / "brew/Cellar/pandoc/3.1/bin/pandoc").string();
    auto stable = w.tool(w.root.path / "brew/opt/pandoc/bin/pandoc", "pandoc 3.2");
    w.save_earlier({{"pandoc_install_location", wrapped(saved)}});
    // Both the path and the version belong to the program found: 3.2 from the opt folder, not the
    // 3.1 in the saved path.
    EXPECT_EQ(describe(tool_install::detected_earlier_tool("pandoc")),
              describe(DetectedTool{stable.string(), "pandoc 3.2", "custom"}));
}
