// Tool detection against scripted tools in a private HOME and PATH: the
// order of the places looked at, the sources, the Flatpak, the cache with
// its run lock and generation, the progress events, and the real tools of
// this machine.
#include "tool_install/detection.h"

#include <gtest/gtest.h>

#include <future>

#include "tool_install/probe.h"
#include "tool_install/receipts.h"
#include "tool_world.h"

namespace {

using namespace std::chrono_literals;
using tool_install::DetectedTool;
using tool_world::World;
namespace fs = std::filesystem;

// Flattens a result to one string so that a failed comparison prints the path, version and source
// together. An absent result becomes "nothing", which cannot equal a found tool because those
// start with a brace.
std::string describe(const std::optional<DetectedTool>& t) {
    return t ? "{" + t->path + ", " + t->version + ", " + t->source + "}" : "nothing";
}

// The tests vary only the tool and the program path. The other fields are fixed filler, so a
// changed detection answer comes from those two or from what lies on disk.
tool_install::Receipt receipt_for(const std::string& tool, const std::string& bin) {
    return {tool, "1.0", "bundle", "asset", std::string(64, 'a'), bin, "2026-12-26T18:15:09+00:00"};
}

}  // namespace

// All three candidates exist at the start and the current winner is then deleted, so each answer
// shows which place comes next. A fresh World per id keeps one tool's files from answering for
// another.
TEST(ToolDetection, ManagedFolderThenItsBinThenPath) {
    for (std::string id : {"ffmpeg", "magick", "pandoc"}) {
        World w;
        auto top = w.tool(w.tools / id / id, id + " top");
        auto nested = w.tool(w.tools / id / "bin" / id, id + " nested");
        w.tool(w.bin / id, id + " system");
        EXPECT_EQ(describe(tool_install::detect_tool(id)), describe(DetectedTool{top.string(), id + " top", "managed"}));
        fs::remove(top);
        EXPECT_EQ(describe(tool_install::detect_tool(id)),
                  describe(DetectedTool{nested.string(), id + " nested", "managed"}));
        fs::remove(nested);
        // A program found through PATH is reported by its bare name, while a managed one is
        // reported by its full path. Code that compares paths has to expect both forms.
        EXPECT_EQ(describe(tool_install::detect_tool(id)), describe(DetectedTool{id, id + " system", "system"}));
        fs::remove(w.bin / id);
        EXPECT_EQ(tool_install::detect_tool(id), std::nullopt) << id;
    }
}

TEST(ToolDetection, ACandidateThatFailsIsSkipped) {
    World w;
    // Exists but answers badly: exit status, no output, cannot start.
    w.tool(w.tools / "pandoc/pandoc", "pandoc broken", 3);
    w.tool(w.tools / "pandoc/bin/pandoc", "");
    w.tool(w.bin / "pandoc", "pandoc 2.17");
    EXPECT_EQ(describe(tool_install::detect_tool("pandoc")), describe(DetectedTool{"pandoc", "pandoc 2.17", "system"}));
    // Three starts are the top-level script (exit status 3), the nested one (no output) and the
    // one on PATH. This proves that both bad candidates were really run and rejected on their
    // answers.
    EXPECT_EQ(w.starts(), 3);
    // The folder is made by hand because an output stream creates no parent folders. The stream
    // also leaves the file without execute permission, which is what makes the start fail here.
    fs::create_directories(w.tools / "ffmpeg");
    std::ofstream(w.tools / "ffmpeg/ffmpeg") << "not a program";  // exists, cannot start
    w.tool(w.bin / "ffmpeg", "ffmpeg version 5.1");
    EXPECT_EQ(describe(tool_install::detect_tool("ffmpeg")), describe(DetectedTool{"ffmpeg", "ffmpeg version 5.1", "system"}));
}

