/*
 * Registers commands that answer with an error for whatever arguments they get. quick_workflow_run
 * first checks the shape of its action through quick_action_error, then the range of strength,
 * then the calling window, so a malformed call learns what is wrong with it before it meets the
 * fixed refusal.
 */
#include "quick/workflow_test.h"

#include "shell/commands.h"

namespace quick {
namespace {

using shell::commands::ArgType;
using shell::commands::Call;
using shell::commands::Mode;
using shell::commands::Need;
using shell::Json;
using shell::Result;

// Shared by the run and cleanup commands.
constexpr const char* kNotEnabled = "Right-click workflow testing is not enabled";

// For the key "action" and a missing tag this gives "invalid args `action` for command
// `quick_workflow_run`: missing field `action`".
std::string invalid(const char* command, const char* key, const std::string& why) {
    return std::string("invalid args `") + key + "` for command `" + command + "`: " + why;
}

}  // namespace

// Reports the first problem only: the value's type, then the tag, then the one field that tag
// needs. Other members are ignored, so {"action":"crop","format":1} passes.
std::optional<std::string> quick_action_error(const Json& value) {
    if (!value.is_object()) return "invalid type: " + shell::commands::found_text(value) + ", expected a QuickAction";
    auto tag = value.find("action");
    if (tag == value.end()) return "missing field `action`";
    if (!tag->is_string()) return "invalid type: " + shell::commands::found_text(*tag) + ", expected a string";
    const std::string action = tag->get<std::string>();
    // These three need nothing beyond the tag.
    if (action == "crop" || action == "trim" || action == "open") return std::nullopt;
    if (action == "convert") {
        auto format = value.find("format");
        if (format == value.end()) return "missing field `format`";
        // Any string passes as a format, even an empty one; whether the format is known is not
        // tested here.
        if (!format->is_string()) return "invalid type: " + shell::commands::found_text(*format) + ", expected a string";
        return std::nullopt;
    }
    if (action == "compress") {
        auto preset = value.find("preset");
        if (preset == value.end()) return "missing field `preset`";
        // A preset of the wrong type and an unknown preset share one message, unlike format, which
        // has its own text for a wrong type.
        if (!preset->is_string() || (*preset != "balanced" && *preset != "smallest"))
            return "unknown variant " + shell::commands::found_text(*preset) + ", expected `balanced` or `smallest`";
        return std::nullopt;
    }
    // Reached only by a string tag that matched none of the branches above.
    return "unknown variant `" + action + "`, expected one of `convert`, `compress`, `crop`, `trim`, `open`";
}

void register_workflow_test_commands() {
    shell::commands::register_command(
        {"quick_workflow_run",
         Mode::Async,
         {{"source", ArgType::String},
          {"action", ArgType::Object},
          {"strength", ArgType::Unsigned, Need::Optional},
          {"edit", ArgType::Any, Need::Optional}},
         [](const Call& call) -> Result<Json> {
             // The registration asks only for an object; its members are checked here.
             if (auto why = quick_action_error(call.json("action")))
                 return shell::fail(invalid("quick_workflow_run", "action", *why));
             // strength is optional, so has comes before json. Reading 64 bits keeps 256 from
             // wrapping to 0: 255 passes and 256 is refused.
             if (call.has("strength") && call.json("strength").get<uint64_t>() > 255)
                 return shell::fail(invalid("quick_workflow_run", "strength",
                                            "invalid value: " + shell::commands::found_text(call.json("strength")) +
                                                ", expected u8"));
             // Comes after the argument checks, so a call from another window with a bad action
             // gets the argument error.
             if (call.label != "main") return shell::fail("Workflow controller must run in the main window");
             return shell::fail(kNotEnabled);
         }});
    // Takes any value as the job and answers the same without looking at it.
    shell::commands::register_command({"quick_workflow_started", Mode::Sync, {{"job", ArgType::Any}}, [](const Call&) -> Result<Json> {
                                           return shell::fail("Only the real test worker may report a job");
                                       }});
    shell::commands::register_command({"quick_workflow_finished", Mode::Sync, {{"report", ArgType::Any}},
                                       [](const Call&) -> Result<Json> {
                                           return shell::fail("Only the real test worker may finish a job");
                                       }});
    // The directory must be given as a string, but the handler never reads it, so nothing is
    // deleted.
    shell::commands::register_command({"quick_workflow_cleanup", Mode::Sync, {{"directory", ArgType::String}},
                                       [](const Call&) -> Result<Json> { return shell::fail(kNotEnabled); }});
}

}  // namespace quick
