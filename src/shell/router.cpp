/*
 * Carries a page's call to the service command behind its key. make_handler stores the authority
 * and the program's details, lets the services fill the command table, and returns a handler that
 * admits a call, looks up its command and runs it in one of three ways: deferred, at once, or on
 * the worker pool. Commands read their arguments through Call, whose helpers turn unusable values
 * into errors for the page. The table has no lock; it is filled before make_handler returns the
 * handler.
 */
#include "shell/router.h"

#include <cassert>
#include <map>
#include <mutex>

#include "shell/main_thread.h"

namespace shell::router {

// Each service file registers its own commands.
void register_app_event_path();
void register_store();
void register_fs();
void register_dialogs();
void register_opening();
void register_os();
void register_http();
void register_window();

namespace {

// Allocated once and not freed, so the map is still there for a pool task running while the
// process exits. Map nodes do not move, which lets the handler hold a reference to a Command
// across threads.
std::map<std::string, Command, std::less<>>& table() {
    static auto* commands = new std::map<std::string, Command, std::less<>>();
    return *commands;
}

std::shared_ptr<const permissions::Authority> g_authority;
ShellInfo g_info;

// Gives arg() an object to refer to when an argument is absent.
const Json& null_json() {
    static const Json value;
    return value;
}

void register_all() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_app_event_path();
        register_store();
        register_fs();
        register_dialogs();
        register_opening();
        register_os();
        register_http();
        register_window();
    });
}

// Everything a call needs once it leaves the handler for another thread.
struct OwnedCall {
    Json args;
    std::string label, key;
    // These lead into g_authority, which must outlive the call.
    std::vector<const permissions::ScopeLists*> scopes;
    // A Call holds only references, so this one is valid only while its OwnedCall lives.
    Call call() const { return Call{args, label, key, scopes}; }
};

}  // namespace

const Json& Call::arg(const char* name) const {
    if (!args.is_object()) return null_json();
    auto it = args.find(name);
    return it == args.end() ? null_json() : *it;
}

Error Call::invalid(const char* name, const std::string& detail) const {
    // "plugin:store|get" gives "get"; a key without "|" is kept whole, as npos + 1 is 0.
    std::string command = key.substr(key.find('|') + 1);
    return fail("invalid args `" + std::string(name) + "` for command `" + command + "`: " + detail);
}

Result<std::string> Call::string(const char* name) const {
    const Json& value = arg(name);
    // An explicit null counts as missing too.
    if (value.is_null()) return invalid(name, "missing required key " + std::string(name));
    if (!value.is_string()) return invalid(name, "invalid type, expected a string");
    return value.get<std::string>();
}

Result<std::optional<std::string>> Call::optional_string(const char* name) const {
    const Json& value = arg(name);
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return invalid(name, "invalid type, expected a string");
    return std::optional<std::string>(value.get<std::string>());
}

// A member found in "options" wins even when it is null; only its absence leads to the arguments
// themselves.
const Json& Call::option(const char* name) const {
    const Json& options = arg("options");
    if (options.is_object()) {
        auto it = options.find(name);
        if (it != options.end()) return *it;
    }
    return arg(name);
}

void add(Command command) {
    // emplace keeps the first command on a duplicate key. The attribute is for builds with NDEBUG,
    // where the assert and its use of the flag vanish.
    [[maybe_unused]] bool inserted = table().emplace(command.key, command).second;
    assert(inserted && "service command registered twice");
}

const permissions::Authority& authority() { return *g_authority; }
const ShellInfo& info() { return g_info; }

Json bytes_value(std::string bytes) {
    return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

CommandHandler make_handler(std::shared_ptr<const permissions::Authority> authority, ShellInfo info) {
    g_authority = std::move(authority);
    g_info = std::move(info);
    register_all();
    return [](const CommandRequest& request, const Reply& reply) {
        auto admission = permissions::admit(*g_authority, request.name, request.label);
        if (!admission) {
            reply(admission.take_error());
            return true;
        }
        auto it = table().find(request.name);
        if (it == table().end()) return false;  // granted, but no service here implements it
        const Command& command = it->second;
        // Copied because deferred and pooled commands can outlive this handler call, while the
        // request is only lent to it.
        auto owned = std::make_shared<OwnedCall>(
            OwnedCall{request.args, request.label, request.name, std::move(admission.value().scopes)});
        if (command.deferred) {
            // The callback holds owned, so the arguments stay alive until the answer comes.
            command.deferred(owned->call(), [owned, reply](Result<Json> result) { reply(std::move(result)); });
        } else if (command.runs == Runs::Main) {
            reply(command.body(owned->call()));
        } else {
            run_blocking([owned, &command, reply] {
                // A Result has no empty state, so it needs a starting value.
                Result<Json> result = fail("Command failed");
                try {
                    result = command.body(owned->call());
                } catch (const std::exception& e) {
                    // A bug of ours must not leave the page's promise unsettled.
                    result = fail(e.what());
                }
                reply(std::move(result));
            });
        }
        // True says the call was taken; a deferred or pooled answer may still be on its way.
        return true;
    };
}

}  // namespace shell::router