TEST(ToolDetection, SavedLocationWinsWhenItAnswersAsTheTool) {
    World w;
    w.tool(w.tools / "ffmpeg/ffmpeg", "ffmpeg version 7.0");
    // The file name is deliberately unlike the tool's. The recorded location is accepted on its
    // version line, and it wins although a working managed copy is present.
    auto mine = w.tool(w.root.path / "mine/anything", "ffmpeg version 6.1 (mine)");
    w.choose("ffmpeg", mine.string());
    EXPECT_EQ(describe(tool_install::detect_tool("ffmpeg")),
              describe(DetectedTool{mine.string(), "ffmpeg version 6.1 (mine)", "custom"}));
    // A recorded program that answers as something else is not taken for the tool.
    auto other = w.tool(w.root.path / "mine/other", "hello from a script");
    // This script starts and exits normally, so only the content of its line can disqualify it.
    // Detection then carries on to the managed copy instead of reporting nothing.
    w.choose("ffmpeg", other.string());
    EXPECT_EQ(describe(tool_install::detect_tool("ffmpeg")),
              describe(DetectedTool{(w.tools / "ffmpeg/ffmpeg").string(), "ffmpeg version 7.0", "managed"}));
    // A recorded program that fails, a cleared record, an empty one: the next places count.
    const std::string managed = (w.tools / "ffmpeg/ffmpeg").string();
    // The three values are a path where nothing exists, no record at all, and an empty string. In
    // the failure text only the missing record prints as "cleared"; the empty string prints as
    // nothing.
    for (std::optional<std::string> recorded :
         {std::optional<std::string>((w.root.path / "gone").string()), std::optional<std::string>(), std::optional<std::string>("")}) {
        w.choose("ffmpeg", recorded);
        EXPECT_EQ(describe(tool_install::detect_tool("ffmpeg")),
                  describe(DetectedTool{managed, "ffmpeg version 7.0", "managed"}))
            << recorded.value_or("cleared");
    }
    // The store's key, which a page can write, only shows the location: in
    // any form it names nothing that runs, not even a version query.
    const int before = w.starts(mine);
    // With the record cleared, the store's key is the only thing left that names this program. The
    // start count was taken beforehand because the program already ran legitimately at the top of
    // the test, so it is compared with that count and not with zero.
    w.choose("ffmpeg", std::nullopt);
    // Both shapes are tried, the object with a "value" member and the bare string, so that a
    // reader accepting either one would show up as an extra start.
    for (shell::Json stored : {shell::Json{{"value", mine.string()}}, shell::Json(mine.string())}) {
        w.save("ffmpeg_install_location", stored);
        EXPECT_EQ(describe(tool_install::detect_tool("ffmpeg")),
                  describe(DetectedTool{managed, "ffmpeg version 7.0", "managed"}))
            << stored.dump();
    }
    EXPECT_EQ(w.starts(mine), before);
}

// The program is the same for the first three answers and only the receipt changes, which shows
// that the receipt decides between "bundle" and "managed" and not whether the tool is found.
TEST(ToolDetection, AReceiptWhoseProgramExistsMakesABundle) {
    World w;
    auto program = w.tool(w.tools / "ffmpeg/bin/ffmpeg", "ffmpeg version 7.1");
    ASSERT_TRUE(tool_install::write_receipt(receipt_for("ffmpeg", program.string())));
    EXPECT_EQ(tool_install::detect_tool("ffmpeg")->source, "bundle");
    // The receipt now names a file that does not exist. The tool itself is still found in its bin
    // folder, but the source drops to "managed".
    ASSERT_TRUE(tool_install::write_receipt(receipt_for("ffmpeg", (w.tools / "ffmpeg/elsewhere").string())));
    EXPECT_EQ(tool_install::detect_tool("ffmpeg")->source, "managed");
    // A valid receipt is put back before its file is deleted. Otherwise the "managed" answer could
    // still come from the bad path written above and would prove nothing about a missing receipt.
    ASSERT_TRUE(tool_install::write_receipt(receipt_for("ffmpeg", program.string())));
    fs::remove(w.tools / "receipts/ffmpeg.json");
    EXPECT_EQ(tool_install::detect_tool("ffmpeg")->source, "managed");
    // A receipt never turns a PATH program into a bundle.
    fs::remove(program);
    w.tool(w.bin / "ffmpeg", "ffmpeg version 5.1");
    // The receipt names a file that does exist, so the only reason left for the "system" answer is
    // that the program was found through PATH.
    ASSERT_TRUE(tool_install::write_receipt(receipt_for("ffmpeg", (w.bin / "ffmpeg").string())));
    EXPECT_EQ(tool_install::detect_tool("ffmpeg")->source, "system");
}

