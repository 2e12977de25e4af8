// The runner with what the tool manager knows: the store's saved location
// and its notice, the retry after a failed start through an earlier
// version's location or a fresh detection, the managed LibreOffice and the
// managed TeX folder. Scripted tools in a private HOME, PATH and store.
#include <gtest/gtest.h>

#include <mutex>

#include "../tool_install/tool_world.h"
#include "temp_files/temp_files.h"
#include "tool_runner/runner.h"

namespace {

using tool_world::World;
namespace fs = std::filesystem;
using namespace tool_runner;

struct Log {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> lines;
    std::function<void(Audience, const std::string&, const shell::Json&)> sink() {
        return [this](Audience audience, const std::string& event, const shell::Json& payload) {
            std::lock_guard lock(mutex);
            if (audience == Audience::Everyone) lines.emplace_back(event, payload.get<std::string>());
        };
    }
};

ToolCall call(const std::string& tool, Log& log, std::string manual = "", std::vector<std::string> args = {}) {
    return ToolCall{tool, std::move(args), std::move(manual), std::nullopt, std::nullopt, "main", std::nullopt, log.sink()};
}

shell::Json wrapped(const std::string& location) { return shell::Json{{"value", location}}; }

}  // namespace

TEST(ToolRunnerLocations, AnUnusableSavedLocationGivesOneNoticeAndClearsTheKey) {
    World w;
    const std::string saved = (w.root.path / "gone/magick").string();
    w.choose("magick", saved);
    w.tool(w.bin / "magick", "ran magick from PATH");
    Log log;
    auto out = call_local_tool(call("magick", log, saved));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out.value(), "ran magick from PATH\n");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], std::make_pair(std::string("magick-log"),
                                           "The saved ImageMagick location can no longer be used: " + saved +
                                               ": No such file or directory. Using magick instead."));
    EXPECT_EQ(w.stored("magick_install_location"), (shell::Json{{"value", false}}));
    EXPECT_EQ(w.events.of("tools://changed").size(), 1u);
    // Cleared, the next run has no location to check and says nothing.
    Log again;
    ASSERT_TRUE(call_local_tool(call("magick", again, saved)));
    EXPECT_TRUE(again.lines.empty());
}

TEST(ToolRunnerLocations, TheStoresLocationRunsNeverThePageText) {
    World w;
    auto mine = w.tool(w.root.path / "mine/ffmpeg", "ffmpeg version saved");
    auto page = w.tool(w.root.path / "page/ffmpeg", "ffmpeg version from the page's path");
    w.tool(w.bin / "ffmpeg", "ran ffmpeg from PATH");
    Log log;
    // The page names a path, but nothing is saved: the usual program runs.
    auto out = call_local_tool(call("ffmpeg", log, page.string()));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out.value(), "ran ffmpeg from PATH\n");
    w.choose("ffmpeg", mine.string());
    out = call_local_tool(call("ffmpeg", log, page.string()));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out.value(), "ffmpeg version saved\n");
    // An empty manual path means the page says nothing is saved.
    out = call_local_tool(call("ffmpeg", log, ""));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out.value(), "ran ffmpeg from PATH\n");
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(w.starts(page), 0);
    // The compression editor's FFmpeg comes from the same store.
    EXPECT_EQ(ffmpeg_executable("anything"), mine.string());
    EXPECT_EQ(ffmpeg_executable(""), "ffmpeg");
    fs::remove(mine);
    EXPECT_EQ(ffmpeg_executable("anything"), "ffmpeg");
}

TEST(ToolRunnerLocations, ASavedProgramThatIsNotTheToolNeverRuns) {
    World w;
    // What a hostile page could write into the store: some other program.
    auto shell_like = w.tool(w.root.path / "elsewhere/sh", "GNU bash, version 5.2");
    w.tool(w.bin / "ffmpeg", "ffmpeg version 5.1");
    w.choose("ffmpeg", shell_like.string());
    Log log;
    auto out = call_local_tool(call("ffmpeg", log, "saved"));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out.value(), "ffmpeg version 5.1\n");
    EXPECT_EQ(w.starts(shell_like), 1) << "asked for its version only";
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, "The saved FFmpeg location can no longer be used: " + shell_like.string() +
                                       ": The program is not the requested tool. Using ffmpeg instead.");
    EXPECT_EQ(w.stored("ffmpeg_install_location"), (shell::Json{{"value", false}}));
}

TEST(ToolRunnerLocations, AMovedSavedLocationRunsItsRepairedForm) {
    World w;
    const std::string saved = (w.root.path / "brew/Cellar/ffmpeg/7.0/bin/ffmpeg").string();
    const std::string repaired = (w.root.path / "brew/opt/ffmpeg/bin/ffmpeg").string();
    w.tool(repaired, "ffmpeg version 7.1");
    w.choose("ffmpeg", saved);
    Log log;
    auto out = call_local_tool(call("ffmpeg", log, saved));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out.value(), "ffmpeg version 7.1\n");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, "The saved FFmpeg location can no longer be used: " + saved +
                                       ": No such file or directory. Using " + repaired + " instead.");
    EXPECT_EQ(w.stored("ffmpeg_install_location"), wrapped(repaired));
}

