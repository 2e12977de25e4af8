/*
 * Checks how JSON arguments are judged against a command's declared list, how names are found in
 * the command table, and which platform key belongs to a system name. The argument tests build
 * small commands with sample() and pass them straight to check_args(), which returns nullopt when
 * all is well and otherwise the full error sentence. The table tests call register_all_commands()
 * first, because lookup and handling work on the shared table; each does so itself and can run
 * alone.
 */
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "shell/commands.h"
#include "app/platform_commands.h"

using shell::commands::Arg;
using shell::commands::ArgType;
using shell::commands::Command;
using shell::commands::Mode;
using shell::commands::Need;
using shell::Json;

namespace {

// The handler has to be there to fill the Command but is not run by these tests, as check_args()
// looks at the declared arguments alone.
Command sample(std::string name, std::vector<Arg> args) {
    return Command{std::move(name), Mode::Sync, std::move(args),
                   [](const shell::commands::Call&) -> shell::Result<Json> { return Json(nullptr); }};
}

}  // namespace

TEST(CommandArgs, MissingRequiredKeySentence) {
    auto begin = sample("begin_conversion", {{"conversionId", ArgType::String}});
    // The sentence names key and command twice, once in the general prefix and once in the reason
    // after the colon. It is compared whole because a page may receive it word for word.
    EXPECT_EQ(shell::commands::check_args(begin, Json::object()),
              "invalid args `conversionId` for command `begin_conversion`: command begin_conversion missing required "
              "key conversionId");
    // Keys are case-sensitive.
    EXPECT_EQ(shell::commands::check_args(begin, Json{{"conversionid", "x"}}).value_or("").find("missing required key conversionId") !=
                  std::string::npos,
              true);
    EXPECT_EQ(shell::commands::check_args(begin, Json{{"conversionId", "x"}, {"extra", 5}}), std::nullopt) << "unknown keys are ignored";
}

TEST(CommandArgs, WrongTypesCarryTheReaderText) {
    // "invalid type" means the wrong kind of JSON value, "invalid value" the right kind out of
    // range: -3 is an integer but does not fit u64, while 1.5 is no integer at all. A list is
    // judged by its elements, so ["a", 2] complains of the 2. An empty list does not pass for an
    // empty map.
    struct Row {
        ArgType type;
        Json value;
        const char* detail;  // what follows the prefix
    } rows[] = {
        {ArgType::Number, "300", "invalid type: string \"300\", expected f64"},
        {ArgType::Number, true, "invalid type: boolean `true`, expected f64"},
        {ArgType::String, 5, "invalid type: integer `5`, expected a string"},
        {ArgType::String, nullptr, "invalid type: null, expected a string"},
        {ArgType::Bool, "yes", "invalid type: string \"yes\", expected a boolean"},
        {ArgType::Unsigned, -3, "invalid value: integer `-3`, expected u64"},
        {ArgType::Unsigned, 1.5, "invalid type: floating point `1.5`, expected u64"},
        {ArgType::StringList, Json::array({"a", 2}), "invalid type: integer `2`, expected a string"},
        {ArgType::StringList, "a", "invalid type: string \"a\", expected a sequence"},
        {ArgType::Object, Json::array(), "invalid type: sequence, expected a map"},
    };
    for (const auto& row : rows) {
        // The name and key stay the same for all types, so the prefix is fixed and each row has to
        // give only the part after it.
        auto command = sample("fit_utility_window", {{"height", row.type}});
        EXPECT_EQ(shell::commands::check_args(command, Json{{"height", row.value}}),
                  std::string("invalid args `height` for command `fit_utility_window`: ") + row.detail)
            << row.value.dump();
    }
}