// The order here is the reverse of the other tools' order: PATH is asked before the managed
// folder, and the Flatpak comes last.
TEST(ToolDetection, LibreOfficeOnPathThenManagedThenFlatpak) {
    World w;
    auto managed = w.tool(w.tools / "libreoffice/program/soffice", "LibreOffice 7.6 managed");
    w.tool(w.bin / "soffice", "LibreOffice 7.4 system");
    EXPECT_EQ(describe(tool_install::detect_tool("libreoffice")),
              describe(DetectedTool{"soffice", "LibreOffice 7.4 system", "system"}));
    // Overwriting the script with one that exits with 1 keeps a soffice on PATH. The later steps
    // therefore also show that a failing PATH program does not block the managed copy or the
    // Flatpak.
    w.tool(w.bin / "soffice", "broken", 1);
    EXPECT_EQ(describe(tool_install::detect_tool("libreoffice")),
              describe(DetectedTool{managed.string(), "LibreOffice 7.6 managed", "managed"}));
    fs::remove(managed);
    // The Flatpak answers only for exactly its LibreOffice's version query.
    w.tool(w.bin / "flatpak", "LibreOffice 24.2 flatpak", 0,
           "[ \"$*\" = 'run --filesystem=host org.libreoffice.LibreOffice --headless --version' ] || exit 9");
    EXPECT_EQ(describe(tool_install::detect_tool("libreoffice")),
              describe(DetectedTool{"flatpak", "LibreOffice 24.2 flatpak", "system"}));
    // The same query is made directly, without detection around it. It returns a result carrying
    // either the version line or an error, and the error case is checked once the flatpak script
    // is gone.
    auto line = tool_install::check_libreoffice_flatpak_version();
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(line.value(), "LibreOffice 24.2 flatpak");
    fs::remove(w.bin / "flatpak");
    EXPECT_EQ(tool_install::detect_tool("libreoffice"), std::nullopt);
    EXPECT_FALSE(tool_install::check_libreoffice_flatpak_version());
    // The prefix ends at the application's id. The program's own arguments, such as "--headless
    // --version" in the query above, are appended after it.
    EXPECT_EQ(tool_install::libreoffice_flatpak_prefix(),
              (std::vector<std::string>{"run", "--filesystem=host", "org.libreoffice.LibreOffice"}));
}

// Two rows cover a "convert" on PATH. The first line names ImageMagick and is reported with the
// path "convert"; the second comes from an unrelated program of the same name, so the answer is
// nothing.
TEST(ToolDetection, ConvertCountsForImageMagickOnlyWhenItSaysSo) {
    struct Row {
        const char* line;
        bool accepted;
    } rows[] = {
        {"Version: ImageMagick 6.9.11-60 Q16 x86_64 2021-01-25 https://imagemagick.org", true},
        {"convert 2.1 (a file converter of another kind)", false},
    };
    for (const auto& row : rows) {
        World w;
        w.tool(w.bin / "convert", row.line);
        auto found = tool_install::detect_tool("magick");
        if (row.accepted)
            EXPECT_EQ(describe(found), describe(DetectedTool{"convert", row.line, "system"}));
        else
            EXPECT_EQ(found, std::nullopt) << row.line;
        // A real "magick" comes first, and then "convert" never runs.
        w.tool(w.bin / "magick", "Version: ImageMagick 7.1.1");
        // The script already ran once or more in the detection above, so what matters is that the
        // count does not grow after "magick" appears.
        int before = w.starts(w.bin / "convert");
        EXPECT_EQ(tool_install::detect_tool("magick")->path, "magick");
        EXPECT_EQ(w.starts(w.bin / "convert"), before);
    }
}

