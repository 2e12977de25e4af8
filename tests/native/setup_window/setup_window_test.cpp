// The setup window's pure rules: where a fitted window goes, the size
// preview's layout, who may open setup, and the record of completed versions.
#include "setup_window/setup_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "../conversion_jobs/engine_support.h"
#include "../support/run_command.h"
#include "app/context.h"
#include "shell/assets.h"
#include "shell/store.h"
#include "utility_window/utility_window.h"

namespace fs = std::filesystem;
using shell::monitors::Screen;

namespace {

// Gives a test its own settings folder. The constructor must first have an app context in place,
// and it installs one only when an earlier test in the same process has not. It then clears what
// the store holds before pointing it at the new folder.
struct Store {
    engine_support::TempDir dir;
    Store() {
        if (!app::context_installed()) app::install_context(app::build_context(shell::assets::config_file("app.json")).value());
        shell::store::reset_for_tests();
        shell::store::set_directory(dir.path.string());
    }
    // The destructor's body runs before the member dir is destroyed, so the store is reset while
    // its folder object still exists.
    ~Store() { shell::store::reset_for_tests(); }
    // Writes straight to disk, past the store. The temporary stream is closed at the end of the
    // statement, so the text is complete on return. Callers then reset the store and set its
    // directory again.
    void write(const std::string& text) const { std::ofstream(dir.path / "settings.json") << text; }
    shell::Json read() const {
        std::ifstream in(dir.path / "settings.json");
        return shell::Json::parse(in);
    }
};

}  // namespace

TEST(FittedWindow, CappedToTheWorkAreaAndCentred) {
    struct Case {
        Screen screen;
        int width, height, min_width, min_height;
        utility_window::FittedWindow want;
    } cases[] = {
        // Fits: centred, allowing for the decorations.
        {{0, 0, 1366, 720, 1}, 520, 550, 340, 300, {520, 550, 340, 300, (1366 - 520 - 16) / 2, (720 - 550 - 48) / 2}},
        // The work area's origin is added; odd halves round away from zero.
        {{100, 30, 1367, 721, 1}, 520, 550, 340, 300, {520, 550, 340, 300, 100 + 416, 30 + 62}},
        // The size choice on an 800 x 600 area: 760 capped to 600 - 72.
        {{0, 0, 800, 600, 1}, 620, 760, 340, 300, {620, 528, 340, 300, 82, 12}},
        // A tiny area: never below one pixel, minimums capped too.
        {{0, 0, 30, 60, 2}, 520, 550, 340, 300, {1, 1, 1, 1, 7, 6}},
    };
    // The 72 taken from the height is the 48 for decorations plus a margin of 24. In the tiny area
    // centring still counts the decorations: (30 - 1 - 16) / 2 = 6.5 gives 7, and (60 - 1 - 48) /
    // 2 = 5.5 gives 6.
    for (const auto& c : cases) {
        auto got = utility_window::fitted_window(c.screen, c.width, c.height, c.min_width, c.min_height);
        EXPECT_EQ(got.width, c.want.width);
        EXPECT_EQ(got.height, c.want.height);
        EXPECT_EQ(got.min_width, c.want.min_width);
        EXPECT_EQ(got.min_height, c.want.min_height);
        EXPECT_EQ(got.x, c.want.x) << c.screen.width;
        EXPECT_EQ(got.y, c.want.y) << c.screen.height;
    }
}