TEST(CommandArgs, FirstFailureInDeclaredOrderWins) {
    auto command = sample("commit_conversion_output", {{"source", ArgType::String},
                                                       {"destination", ArgType::String},
                                                       {"conversionId", ArgType::String, Need::Optional}});
    // Three things are wrong at once: source is missing, and the other two have the wrong type.
    // Only the first in declared order is reported; once source is given, the next call names
    // destination and still not conversionId.
    auto error = shell::commands::check_args(command, Json{{"destination", 3}, {"conversionId", 4}});
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("missing required key source"), std::string::npos) << *error;
    error = shell::commands::check_args(command, Json{{"source", "/a"}, {"destination", 3}, {"conversionId", 4}});
    EXPECT_NE(error->find("invalid args `destination`"), std::string::npos) << *error;
    // Null counts as absent for an optional argument. For a required string the same null is a
    // type error, as the table above shows.
    EXPECT_EQ(shell::commands::check_args(command, Json{{"source", "/a"}, {"destination", "/b"}, {"conversionId", nullptr}}),
              std::nullopt)
        << "an optional argument may be null";
}

TEST(CommandArgs, ArgumentsThatAreNotAnObjectHaveNoKeys) {
    auto command = sample("begin_conversion", {{"conversionId", ArgType::String}});
    // Such values are treated like an empty object. Even a list that holds the key's name does not
    // count as having the key.
    for (const Json& args : {Json(5), Json("text"), Json::array({"conversionId"}), Json(nullptr)}) {
        EXPECT_EQ(shell::commands::check_args(command, args),
                  "invalid args `conversionId` for command `begin_conversion`: command begin_conversion missing "
                  "required key conversionId")
            << args.dump();
    }
    // With nothing declared there is nothing to miss, so even a bare number is accepted.
    EXPECT_EQ(shell::commands::check_args(sample("get_user_os", {}), Json(5)), std::nullopt);
}

TEST(CommandTable, LookupIsExactAndUnknownNamesAreNotHandled) {
    app::register_all_commands();
    EXPECT_NE(shell::commands::find_command("get_user_os"), nullptr);
    EXPECT_EQ(shell::commands::find_command("Get_User_Os"), nullptr);
    EXPECT_EQ(shell::commands::find_command("get_user_os "), nullptr);
    bool answered = false;
    // Returning false and leaving the callback alone belong together: the caller then gives the
    // answer itself, and the page gets one reply, not two.
    bool handled = shell::commands::handle_command({"no_such_command", Json::object(), "main"},
                                       [&](shell::Result<Json>) { answered = true; });
    EXPECT_FALSE(handled);
    EXPECT_FALSE(answered) << "the shell answers \"Command … not found\" for unhandled names";
}

TEST(CommandTable, SyncCommandsAnswerBeforeReturning) {
    app::register_all_commands();
    for (const char* name : {"open_notification_settings", "request_notification_permission"}) {
        // The optional is filled through a reference to this local, so it must be set by the time
        // handle_command() returns. No main loop runs here, and an answer put off until later
        // would leave it empty.
        std::optional<shell::Result<Json>> answer;
        ASSERT_TRUE(shell::commands::handle_command({name, Json::object(), "main"}, [&](shell::Result<Json> r) { answer = r; }));
        ASSERT_TRUE(answer.has_value()) << name;
        ASSERT_TRUE(answer->ok());
        EXPECT_TRUE(answer->value().is_null());
    }
}

TEST(PlatformCommands, OsKeys) {
    EXPECT_EQ(app::platform_commands::platform_key("Linux").value(), "linux_x86_64");
    EXPECT_EQ(app::platform_commands::platform_key("Darwin").value(), "mac_x86_64");
    EXPECT_EQ(app::platform_commands::platform_key("Windows").value(), "windows_x86_64");
    EXPECT_EQ(app::platform_commands::platform_key("FreeBSD").error(), "Unsupported OS: FreeBSD");
    // Expects the Linux key without asking for a name, so this test is meant to run on Linux.
    EXPECT_EQ(app::platform_commands::get_user_os().value(), "linux_x86_64");
}