TEST(ToolDetection, ManagedTexFolderThroughItsReceipt) {
    World w;
    EXPECT_EQ(tool_install::bundled_tex_bin_dir(), std::nullopt);
    // An existing standard folder is enough, even an empty one: no pdflatex has been put in it
    // when the next check expects its path. It is also the fallback for the refused receipts
    // below.
    const fs::path standard = w.tools / "tex/bin/x86_64-linux";
    fs::create_directories(standard);
    EXPECT_EQ(tool_install::bundled_tex_bin_dir(), standard.string());

    auto inside = w.tool(w.tools / "tex/2024/bin/pdflatex", "pdfTeX 3.14 inside");
    fs::create_directories(w.root.path / "outside");
    auto outside = w.tool(w.root.path / "outside/pdflatex", "pdfTeX outside");
    // By its text this path lies inside the TeX folder, but the link resolves to the file outside.
    // A check of the text alone would accept it.
    fs::create_directories(w.tools / "tex/link");
    fs::create_symlink(outside, w.tools / "tex/link/pdflatex");
    // A receipt that is accepted yields the parent folder of its program, and a refused one yields
    // the standard folder. The dotted row shows that the folder is returned as written:
    // "tex/2024/../2024/bin/pdflatex" gives "tex/2024/../2024/bin", not the shortened form.
    struct Row {
        const char* name;
        tool_install::Receipt receipt;
        std::string expected;
    } rows[] = {
        {"bin inside the TeX folder", receipt_for("tex", inside.string()), inside.parent_path().string()},
        {"a link inside that leads out", receipt_for("tex", (w.tools / "tex/link/pdflatex").string()), standard.string()},
        {"bin outside the TeX folder", receipt_for("tex", outside.string()), standard.string()},
        {"relative bin", receipt_for("tex", "tex/2024/bin/pdflatex"), standard.string()},
        {"missing bin", receipt_for("tex", (w.tools / "tex/none/pdflatex").string()), standard.string()},
        {"a folder as bin", receipt_for("tex", (w.tools / "tex/2024/bin").string()), standard.string()},
        {"through a dotted path", receipt_for("tex", (w.tools / "tex/2024/../2024/bin/pdflatex").string()),
         (w.tools / "tex/2024/../2024/bin").string()},
        {"a sibling folder's prefix", receipt_for("tex", (w.tools / "tex2/pdflatex").string()), standard.string()},
    };
    // The sibling program must exist, or its row would be refused merely as missing. Its folder
    // "tex2" starts with the letters "tex", so a plain string prefix test would wrongly take it as
    // inside.
    w.tool(w.tools / "tex2/pdflatex", "pdfTeX sibling");
    // Writing replaces the previous row's receipt for "tex", so the rows do not build on each
    // other.
    for (auto& row : rows) {
        ASSERT_TRUE(tool_install::write_receipt(row.receipt));
        EXPECT_EQ(tool_install::bundled_tex_bin_dir().value_or("nothing"), row.expected) << row.name;
    }
    // Another tool's receipt under "tex" does not count.
    auto other = receipt_for("ffmpeg", inside.string());
    // Receipts are filed under their tool's name, so the mismatch has to be made by renaming. The
    // file "tex.json" then says "ffmpeg" inside, and although its program path would be
    // acceptable, the standard folder is used.
    ASSERT_TRUE(tool_install::write_receipt(other));
    fs::rename(w.tools / "receipts/ffmpeg.json", w.tools / "receipts/tex.json");
    EXPECT_EQ(tool_install::bundled_tex_bin_dir().value_or("nothing"), standard.string());

    // Detection runs pdflatex in that folder, unchecked, before PATH's.
    ASSERT_TRUE(tool_install::write_receipt(receipt_for("tex", inside.string())));
    w.tool(w.bin / "pdflatex", "pdfTeX system");
    EXPECT_EQ(describe(tool_install::detect_tool("tex")),
              describe(DetectedTool{inside.string(), "pdfTeX 3.14 inside", "bundle"}));
    // This removes the program but leaves its receipt, which is stored in a separate folder. A
    // receipt pointing at nothing must not stop detection from reaching PATH.
    fs::remove_all(w.tools / "tex");
    EXPECT_EQ(describe(tool_install::detect_tool("tex")), describe(DetectedTool{"pdflatex", "pdfTeX system", "system"}));
}

TEST(ToolDetection, ManagedLibreOfficeOnlyWhenItExists) {
    World w;
    EXPECT_EQ(tool_install::bundled_libreoffice(), std::nullopt);
    // The path returned is that of the program itself, whereas the TeX counterpart returns a
    // folder.
    auto soffice = w.tool(w.tools / "libreoffice/program/soffice", "LibreOffice 7.6");
    EXPECT_EQ(tool_install::bundled_libreoffice(), soffice.string());
}

TEST(ToolDetection, TheMapIsOrderedByIdAndHoldsToolsNotFound) {
    World w;
    w.tool(w.bin / "pandoc", "pandoc 2.17");
    auto map = tool_install::detected_tools(true);
    std::vector<std::string> keys;
    for (const auto& [id, found] : map) keys.push_back(id);
    // The keys are compared before any lookup because indexing an ordered map with a missing key
    // inserts an empty entry, and the checks for absent tools below would then pass by accident.
    EXPECT_EQ(keys, (std::vector<std::string>{"ffmpeg", "libreoffice", "magick", "pandoc", "tex"}));
    EXPECT_EQ(describe(map["pandoc"]), describe(DetectedTool{"pandoc", "pandoc 2.17", "system"}));
    EXPECT_EQ(map["ffmpeg"], std::nullopt);
    EXPECT_EQ(map["tex"], std::nullopt);
}