TEST(PreviewLayout, SideBySideWhenBothFitElseOnlySetupCentred) {
    // 1280 x 800 at the origin, no frames, the main window 500 x 500.
    auto pair = setup_window::preview_layout({0, 0, 1280, 800, 1}, 500, 500, 0, 0);
    // The pair is centred as one block: 620 + 24 + 500 = 1144 wide, so it starts at (1280 - 1144)
    // / 2 = 68 and the main window at 68 + 620 + 24 = 712. Each window is centred vertically by
    // itself: (800 - 760) / 2 = 20 and (800 - 500) / 2 = 150.
    EXPECT_EQ(pair.setup_width, 620);
    EXPECT_EQ(pair.setup_height, 760);
    EXPECT_EQ(pair.setup_x, 68);
    EXPECT_EQ(pair.setup_y, 20);
    ASSERT_TRUE(pair.main_position);
    EXPECT_EQ(*pair.main_position, std::make_pair(712, 150));

    // One pixel too narrow for both and the gap: the main window stays put.
    auto narrow = setup_window::preview_layout({0, 0, 1143, 800, 1}, 500, 500, 0, 0);
    EXPECT_FALSE(narrow.main_position);
    EXPECT_EQ(narrow.setup_x, (1143 - 620) / 2 + 1);  // 261.5 rounds up
    auto exact = setup_window::preview_layout({0, 0, 1144, 800, 1}, 500, 500, 0, 0);
    EXPECT_TRUE(exact.main_position);
    // Taller than the area: not side by side. NaN sizes never fit.
    EXPECT_FALSE(setup_window::preview_layout({0, 0, 2000, 800, 1}, 500, 801, 0, 0).main_position);
    // Comparisons with NaN are false, so the fit has to be proved by a true comparison; a test for
    // "too wide" alone would let NaN through.
    EXPECT_FALSE(setup_window::preview_layout({0, 0, 2000, 800, 1}, NAN, 500, 0, 0).main_position);

    // Frames count in the outer sizes; an area smaller than frame + 24 gives 1 pixel.
    auto framed = setup_window::preview_layout({10, 20, 1400, 900, 1}, 510, 540, 6, 40);
    EXPECT_EQ(framed.setup_height, 760);
    // The frame of 6 by 40 is added to the setup window only, since the main size is already an
    // outer one. The block is 626 + 24 + 510 = 1160 wide, which leaves 240, so x is 10 + 120 =
    // 130; the outer height is 760 + 40 = 800, so y is 70.
    EXPECT_EQ(framed.setup_x, 10 + (1400 - 626 - 510 - 24) / 2);
    EXPECT_EQ(framed.setup_y, 20 + (900 - 800) / 2);
    auto tiny = setup_window::preview_layout({0, 0, 20, 30, 1}, 500, 500, 6, 40);
    // 20 - 6 - 24 and 30 - 40 - 24 are both negative, and the size is held at one pixel.
    EXPECT_EQ(tiny.setup_width, 1);
    EXPECT_EQ(tiny.setup_height, 1);
}