TEST(ToolRunnerLocations, AFailedStartAdoptsTheEarlierVersionsLocation) {
    World w;
    auto earlier = w.tool(w.root.path / "old/pandoc", "pandoc 3.1.1");
    w.save_earlier({{"pandoc_install_location", wrapped(earlier.string())}});
    Log log;
    auto out = call_local_tool(call("pandoc", log));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out.value(), "pandoc 3.1.1\n");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], std::make_pair(std::string("ffmpeg-log"), "Could not start pandoc: No such file or directory. Using " +
                                                                         earlier.string() + " instead."));
    EXPECT_EQ(w.stored("pandoc_install_location"), wrapped(earlier.string()));
}

TEST(ToolRunnerLocations, AFailedStartDetectsTheToolAgain) {
    World w;
    // The managed copy exists (so it is chosen) but cannot start.
    fs::create_directories(w.tools / "ffmpeg");
    std::ofstream(w.tools / "ffmpeg/ffmpeg") << "not a program";
    const std::string managed = (w.tools / "ffmpeg/ffmpeg").string();
    Log log;
    auto missing = call_local_tool(call("ffmpeg", log));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Error calling ffmpeg: Could not start " + managed + ": Permission denied");

    (void)tool_install::detected_tools(true);  // cached: no FFmpeg
    w.tool(w.bin / "ffmpeg", "ffmpeg version 5.1");
    w.events.clear();
    auto out = call_local_tool(call("ffmpeg", log));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out.value(), "ffmpeg version 5.1\n");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, "Could not start " + managed + ": Permission denied. Using ffmpeg instead.");
    EXPECT_EQ(w.events.of("tools://changed").size(), 1u) << "the detection changed";
}

TEST(ToolRunnerLocations, ManagedLibreOfficeWhenSofficeFails) {
    World w;
    w.tool(w.bin / "soffice", "broken", 1, "echo soffice failed >&2");
    auto managed = w.tool(w.tools / "libreoffice/program/soffice", "ran the managed LibreOffice");
    Log log;
    auto out = call_local_tool(call("libreoffice", log));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out.value(), "ran the managed LibreOffice\n");
    fs::remove(managed);
    // Then the Flatpak, its prefix before the page's arguments.
    w.tool(w.bin / "flatpak", "LibreOffice 24.2", 0,
           "[ \"$*\" = 'run --filesystem=host org.libreoffice.LibreOffice --headless --version' ] && { echo LibreOffice 24.2; exit 0; }; "
           "printf '%s;' \"$@\"; exit 0");
    out = call_local_tool(call("libreoffice", log));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out.value(), "run;--filesystem=host;org.libreoffice.LibreOffice;");
    // A Flatpak whose LibreOffice does not answer is not used: "soffice" runs.
    w.tool(w.bin / "flatpak", "no LibreOffice here", 1);
    out = call_local_tool(call("libreoffice", log));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "libreoffice exited with code 1: soffice failed\n");
    // A saved location drops the Flatpak and its prefix.
    auto mine = w.tool(w.root.path / "mine/soffice", "LibreOffice 7.5 mine");
    w.choose("libreoffice", mine.string());
    out = call_local_tool(call("libreoffice", log, mine.string()));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out.value(), "LibreOffice 7.5 mine\n");
}

TEST(ToolRunnerLocations, TheManagedTexFolderComesFirstOnPandocsPath) {
    World w;
    auto pandoc = w.tool(w.tools / "pandoc/pandoc", "", 0, "printf '%s' \"$PATH\"; exit 0");
    fs::create_directories(w.tools / "tex/bin/x86_64-linux");
    Log log;
    auto out = call_local_tool(call("pandoc", log));
    ASSERT_TRUE(out) << out.error();
    std::string expected = (w.tools / "tex/bin/x86_64-linux").string() + ":";
    for (int year = 2023; year >= 2000; --year)
        expected += "/usr/local/texlive/" + std::to_string(year) + "/bin/x86_64-linux:";
    expected += "/usr/share/texlive/texmf-dist/web2c:/usr/share/texmf/web2c:" + w.bin.string();
    EXPECT_EQ(out.value(), expected);
}

// soffice's version query runs once while the soffice on PATH stays the
// same file; a replaced file, or one that failed, is asked again.
TEST(ToolRunnerLocations, SofficesAnswerIsRememberedForTheSameFile) {
    World w;
    auto soffice = w.tool(w.bin / "soffice", "LibreOffice 7.4");
    Log log;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(call_local_tool(call("libreoffice", log))) << i;
    EXPECT_EQ(w.starts(soffice), 4) << "one version query and three runs";
    // Another file in its place: asked again.
    fs::remove(soffice);
    w.tool(w.bin / "soffice", "LibreOffice 7.5");
    ASSERT_TRUE(call_local_tool(call("libreoffice", log)));
    EXPECT_EQ(w.starts(soffice), 6);
    // A soffice that stops answering is not remembered as answering.
    fs::remove(soffice);
    w.tool(w.bin / "soffice", "broken", 1);
    auto managed = w.tool(w.tools / "libreoffice/program/soffice", "ran the managed LibreOffice");
    for (int i = 0; i < 2; ++i) {
        auto out = call_local_tool(call("libreoffice", log));
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out.value(), "ran the managed LibreOffice\n");
    }
    EXPECT_EQ(w.starts(soffice), 8) << "asked each time";
}

