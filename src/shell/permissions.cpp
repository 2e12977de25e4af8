/*
 * Turns the JSON permission table into an Authority and answers questions against it.
 * build_authority reads services, window groups and scopes before the grants, because each grant
 * is checked against them, and the first bad entry it meets ends the build with an error. admit
 * filters one key's grants by window label and collects pointers to the scopes they carry;
 * url_allowed then decides a URL from such a list. Window labels and URLs go through the same
 * glob_match.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <charconv>

namespace shell::permissions {
namespace {

// A missing side stays empty. Entries are copied without looking inside them, so their form
// matters only to the code that later reads them, such as url_allowed.
Result<ScopeLists> read_scope(const Json& value, const std::string& where) {
    if (!value.is_object()) return fail("the scope " + where + " is not an object");
    ScopeLists lists;
    for (const char* side : {"allow", "deny"}) {
        auto it = value.find(side);
        if (it == value.end()) continue;
        if (!it->is_array()) return fail("the " + std::string(side) + " list of the scope " + where + " is not a list");
        auto& out = std::string_view(side) == "allow" ? lists.allow : lists.deny;
        out.assign(it->begin(), it->end());
    }
    return lists;
}

// A missing key gives an empty list, while a single item that is not text fails the whole table.
Result<std::vector<std::string>> read_strings(const Json& table, const char* key) {
    std::vector<std::string> out;
    auto it = table.find(key);
    if (it == table.end()) return out;
    if (!it->is_array()) return fail(std::string("the table's ") + key + " is not a list");
    for (const auto& item : *it) {
        if (!item.is_string()) return fail(std::string("the table's ") + key + " holds a value that is not text");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Flattens rows into lists by full key, with one Grant for each pair of window group and command.
// A row for service "fs" with two commands and two groups adds four grants, two under each key.
// The grants and the refused commands share this form and these checks.
Result<std::map<std::string, std::vector<Grant>, std::less<>>> read_grants(
    const Json& rows, const std::map<std::string, std::vector<LabelGlob>>& groups, const Authority& authority,
    const char* what) {
    std::map<std::string, std::vector<Grant>, std::less<>> out;
    if (!rows.is_array()) return fail(std::string("the ") + what + " table is not a list");
    for (const auto& row : rows) {
        // A missing member reads as null here and fails the same type test as a wrong one.
        // is_object comes first because value() throws on anything but an object.
        if (!row.is_object() || !row.value("service", Json()).is_string() || !row.value("commands", Json()).is_array() ||
            !row.value("windows", Json()).is_array())
            return fail(std::string("a row of the ") + what + " table lacks service, commands or windows");
        std::string service = row["service"];
        if (!authority.services.count(service)) return fail("a grant names the unknown service " + service);
        std::optional<uint64_t> scope;
        // Without a scope member the grant admits calls but adds no command scope. A member that
        // is present must be an unsigned number, so null and negative ids fail.
        if (auto it = row.find("scope"); it != row.end()) {
            if (!it->is_number_unsigned()) return fail("a grant of " + service + " has a scope id that is not a number");
            scope = it->get<uint64_t>();
            // admit looks this id up with at(), which would throw for an unknown one.
            if (!authority.command_scopes.count(*scope))
                return fail("a grant of " + service + " names the unknown scope " + std::to_string(*scope));
        }
        for (const auto& group_name : row["windows"]) {
            auto group = group_name.is_string() ? groups.find(group_name.get<std::string>()) : groups.end();
            if (group == groups.end()) return fail("a grant of " + service + " names an unknown window group");
            for (const auto& command : row["commands"]) {
                if (!command.is_string()) return fail("a grant of " + service + " has a command that is not text");
                // The grant gets its own copy of the group's globs, since the groups map is local
                // to build_authority.
                out["plugin:" + service + "|" + command.get<std::string>()].push_back(Grant{group->second, scope});
            }
        }
    }
    return out;
}

bool grant_matches(const Grant& grant, std::string_view label) {
    return std::any_of(grant.windows.begin(), grant.windows.end(), [&](const LabelGlob& w) { return w.matches(label); });
}

bool any_grant_matches(const std::vector<Grant>& grants, std::string_view label) {
    return std::any_of(grants.begin(), grants.end(), [&](const Grant& g) { return grant_matches(g, label); });
}

}  // namespace

// After a mismatch behind a "*", the star takes in one more character and matching starts again
// right after it. For "a*c" on "abcc" the star first covers "b", which leaves one "c" over, then
// "bc", and the last "c" completes the match. Only the latest star is remembered, because widening
// an earlier one could not help.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative "*" matching with one backtrack point: linear in practice.
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Pattern left over once the text is used up is a mismatch: "main-?" does not match "main-".
    return p == pattern.size();
}

Result<LabelGlob> LabelGlob::compile(std::string_view pattern) {
    if (pattern.empty() || pattern.find_first_of("[]{}\\") != std::string_view::npos)
        return fail("invalid window-label pattern `" + std::string(pattern) + "`");
    LabelGlob glob;
    glob.pattern_ = std::string(pattern);
    return glob;
}

bool LabelGlob::matches(std::string_view label) const { return glob_match(pattern_, label); }

Result<Authority> build_authority(std::string_view table_json) {
    std::string error;
    Json table = parse_json(table_json, &error);
    if (table.is_discarded() || !table.is_object()) return fail("invalid permission table: " + error);

    Authority authority;
    auto services = read_strings(table, "services");
    if (!services) return services.take_error();
    authority.services.insert(services.value().begin(), services.value().end());

    // Named copies: iterating items() of a temporary would dangle.
    const Json group_table = table.value("windowGroups", Json::object());
    const Json scope_table = table.value("commandScopes", Json::object());
    const Json global_table = table.value("globalScopes", Json::object());
    std::map<std::string, std::vector<LabelGlob>> groups;
    // A group enters the map with its first pattern, so one with an empty list stays unknown to
    // the grants.
    for (const auto& [name, patterns] : group_table.items()) {
        if (!patterns.is_array()) return fail("the window group " + name + " is not a list");
        for (const auto& p : patterns) {
            // A pattern that is not text is compiled as empty text, which compile refuses, so it
            // fails like any bad glob.
            auto glob = LabelGlob::compile(p.is_string() ? p.get<std::string>() : std::string());
            if (!glob) return glob.take_error();
            groups[name].push_back(std::move(glob).value());
        }
    }

    for (const auto& [id_text, value] : scope_table.items()) {
        uint64_t id = 0;
        auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
        // The whole key must be the number: "12a" stops before its end, and a value over 64 bits
        // sets ec.
        if (ec != std::errc() || end != id_text.data() + id_text.size()) return fail("invalid scope id " + id_text);
        auto lists = read_scope(value, id_text);
        if (!lists) return lists.take_error();
        authority.command_scopes[id] = std::move(lists).value();
    }
    for (const auto& [service, value] : global_table.items()) {
        auto lists = read_scope(value, service);
        if (!lists) return lists.take_error();
        authority.global_scopes[service] = std::move(lists).value();
    }

    auto grants = read_grants(table.value("grants", Json::array()), groups, authority, "grant");
    if (!grants) return grants.take_error();
    authority.grants = std::move(grants).value();
    auto refused = read_grants(table.value("refused", Json::array()), groups, authority, "refused-command");
    if (!refused) return refused.take_error();
    authority.refused = std::move(refused).value();

    for (auto [key, out] : {std::pair{"nativeEventAreas", &authority.native_event_areas},
                            std::pair{"nativeEventSuffixes", &authority.native_event_suffixes},
                            std::pair{"nativeEventNames", &authority.native_event_names}}) {
        auto list = read_strings(table, key);
        if (!list) return list.take_error();
        *out = std::move(list).value();
    }
    return authority;
}

// The order of the tests decides the sentence: the key's form and service first, then refusals,
// then grants.
Result<Admission> admit(const Authority& authority, std::string_view key, std::string_view label) {
    const std::string name(key);
    constexpr std::string_view prefix = "plugin:";
    size_t bar = key.find('|');
    if (key.substr(0, prefix.size()) != prefix || bar == std::string_view::npos)
        return fail("Command " + name + " not found");
    // The prefix holds no "|", so bar lies at or behind its end and the subtraction cannot wrap.
    // "plugin:fs|stat" has bar at 9, which gives two characters from position 7, "fs".
    std::string_view service = key.substr(prefix.size(), bar - prefix.size());
    if (!authority.services.count(service)) return fail("Command " + name + " not found");

    const std::string refusal = "Command " + name + " not allowed by ACL";
    // A refusal binds only the windows its globs match; for others the key goes on to the grants.
    if (auto it = authority.refused.find(key); it != authority.refused.end() && any_grant_matches(it->second, label))
        return fail(refusal);
    auto it = authority.grants.find(key);
    if (it == authority.grants.end()) return fail(refusal);

    Admission admission{std::string(service), std::string(key.substr(bar + 1)), {}};
    // Kept apart from the scopes, because a matching grant without a scope admits the call and
    // adds nothing to the list.
    bool admitted = false;
    // Does not stop at the first match: the call carries the scopes of all matching grants
    // together.
    for (const Grant& grant : it->second) {
        if (!grant_matches(grant, label)) continue;
        admitted = true;
        if (grant.scope) admission.scopes.push_back(&authority.command_scopes.at(*grant.scope));
    }
    if (!admitted) return fail(refusal);
    // Reached only by admitted calls, so a global scope widens or narrows a call but cannot admit
    // one.
    if (auto global = authority.global_scopes.find(service); global != authority.global_scopes.end())
        admission.scopes.push_back(&global->second);
    return admission;
}

// The scopes count as one pool: a matching deny in one overrides a matching allow in another.
// Entries without a text "url" are skipped on both sides, and an empty list of scopes allows
// nothing.
bool url_allowed(std::string_view url, const std::vector<const ScopeLists*>& scopes) {
    auto any = [&](bool deny) {
        for (const auto* scope : scopes)
            for (const Json& entry : deny ? scope->deny : scope->allow) {
                if (!entry.is_object()) continue;
                auto pattern = entry.find("url");
                if (pattern != entry.end() && pattern->is_string() &&
                    glob_match(pattern->get_ref<const std::string&>(), url))
                    return true;
            }
        return false;
    };
    return !any(true) && any(false);
}

bool is_native_event(const Authority& authority, std::string_view event) {
    for (const auto& name : authority.native_event_names)
        if (event == name) return true;
    // The size test comes first because the subtraction would wrap for an event shorter than the
    // suffix.
    for (const auto& suffix : authority.native_event_suffixes)
        if (event.size() >= suffix.size() && event.substr(event.size() - suffix.size()) == suffix) return true;
    auto sep = event.find("://");
    if (sep == std::string_view::npos) return false;
    std::string_view area = event.substr(0, sep);
    return std::find(authority.native_event_areas.begin(), authority.native_event_areas.end(), area) !=
           authority.native_event_areas.end();
}

}  // namespace shell::permissions