TEST(ToolDetection, CachedUntilInvalidatedAndRefreshDetectsAgain) {
    World w;
    auto ffmpeg = w.tool(w.bin / "ffmpeg", "ffmpeg version 5.1");
    // The start count follows the cache: 1 after this first call, still 1 for the repeated call, 2
    // after the forced refresh, 3 after the silent invalidation and 4 after forgetting.
    auto first = tool_install::detected_tools(false);
    EXPECT_EQ(w.starts(ffmpeg), 1);
    EXPECT_EQ(tool_install::detected_tools(false), first);
    EXPECT_EQ(w.starts(ffmpeg), 1);
    (void)tool_install::detected_tools(true);
    EXPECT_EQ(w.starts(ffmpeg), 2);
    // Invalidating empties the cache without telling anyone. Forgetting, further down, empties it
    // as well and also sends one change event, whose payload is null.
    tool_install::invalidate_detected_tools();
    EXPECT_TRUE(w.events.of(tool_install::kToolsChangedEvent).empty());
    (void)tool_install::detected_tools(false);
    EXPECT_EQ(w.starts(ffmpeg), 3);
    tool_install::forget_detected_tools();
    auto changed = w.events.of(tool_install::kToolsChangedEvent);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_TRUE(changed[0].is_null());
    (void)tool_install::detected_tools(false);
    EXPECT_EQ(w.starts(ffmpeg), 4);
}

TEST(ToolDetection, OverlappingRefreshesProbeEachToolOnce) {
    World w;
    // Slow enough that the second call surely begins while the first runs.
    for (const char* name : {"ffmpeg", "magick", "pandoc", "soffice", "pdflatex"})
        w.tool(w.bin / name, std::string(name) + " 1.0 ImageMagick", 0, "/bin/sleep 0.3");
    auto first = std::async(std::launch::async, [] { return tool_install::detected_tools(true); });
    // The second call must not begin until a script has started. Otherwise it might become the
    // first pass itself, and the overlap would not be tested.
    ASSERT_TRUE(World::eventually([&] { return w.starts() > 0; }));
    auto second = std::async(std::launch::async, [] { return tool_install::detected_tools(true); });
    // Both callers get equal maps although each of the five programs was started once, so the
    // second refresh took its answer from the pass already running.
    auto a = first.get(), b = second.get();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), 5u);
    for (const char* name : {"ffmpeg", "magick", "pandoc", "soffice", "pdflatex"})
        EXPECT_EQ(w.starts(w.bin / name), 1) << name;
    // Begun after that pass ended: a refresh probes again.
    (void)tool_install::detected_tools(true);
    // Five starts from the shared pass plus five from this later refresh make 10. Only overlapping
    // refreshes are merged, not consecutive ones.
    EXPECT_EQ(w.starts(), 10);
}

TEST(ToolDetection, AnInvalidationDuringAPassIsNotCached) {
    World w;
    // The delay keeps the pass open long enough for the cache to be dropped in the middle of it.
    auto ffmpeg = w.tool(w.bin / "ffmpeg", "ffmpeg version 5.1", 0, "/bin/sleep 0.3");
    auto pass = std::async(std::launch::async, [] { return tool_install::detected_tools(false); });
    ASSERT_TRUE(World::eventually([&] { return w.starts(ffmpeg) > 0; }));
    tool_install::forget_detected_tools();
    // The interrupted pass still hands its own caller a full answer. What it must not do is store
    // that answer, which could predate the change that caused the invalidation.
    auto map = pass.get();
    EXPECT_EQ(describe(map["ffmpeg"]), describe(DetectedTool{"ffmpeg", "ffmpeg version 5.1", "system"}));
    (void)tool_install::detected_tools(false);
    // The second start shows that the interrupted result was not kept. The next call leaves the
    // count at 2, so the pass that ran undisturbed was cached.
    EXPECT_EQ(w.starts(ffmpeg), 2);
    (void)tool_install::detected_tools(false);
    EXPECT_EQ(w.starts(ffmpeg), 2);
}

