// The program's own command table: every command the pages may send that
// is not a "plugin:" service, with its argument keys and its mode. Feature
// modules add their commands with register_command() before the loop runs;
// the application decides the order in which modules register.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/json.h"
#include "shell/result.h"

namespace shell::commands {

enum class Mode {
    Sync,   // runs on the event-loop thread before the handler returns
    Async,  // runs on the worker pool; answers when it ends
};

enum class ArgType { String, Bool, Number, Integer, Unsigned, StringList, List, Object, Any };
enum class Need { Required, Optional };  // optional: absent or null

struct Arg {
    const char* key;  // camelCase, case-sensitive
    ArgType type;
    Need need = Need::Required;
};

// What a command body receives. Its declared arguments were checked, so the
// typed getters cannot fail for them.
struct Call {
    const Json& args;
    const std::string& label;  // the calling window
    const std::string& name;

    bool has(const char* key) const;  // present and not null
    std::string string(const char* key) const;
    std::optional<std::string> optional_string(const char* key) const;
    bool boolean(const char* key) const;
    double number(const char* key) const;
    std::vector<std::string> strings(const char* key) const;
    const Json& json(const char* key) const;
};

using Body = std::function<Result<Json>(const Call&)>;

struct Command {
    std::string name;
    Mode mode;
    std::vector<Arg> args;  // read in this order; the first failure answers
    Body body;
};

// Adds a command; a second command of the same name replaces nothing and
// is a bug of ours (asserted).
void register_command(Command command);
const Command* find_command(std::string_view name);

// The JSON reader's words for a value it did not expect ("integer `5`",
// "string \"x\"", "sequence", "map", "null"), as the argument errors use them.
std::string found_text(const Json& value);

// The first argument failure, as the sentence the page receives.
std::optional<std::string> check_args(const Command& command, const Json& args);

// The shell's handler for non-"plugin:" names; false when the name is unknown.
bool handle_command(const CommandRequest& request, const Reply& reply);

}  // namespace shell::commands