// The alpha pass reads a WebM's headers with FFmpeg first; a FFmpeg that
// cannot start must still read as missing (the install prompt's cue), and
// the program found after the failed start is the one whose headers count.
TEST(ToolRunnerLocations, AnFfmpegThatCannotStartIsMissingForAWebmToo) {
    World w;
    auto input = temp_files::write_temp_file("not really a webm", std::string("webm"));
    ASSERT_TRUE(input) << input.error();
    auto output = temp_files::write_temp_file("", std::string("png"));
    ASSERT_TRUE(output) << output.error();
    Log log;
    auto missing = call_local_tool(call("ffmpeg", log, "", {"-i", input.value(), "-y", output.value()}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Error calling ffmpeg: Could not start ffmpeg: ", 0), 0u) << missing.error();

    // Found after a failed start of the managed copy: its header read runs.
    fs::create_directories(w.tools / "ffmpeg");
    std::ofstream(w.tools / "ffmpeg/ffmpeg") << "not a program";
    (void)tool_install::detected_tools(true);
    auto found = w.tool(w.bin / "ffmpeg", "ffmpeg version 5.1", 0, "echo 'no headers here' >&2");
    auto read = call_local_tool(call("ffmpeg", log, "", {"-i", input.value(), "-y", output.value()}));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Could not inspect media input: no headers here\n");
    EXPECT_EQ(w.starts(found), 2) << "its version query and the header read, never the run";
    fs::remove(input.value());
    fs::remove(output.value());
}

TEST(ToolRunnerLocations, AProgramThatCouldNotStartIsSkippedWhileItsReplacementServes) {
    World w;
    auto convert = w.tool(w.bin / "convert", "Version: ImageMagick 6.9.11-60 Q16 x86_64");
    const std::string notice = "Could not start magick: No such file or directory. Using convert instead.";
    Log first;
    auto out = call_local_tool(call("magick", first));
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(first.lines.size(), 1u);
    EXPECT_EQ(first.lines[0].second, notice);
    const int detected = w.starts(convert);
    ASSERT_GE(detected, 2) << "a version query and the run";

    // The next run starts the replacement at once, and still says so.
    Log second;
    out = call_local_tool(call("magick", second));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out.value(), "Version: ImageMagick 6.9.11-60 Q16 x86_64\n");
    ASSERT_EQ(second.lines.size(), 1u);
    EXPECT_EQ(second.lines[0].second, notice);
    EXPECT_EQ(w.starts(convert), detected + 1) << "only the run, no detection";

    // Once the first program is there again, it runs.
    auto magick = w.tool(w.bin / "magick", "ran magick");
    Log third;
    out = call_local_tool(call("magick", third));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out.value(), "ran magick\n");
    EXPECT_TRUE(third.lines.empty());
    EXPECT_EQ(w.starts(magick), 1);
    EXPECT_EQ(w.starts(convert), detected + 1);
}

TEST(ToolRunnerLocations, EveryLineOfARunReachesThePagesTheUnfinishedLastOneToo) {
    // Lines split across reads, a blank one, and a last line without its
    // break: on the way to the pages (no sink) and through a sink alike.
    World w;
    w.tool(w.bin / "ffmpeg", "out", 0,
           "printf 'one\\r\\n\\ntw' >&2; /bin/sleep 0.1; printf 'o\\nthree\\n' >&2; /bin/sleep 0.1; printf 'last without a break' >&2");
    const std::vector<std::string> expected = {"one", "two", "three", "last without a break"};
    ToolCall run{"ffmpeg", {"-version"}, "", std::nullopt, std::nullopt, "main", std::string("run-A"), {}};
    auto out = call_local_tool(run);
    ASSERT_TRUE(out) << out.error();
    std::vector<std::string> shared, own;
    for (const auto& line : w.events.of("ffmpeg-log")) shared.push_back(line.get<std::string>());
    for (const auto& event : w.events.of(std::string(kRunLogEvent))) {
        EXPECT_EQ(event.at("logId"), "run-A");
        // One event's lines come joined by line feeds.
        std::string text = event.at("text").get<std::string>();
        for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) own.push_back(text.substr(0, end));
        own.push_back(text);
    }
    EXPECT_EQ(shared, expected);
    EXPECT_EQ(own, expected);
    Log log;
    run.emit = log.sink();
    ASSERT_TRUE(call_local_tool(run));
    std::vector<std::string> sunk;
    for (const auto& [event, line] : log.lines) sunk.push_back(line);
    EXPECT_EQ(sunk, expected);
}