TEST(ToolDetection, ProgressShrinksToEmpty) {
    World w;
    w.tool(w.bin / "pandoc", "pandoc 2.17", 0, "/bin/sleep 0.2");
    (void)tool_install::detected_tools(true);
    auto progress = w.events.of(tool_install::kDetectionProgressEvent);
    // Seven events are one empty list at the start, the full list, and one more for each of the
    // five tools as it finishes.
    ASSERT_EQ(progress.size(), 7u);
    EXPECT_EQ(progress[0], (shell::Json{{"pending", shell::Json::array()}}));
    // The pending list follows its own order, with "libreoffice" after "pandoc", and not the
    // sorted order of the result map.
    EXPECT_EQ(progress[1], (shell::Json{{"pending", {"ffmpeg", "magick", "pandoc", "libreoffice", "tex"}}}));
    for (size_t i = 2; i < progress.size(); ++i) {
        const auto& before = progress[i - 1]["pending"];
        const auto& now = progress[i]["pending"];
        // Two threads may both take their id out before either sends, so a
        // list can lose two at once and the next repeat it.
        ASSERT_LE(now.size(), before.size()) << progress[i].dump();
        // What is left keeps its order.
        size_t at = 0;
        // Walks both lists with one index that only moves forward, so a reordered id runs off the
        // end. Going from ffmpeg, magick, pandoc to ffmpeg, pandoc, the index stops at 0 and then
        // at 2; from there to pandoc, ffmpeg it would reach 3 and fail.
        for (const auto& id : now) {
            while (at < before.size() && before[at] != id) ++at;
            EXPECT_LT(at, before.size()) << progress[i].dump();
        }
    }
    // The slow one is the last to go.
    EXPECT_EQ(progress[5], (shell::Json{{"pending", {"pandoc"}}}));
    EXPECT_EQ(progress[6], (shell::Json{{"pending", shell::Json::array()}}));
    // Events pile up over the test, so they are cleared before the cached call. That call sends
    // just one empty list, which tells listeners that nothing is being probed.
    w.events.clear();
    (void)tool_install::detected_tools(false);
    EXPECT_EQ(w.events.of(tool_install::kDetectionProgressEvent),
              (std::vector<shell::Json>{shell::Json{{"pending", shell::Json::array()}}}));
}

TEST(ToolDetection, RedetectingForgetsOnlyWhenTheAnswerChanged) {
    World w;
    w.tool(w.bin / "ffmpeg", "ffmpeg version 5.1");
    // Nothing cached: nothing to compare, nothing sent.
    EXPECT_EQ(tool_install::redetect_tool("ffmpeg")->path, "ffmpeg");
    EXPECT_TRUE(w.events.of(tool_install::kToolsChangedEvent).empty());

    (void)tool_install::detected_tools(true);
    EXPECT_EQ(tool_install::redetect_tool("ffmpeg")->path, "ffmpeg");
    EXPECT_TRUE(w.events.of(tool_install::kToolsChangedEvent).empty());
    // The count is taken after the repeated detection, which itself starts the program. Any later
    // growth could then only come from a lost cache.
    int before = w.starts();
    (void)tool_install::detected_tools(false);
    EXPECT_EQ(w.starts(), before) << "the same answer keeps the cache";

    // The managed copy outranks the one on PATH, so the answer changes although the old program is
    // still there and still works.
    auto managed = w.tool(w.tools / "ffmpeg/ffmpeg", "ffmpeg version 7.1");
    EXPECT_EQ(tool_install::redetect_tool("ffmpeg")->path, managed.string());
    EXPECT_EQ(w.events.of(tool_install::kToolsChangedEvent).size(), 1u);
    // This call also fills the cache again. It now records pandoc as not found, which is what the
    // next step is compared with.
    auto map = tool_install::detected_tools(false);
    EXPECT_EQ(map["ffmpeg"]->path, managed.string()) << "a changed answer empties the cache";

    // A tool the cache did not have is a change too; one it had and lost as well.
    w.events.clear();
    w.tool(w.bin / "pandoc", "pandoc 2.17");
    EXPECT_TRUE(tool_install::redetect_tool("pandoc"));
    EXPECT_EQ(w.events.of(tool_install::kToolsChangedEvent).size(), 1u);
    (void)tool_install::detected_tools(false);
    fs::remove(w.bin / "pandoc");
    // The cache was refilled with pandoc present just before the removal, so this is a found tool
    // turning into none. The count of 2 includes the event from when it appeared, as nothing was
    // cleared in between.
    EXPECT_FALSE(tool_install::redetect_tool("pandoc"));
    EXPECT_EQ(w.events.of(tool_install::kToolsChangedEvent).size(), 2u);
}