TEST(SetupWindow, WhoMayOpenItAndThePage) {
    const std::string job = "quick-job-5b0c9f4e-8a51-4d36-9f0e-3c2f7f1f0a11";
    struct Case {
        std::string caller;
        bool first_run, auto_install, allowed;
    } cases[] = {
        {"main", true, true, true},  {"main", false, false, true},   {"quick", false, false, true},
        {"quick", true, false, false}, {job, false, false, true},   {job, false, true, false},
        {"quick-job-", false, false, true}, {"settings", false, false, false}, {"tool-setup", false, false, false},
        {"quickly", false, false, false},
    };
    // The main window is let in even with both flags set, while the quick windows are refused once
    // either flag is set. A job window is known by the prefix "quick-job-" with its last hyphen,
    // so "quickly" does not pass and the bare prefix does.
    for (const auto& c : cases)
        EXPECT_EQ(setup_window::may_open_setup(c.caller, c.first_run, c.auto_install), c.allowed) << c.caller;
    EXPECT_EQ(setup_window::page_url(true, false, true), "index.html?firstRun=true&autoInstall=false&complete=true");

    // Refusals come before any window is touched.
    for (auto [name, args, label, error] : {
             // The rows of a braced list must share one tuple type, so the job label goes in as a
             // C string like the literals beside it.
             std::tuple{"open_tool_setup", shell::Json{{"firstRun", false}, {"autoInstall", false}}, "settings",
                        "Open setup from the main window or a conversion prompt"},
             std::tuple{"open_tool_setup", shell::Json{{"firstRun", true}, {"autoInstall", false}}, job.c_str(),
                        "Open setup from the main window or a conversion prompt"},
             std::tuple{"open_window_sizes", shell::Json::object(), "tool-setup", "Open window sizes from Settings"},
             std::tuple{"preview_setup_window", shell::Json{{"preset", "square"}}, "main", "Choose a window size from setup"},
             std::tuple{"preview_setup_window", shell::Json{{"preset", "square-wide"}}, "tool-setup", "Unknown setup window size"},
             std::tuple{"finish_tool_setup", shell::Json::object(), "main", "Finish setup from the setup window"},
         }) {
        auto answer = test_support::run_command(name, args, label);
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), error) << name << " from " << label;
    }
    // An unknown variant fails while the arguments are parsed. "square-wide" above gets past that
    // step and is refused by the command itself, with a different sentence.
    auto wide = test_support::run_command("preview_setup_window", {{"preset", "wide"}}, "tool-setup");
    ASSERT_FALSE(wide);
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(wide.error().rfind("invalid args `preset` for command `preview_setup_window`: unknown variant `wide`", 0), 0u)
        << wide.error();
}

TEST(SetupWindow, CompletedVersionsKeepOnlyStrings) {
    Store store;
    const std::string version = app::context().version;
    // The JSON texts below spell this version out. With another version they would no longer show
    // that a badly shaped record is ignored.
    ASSERT_EQ(version, "2.1.2");
    EXPECT_TRUE(setup_window::tool_setup_required().value());  // no key
    // Each text names the current version in a wrong shape: a bare string, a string inside
    // "value", and a list without the "value" wrapper. A lenient reader would take setup as done.
    for (const char* odd : {R"({"tool_setup_completed_versions": "2.1.2"})", R"({"tool_setup_completed_versions": {"value": "2.1.2"}})",
                            R"({"tool_setup_completed_versions": ["2.1.2"]})"}) {
        store.write(odd);
        // Reset and point the store at the folder again, so the answer comes from the text just
        // written and not from an earlier load.
        shell::store::reset_for_tests();
        shell::store::set_directory(store.dir.path.string());
        EXPECT_TRUE(setup_window::tool_setup_required().value()) << odd;
    }
    store.write(R"({"tool_setup_completed_versions": {"value": ["2.1.1", 7]}, "theme": {"value": "dark"}})");
    shell::store::reset_for_tests();
    shell::store::set_directory(store.dir.path.string());
    EXPECT_TRUE(setup_window::tool_setup_required().value());
    ASSERT_TRUE(setup_window::remember_setup_completed());
    ASSERT_TRUE(setup_window::remember_setup_completed());  // once only
    auto saved = store.read();
    // The number 7 is dropped, the older version stays in front, and the second call added no
    // duplicate.
    EXPECT_EQ(saved["tool_setup_completed_versions"], (shell::Json{{"value", {"2.1.1", "2.1.2"}}}));
    // Saving the record must leave other settings in the same file as they were.
    EXPECT_EQ(saved["theme"], (shell::Json{{"value", "dark"}}));
    EXPECT_FALSE(setup_window::tool_setup_required().value());
    auto answer = test_support::run_command("tool_setup_required", shell::Json::object(), "quick");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer.value(), false);

    // A store that does not read: the store's sentence.
    store.write("[1, 2]");
    // The text is valid JSON but a list, not an object of keys, so loading fails. The failure must
    // reach the caller as an error and not pass for "setup required".
    shell::store::reset_for_tests();
    shell::store::set_directory(store.dir.path.string());
    auto broken = setup_window::tool_setup_required();
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("failed to load store settings.json"), std::string::npos) << broken.error();
}
