// The shell's services as the pages reach them: "plugin:SERVICE|command"
// keys, admitted by the permission authority for the calling window, then
// handed to the service command registered under that key. Keys that the
// table grants but no service here implements answer "Command K not found".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/json.h"
#include "shell/permissions.h"
#include "shell/result.h"

namespace shell::router {

// What a service command receives: its arguments as the page sent them, the
// calling window, and the scopes its admission carries (command scopes of
// the admitting grants, then the service's global scope).
struct Call {
    const Json& args;
    const std::string& label;
    const std::string& key;
    const std::vector<const permissions::ScopeLists*>& scopes;

    // The argument, or null when absent.
    const Json& arg(const char* name) const;
    // A required text argument; fails with the channel's invalid-args sentence.
    Result<std::string> string(const char* name) const;
    // Absent or null gives nullopt; a value of another type fails.
    Result<std::optional<std::string>> optional_string(const char* name) const;
    // A member of the "options" object (or of the arguments themselves), or null.
    const Json& option(const char* name) const;
    Error invalid(const char* name, const std::string& detail) const;
};

enum class Runs {
    Main,  // on the event-loop thread before the handler returns
    Pool,  // on the worker pool (files, network, D-Bus round trips)
};

using Body = std::function<Result<Json>(const Call&)>;
// Runs on the event-loop thread and answers later, once (dialogs).
using Deferred = std::function<void(const Call&, Reply)>;

struct Command {
    std::string key;  // "plugin:store|get"
    Runs runs = Runs::Main;
    Body body = {};          // either this…
    Deferred deferred = {};  // …or this
};

// Adds a command; a key added twice is a bug of ours (asserted).
void add(Command command);

// What the app service answers about the program.
struct ShellInfo {
    std::string name, version, identifier;
    std::string data_dir;  // the application data directory; empty when unknown
};

// The handler for AppHooks::plugin_commands. Registers every service of the
// shell on first use. The authority is kept for the life of the process.
CommandHandler make_handler(std::shared_ptr<const permissions::Authority> authority, ShellInfo info);

// The authority the handler was made with; only valid after make_handler().
const permissions::Authority& authority();
const ShellInfo& info();

// Bytes for the page: the channel sends them as base64 and the page gets a
// Uint8Array.
Json bytes_value(std::string bytes);

}  // namespace shell::router