TEST(ToolDetection, DisplayNamesAndJson) {
    EXPECT_EQ(tool_install::display_name("ffmpeg"), "FFmpeg");
    EXPECT_EQ(tool_install::display_name("magick"), "ImageMagick");
    EXPECT_EQ(tool_install::display_name("pandoc"), "Pandoc");
    EXPECT_EQ(tool_install::display_name("libreoffice"), "LibreOffice");
    EXPECT_EQ(tool_install::display_name("tex"), "TeX (LaTeX)");
    // An id that is not known gets the TeX name instead of an error, so the name says nothing
    // about whether an id is valid. That question belongs to is_tool_id.
    EXPECT_EQ(tool_install::display_name("other"), "TeX (LaTeX)");
    EXPECT_EQ(tool_install::to_json(DetectedTool{"flatpak", "LibreOffice 7", "system"}),
              (shell::Json{{"path", "flatpak"}, {"version", "LibreOffice 7"}, {"source", "system"}}));
    EXPECT_TRUE(tool_install::is_tool_id("tex"));
    EXPECT_FALSE(tool_install::is_tool_id("sips"));
}

// The version lines of the tools Debian 12 ships, found on this machine's
// PATH; each one not installed here is named and left out.
TEST(ToolDetection, RealToolsOfThisMachine) {
    const char* real_path = getenv("PATH");
    ASSERT_NE(real_path, nullptr);
    // The text is copied before World changes the environment, since the pointer from getenv may
    // not stay valid after that. The copy is then put back as PATH, while the rest of the private
    // setup remains.
    std::string path = real_path;
    World w;
    w.env.set("PATH", path);
    auto ffmpeg = tool_install::detect_tool("ffmpeg");
    ASSERT_TRUE(ffmpeg) << "ffmpeg is required here";
    EXPECT_EQ(ffmpeg->source, "system");
    EXPECT_TRUE(tool_install::matches_tool_version("ffmpeg", ffmpeg->version)) << ffmpeg->version;

    struct Row {
        const char* tool;
        const char* program;  // what must be on PATH
        const char* path;     // what detection reports
    } rows[] = {
        {"pandoc", "pandoc", "pandoc"},
        {"libreoffice", "soffice", "soffice"},
        {"tex", "pdflatex", "pdflatex"},
        {"magick", "convert", "convert"},
    };
    std::string missing;
    for (const auto& row : rows) {
        if (!tool_install::executable_location(row.program, path)) {
            missing += std::string(" ") + row.program;
            continue;
        }
        // With a real "magick" on PATH, detection would report that and not "convert", so the
        // row's expected path would be wrong. The row is passed over without being listed as
        // missing.
        if (std::string(row.tool) == "magick" && tool_install::executable_location("magick", path)) continue;
        auto line = tool_install::run_tool_version(row.tool, row.program);
        // The program is asked directly first, which separates a wrong program under a familiar
        // name from a detection that fails on the right one.
        if (!line || !tool_install::matches_tool_version(row.tool, line.value())) {
            // Something else under the tool's name: detection must not take it for the tool.
            missing += std::string(" ") + row.program + " (not the tool here)";
            auto found = tool_install::detect_tool(row.tool);
            // Detection may still succeed from another place, for example with "flatpak" for
            // LibreOffice when soffice is something else. Only the rejected program's own path is
            // ruled out.
            EXPECT_TRUE(!found || found->path != row.path) << describe(found);
            continue;
        }
        auto found = tool_install::detect_tool(row.tool);
        ASSERT_TRUE(found) << row.tool;
        EXPECT_EQ(found->path, row.path);
        EXPECT_EQ(found->source, "system");
        EXPECT_TRUE(tool_install::matches_tool_version(row.tool, found->version)) << row.tool << ": " << found->version;
    }
    // Skipped rows are only printed and do not fail the test, so a pass on a sparse machine may
    // have covered little more than ffmpeg.
    if (!missing.empty()) std::printf("not installed here, not checked:%s\n", missing.c_str());
}
