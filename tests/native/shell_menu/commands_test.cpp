/*
 * Calls the right-click menu commands the way a page would, by name, with JSON arguments and the
 * label of the calling window. Each test that installs or queries menus does so in a PrivateHome,
 * so the files land in a temporary folder and can be checked there. The tests cover which windows
 * may call, what each command changes on disk, and the sentences returned on refusal.
 */
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "shell/commands.h"
#include "home.h"
#include "shell_menu/commands.h"

using shell::Json;
using shell_menu_test::PrivateHome;

namespace {

// Goes through lookup, argument check and body, and returns the first error met. Registration runs
// on every call, so it has to bear being repeated. Since arguments are checked before the body
// sees the label, a test of the window rule must pass complete arguments.
shell::Result<Json> call(const std::string& name, const Json& args, const std::string& label = "main") {
    app::register_all_commands();
    const shell::commands::Command* command = shell::commands::find_command(name);
    if (!command) return shell::fail("no command " + name);
    if (auto error = shell::commands::check_args(*command, args)) return shell::fail(*error);
    return command->body(shell::commands::Call{args, label, command->name});
}

Json status(bool enabled) {
    return Json{{"platform", "linux"}, {"supported", true}, {"enabled", enabled}, {"reason", nullptr}};
}

}  // namespace

// "Main" and the empty label show that the label must match exactly, including case.
TEST(ShellMenuCommands, AnswerOnlyTheWindowsThatManageMenus) {
    PrivateHome home;
    for (const char* label : {"quick", "quick-job-1b4e28ba-2fa1-41d2-883f-0016d3cca427", "log", "update", "Main", ""}) {
        for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
                 {"shell_menu_status", Json::object()},
                 {"set_shell_menu", {{"enabled", true}, {"menu", shell_menu_test::small_menu()}}},
                 {"ensure_shell_menu", {{"menu", shell_menu_test::small_menu()}, {"interactive", true}}},
                 {"update_shell_menu", {{"menu", shell_menu_test::small_menu()}}}}) {
            auto answer = call(name, args, label);
            ASSERT_FALSE(answer) << name << " from " << label;
            EXPECT_EQ(answer.error(), "Only the main, settings and setup windows can manage the right-click menus");
        }
    }
    EXPECT_FALSE(home.exists(".local/share/morvane")) << "a refused call writes nothing";
    // The home is fresh, so an admitted window gets a real answer: supported, but not enabled.
    for (const char* label : {"main", "settings", "tool-setup", "right-click-setup"})
        EXPECT_EQ(call("shell_menu_status", Json::object(), label).value(), status(false)) << label;
}

TEST(ShellMenuCommands, EachCommandDoesItsOwnWork) {
    PrivateHome home;
    shell_menu_test::put_user_globs(home);
    // This one file serves as the sign of whether compress entries are installed.
    const std::string compress = ".local/share/nemo/actions/morvane-compress.nemo_action";

    // The menus were installed; a menu that is no object changes nothing.
    ASSERT_EQ(call("set_shell_menu", {{"enabled", true}, {"menu", shell_menu_test::small_menu()}}).value(), status(true));
    // The refusal must come before any file is touched: the compress entry installed above is
    // still there afterwards.
    auto refused = call("ensure_shell_menu", {{"menu", Json::array()}, {"interactive", false}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid right-click menu");
    EXPECT_TRUE(home.exists(compress));

    // ensure switches compress entries back on.
    Json off = shell_menu_test::small_menu();
    off["compressEnabled"] = false;
    ASSERT_TRUE(call("update_shell_menu", {{"menu", off}}));
    // Repeating the same update is no error; success is answered with null.
    EXPECT_EQ(call("update_shell_menu", {{"menu", off}}).value(), Json(nullptr));
    EXPECT_FALSE(home.exists(compress));
    // `off` still says compressEnabled false, so the entry can return only because ensure
    // overrides it. The first round brings the file back; the second shows that a call without
    // interaction keeps it.
    for (bool interactive : {true, false}) {
        EXPECT_EQ(call("ensure_shell_menu", {{"menu", off}, {"interactive", interactive}}).value(), status(true));
        EXPECT_TRUE(home.exists(compress)) << interactive;
    }

    // Switching off does not need a catalogue, so a plain text in its place is accepted.
    EXPECT_EQ(call("set_shell_menu", {{"enabled", false}, {"menu", "no catalogue"}}).value(), status(false));
    EXPECT_FALSE(home.exists(compress));

    auto missing = call("ensure_shell_menu", {{"menu", off}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "invalid args `interactive` for command `ensure_shell_menu`: command ensure_shell_menu missing required "
              "key interactive");
    // The menu is null as well, but the error names `enabled`.
    EXPECT_EQ(call("set_shell_menu", {{"enabled", "yes"}, {"menu", nullptr}}).error(),
              "invalid args `enabled` for command `set_shell_menu`: invalid type: string \"yes\", expected a boolean");
}

TEST(ShellMenuCommands, BuiltInMenuForcesCompressOn) {
    // The false is overwritten, `enabled` is added and the unknown key `x` passes through.
    EXPECT_EQ(shell_menu::built_in_menu(Json{{"compressEnabled", false}, {"x", 1}}).value(),
              (Json{{"compressEnabled", true}, {"enabled", true}, {"x", 1}}));
    for (const Json& value : {Json::array(), Json("menu"), Json(3), Json(true), Json(nullptr)})
        EXPECT_EQ(shell_menu::built_in_menu(value).error(), "Invalid right-click menu") << value.dump();
}

// right-click-setup may manage the menus but not open the repair window, so the two lists of
// windows must stay separate.
TEST(ShellMenuCommands, RepairWindowOpensOnlyFromTheAppsWindows) {
    for (const char* label : {"quick", "quick-job-1b4e28ba-2fa1-41d2-883f-0016d3cca427", "right-click-setup", "log", "update", ""}) {
        auto answer = call("open_shell_menu_repair", Json::object(), label);
        ASSERT_FALSE(answer) << label;
        EXPECT_EQ(answer.error(), "Open right-click setup from the app") << label;
    }
    // For admitted windows only the rule is asked; the command itself is not run.
    for (const char* label : {"main", "settings", "tool-setup"}) EXPECT_TRUE(shell_menu::may_open_repair(label)) << label;
}
