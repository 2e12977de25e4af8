/*
 * Keeps a process-wide table of commands by name, checks a request's JSON arguments against what
 * the command declares, and runs its body. handle_command() looks the command up, lets
 * check_args() refuse bad arguments, then calls the body directly or passes a copy of the request
 * to run_blocking(). Bodies read their arguments through the getters of Call, which convert
 * without checking types and so depend on that earlier check. The table has no lock, so
 * registration must be over before other threads look commands up.
 */
#include "shell/commands.h"

#include <cassert>
#include <map>
#include <memory>

#include "shell/main_thread.h"

namespace shell::commands {
namespace {

// Allocated once and never freed, so a command still running while the process exits does not lose
// its entry. std::less<> allows lookup by string_view without building a string.
std::map<std::string, Command, std::less<>>& table() {
    static auto* commands = new std::map<std::string, Command, std::less<>>();
    return *commands;
}

const char* expected_text(ArgType type) {
    switch (type) {
        case ArgType::String: return "a string";
        case ArgType::Bool: return "a boolean";
        case ArgType::Number: return "f64";
        case ArgType::Integer: return "i64";
        case ArgType::Unsigned: return "u64";
        case ArgType::StringList: return "a sequence";
        case ArgType::List: return "a sequence";
        case ArgType::Object: return "a map";
        case ArgType::Any: return "any value";
    }
    return "a value";
}

// True for signed and unsigned integers alike; 3.0 is stored as a float and is refused.
bool is_integral(const Json& v) {
    if (v.is_number_integer()) return true;
    return false;
}

std::optional<std::string> type_error(ArgType type, const Json& value) {
    // For `true` where a string is due, this reads "invalid type: boolean `true`, expected a
    // string".
    auto mismatch = [&](const char* expected, const Json& found) {
        return "invalid type: " + found_text(found) + ", expected " + expected;
    };
    switch (type) {
        case ArgType::String:
            if (!value.is_string()) return mismatch(expected_text(type), value);
            break;
        case ArgType::Bool:
            if (!value.is_boolean()) return mismatch(expected_text(type), value);
            break;
        case ArgType::Number:
            if (!value.is_number()) return mismatch(expected_text(type), value);
            break;
        case ArgType::Integer:
            if (!is_integral(value)) return mismatch(expected_text(type), value);
            break;
        case ArgType::Unsigned:
            // A non-negative integer may be stored as signed, so both kinds are accepted. -1 has
            // the right type but a wrong value and reads "invalid value: integer `-1`, expected
            // u64", while 1.5 is reported as an invalid type.
            if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<int64_t>() >= 0))
                return value.is_number_integer() ? "invalid value: " + found_text(value) + ", expected u64"
                                                 : mismatch(expected_text(type), value);
            break;
        case ArgType::StringList:
            if (!value.is_array()) return mismatch(expected_text(type), value);
            // The message describes the offending item, not the list: ["a", 3] reports integer
            // `3`.
            for (const auto& item : value)
                if (!item.is_string()) return mismatch("a string", item);
            break;
        case ArgType::List:
            if (!value.is_array()) return mismatch(expected_text(type), value);
            break;
        case ArgType::Object:
            if (!value.is_object()) return mismatch(expected_text(type), value);
            break;
        case ArgType::Any:
            break;
    }
    return std::nullopt;
}

// Call::json() returns a reference, so its fallback must outlive the call.
const Json& null_json() {
    static const Json value;
    return value;
}

}  // namespace

std::string found_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::string: return "string " + to_js_text(value);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// An explicit null counts as absent, which is why the getters below give their empty value for it
// instead of failing to convert.
bool Call::has(const char* key) const {
    if (!args.is_object()) return false;
    auto it = args.find(key);
    return it != args.end() && !it->is_null();
}

// The conversion throws when the value is of another type, so the key should be declared as a
// string in the command's arguments.
std::string Call::string(const char* key) const { return has(key) ? args.at(key).get<std::string>() : std::string(); }

// Unlike string(), this tells an absent argument from an empty one.
std::optional<std::string> Call::optional_string(const char* key) const {
    if (!has(key)) return std::nullopt;
    return args.at(key).get<std::string>();
}

bool Call::boolean(const char* key) const { return has(key) && args.at(key).get<bool>(); }

double Call::number(const char* key) const { return has(key) ? args.at(key).get<double>() : 0.0; }

std::vector<std::string> Call::strings(const char* key) const {
    std::vector<std::string> out;
    if (!has(key)) return out;
    for (const auto& item : args.at(key)) out.push_back(item.get<std::string>());
    return out;
}

const Json& Call::json(const char* key) const { return has(key) ? args.at(key) : null_json(); }

void register_command(Command command) {
    auto& commands = table();
    // emplace leaves an existing entry in place. Where assertions are compiled out, a second
    // registration is dropped and the first one stays; `inserted` is then unused, hence the
    // attribute.
    [[maybe_unused]] bool inserted = commands.emplace(command.name, command).second;
    assert(inserted && "command registered twice");
}

// The pointer stays good while other commands are added, since map nodes do not move and nothing
// here erases them.
const Command* find_command(std::string_view name) {
    auto& commands = table();
    auto it = commands.find(name);
    return it == commands.end() ? nullptr : &it->second;
}

// Stops at the first argument that fails, in declared order. Keys the command does not declare are
// passed over without an error.
std::optional<std::string> check_args(const Command& command, const Json& args) {
    const std::string prefix_tail = " for command `" + command.name + "`: ";
    for (const Arg& arg : command.args) {
        const std::string prefix = std::string("invalid args `") + arg.key + "`" + prefix_tail;
        if (!args.is_object()) {
            // Arguments that are not an object have no keys at all.
            if (arg.need == Need::Optional) continue;
            return prefix + "command " + command.name + " missing required key " + arg.key;
        }
        auto it = args.find(arg.key);
        // A null for a required key is not treated as missing: it goes on to type_error(), which
        // refuses it except for ArgType::Any.
        if (it == args.end() || (it->is_null() && arg.need == Need::Optional)) {
            if (arg.need == Need::Optional) continue;
            return prefix + "command " + command.name + " missing required key " + arg.key;
        }
        if (auto error = type_error(arg.type, *it)) return prefix + *error;
    }
    return std::nullopt;
}

// False means the name is unknown and `reply` was not called, so the caller still has to answer.
// Refused arguments count as handled, with the failure sent through `reply`.
bool handle_command(const CommandRequest& request, const Reply& reply) {
    const Command* command = find_command(request.name);
    if (!command) return false;
    if (auto error = check_args(*command, request.args)) {
        reply(fail(*error));
        return true;
    }
    if (command->mode == Mode::Sync) {
        Call call{request.args, request.label, command->name};
        // The body runs on the caller's thread, and the answer is given before this function
        // returns.
        reply(command->body(call));
        return true;
    }
    // The job may run after the caller's request is gone, so it holds its own copy; the shared
    // pointer lets copies of the lambda share it.
    auto owned = std::make_shared<CommandRequest>(request);
    run_blocking([owned, command, reply] {
        Call call{owned->args, owned->label, command->name};
        Result<Json> result = fail("Command failed");
        try {
            result = command->body(call);
        } catch (const std::exception& e) {
            // A bug of ours must not leave the page's promise unsettled.
            result = fail(e.what());
        }
        reply(std::move(result));
    });
    return true;
}

}  // namespace shell::commands
