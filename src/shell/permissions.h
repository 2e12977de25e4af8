// The permission authority: which window may call which "plugin:SERVICE|command"
// key, and the fixed scopes that hang on grants and services. Built once from
// config/permissions.json while the application context is built, read-only
// afterwards (so safe from any thread without a lock).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace shell::permissions {

// Allow and deny entries of one scope, in the service's own entry form
// (a path pattern text or {"path"}, {"url"}, {"name", …}).
struct ScopeLists {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

// "*" matches any run of characters (also none), "?" one; nothing else is special.
bool glob_match(std::string_view pattern, std::string_view text);

// A window-label glob: "*" any run of characters (also none), "?" one.
class LabelGlob {
public:
    // Fails for an empty pattern or one with brackets, braces or backslashes,
    // which this matcher does not give a meaning.
    static Result<LabelGlob> compile(std::string_view pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return pattern_; }

private:
    std::string pattern_;
};

struct Grant {
    std::vector<LabelGlob> windows;  // one group of windows; any match admits
    std::optional<uint64_t> scope;   // a command scope id, always present in the table
};

struct Authority {
    std::set<std::string, std::less<>> services;           // every service the shell knows by name
    std::map<std::string, std::vector<Grant>, std::less<>> grants;   // by full key "plugin:fs|stat"
    std::map<std::string, std::vector<Grant>, std::less<>> refused;  // matched first; empty in this program
    std::map<uint64_t, ScopeLists> command_scopes;
    std::map<std::string, ScopeLists, std::less<>> global_scopes;  // by service name
    std::vector<std::string> native_event_areas;     // "main" for "main://…"
    std::vector<std::string> native_event_suffixes;  // "-log"
    std::vector<std::string> native_event_names;     // exact names
};

// Builds the authority from the table's JSON text. Fails on a label glob that
// does not compile, a grant naming an unknown window group, service or scope,
// or a malformed table; the sentence names the offending entry.
Result<Authority> build_authority(std::string_view table_json);

// What an admitted call may act on: the command scopes of every grant that
// admitted it, then its service's global scope. Pointers into the authority.
struct Admission {
    std::string service, command;
    std::vector<const ScopeLists*> scopes;
};

// Decides one call of `key` from the window `label`. Refusals carry the
// shell's exact sentences: "Command K not found" for a key that names no known
// service (or has no "plugin:" prefix and "|"), "Command K not allowed by
// ACL" for a key without a matching grant.
Result<Admission> admit(const Authority& authority, std::string_view key, std::string_view label);

// Decides a URL target against {"url": pattern} entries, where "*" matches
// any run of characters over the whole URL text. Deny over allow.
bool url_allowed(std::string_view url, const std::vector<const ScopeLists*>& scopes);

// True for event names only the native core may emit ("main://…", "ffmpeg-log"…).
bool is_native_event(const Authority& authority, std::string_view event);

}  // namespace shell::permissions
