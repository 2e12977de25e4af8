/*
 * Turns the page's JSON catalogue into a ShellMenu by composing small readers, each filling an
 * output reference and returning nullopt on success or an error sentence. read_shell_menu binds
 * each named field to a member of a local menu; read_struct walks the JSON and calls those bound
 * readers, which descend through list_of and map_of. The first failure goes straight back up and
 * ends the reading, so a half-filled menu is never returned.
 */
#include "shell_menu/catalogue.h"

#include <functional>
#include <optional>

#include "shell/commands.h"

namespace shell_menu {
namespace {

using shell::Json;
using Failure = std::optional<std::string>;  // nullopt: read fine

Failure invalid_type(const Json& found, const std::string& expected) {
    return "invalid type: " + shell::commands::found_text(found) + ", expected " + expected;
}

Failure read_string(const Json& value, std::string& out) {
    if (!value.is_string()) return invalid_type(value, "a string");
    out = value.get<std::string>();
    return std::nullopt;
}

Failure read_bool(const Json& value, bool& out) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    out = value.get<bool>();
    return std::nullopt;
}

template <class T>
using Reader = std::function<Failure(const Json&, T&)>;

// Readers nest: list_of(list_of(text)) reads [["png"],["pdf","x"]]. The item reader is captured by
// value because the returned closure outlives this call's parameter.
template <class T>
Reader<std::vector<T>> list_of(Reader<T> item) {
    return [item](const Json& value, std::vector<T>& out) -> Failure {
        if (!value.is_array()) return invalid_type(value, "a sequence");
        out.clear();
        for (const Json& element : value) {
            T read{};
            if (auto failure = item(element, read)) return failure;
            out.push_back(std::move(read));
        }
        return std::nullopt;
    };
}

template <class T>
Reader<std::map<std::string, T>> map_of(Reader<T> item) {
    return [item](const Json& value, std::map<std::string, T>& out) -> Failure {
        if (!value.is_object()) return invalid_type(value, "a map");
        out.clear();
        for (const auto& [key, element] : value.items()) {
            T read{};
            if (auto failure = item(element, read)) return failure;
            out.emplace(key, std::move(read));
        }
        return std::nullopt;
    };
}

// The target is already bound inside read, so fields of different types fit in one vector. An
// optional field may be absent, but if present it is still read: a null there fails.
struct Field {
    const char* key;
    std::function<Failure(const Json&)> read;
    bool required = true;
};

// A record read by the JSON reader's struct rules: from an object by exact
// key (unknown keys skipped), or from an array holding the fields in order.
Failure read_struct(const Json& value, const std::string& name, const std::vector<Field>& fields) {
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, element] : value.items()) {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (key != fields[i].key) continue;
                if (auto failure = fields[i].read(element)) return failure;
                seen[i] = true;
            }
        }
        // Missing fields are looked for only after every present key was read, so a wrong type in
        // one field is reported ahead of another field's absence.
        for (size_t i = 0; i < fields.size(); ++i)
            if (!seen[i] && fields[i].required) return std::string("missing field `") + fields[i].key + "`";
        return std::nullopt;
    }
    // Position i feeds field i. For ShellMenu, three elements fail with "invalid length 3,
    // expected struct ShellMenu with 5 elements", while four pass because the fifth field is
    // optional.
    if (value.is_array()) {
        const std::string expected = "struct " + name + " with " + std::to_string(fields.size()) + " elements";
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i < value.size()) {
                if (auto failure = fields[i].read(value[i])) return failure;
            } else if (fields[i].required) {
                return "invalid length " + std::to_string(i) + ", expected " + expected;
            }
        }
        if (value.size() > fields.size())
            return "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array";
        return std::nullopt;
    }
    return invalid_type(value, "struct " + name);
}

// The closure keeps a reference to target, so it must run while target lives; the callers here use
// it up within one read_struct call.
template <class T>
std::function<Failure(const Json&)> into(T& target, Reader<T> reader) {
    return [&target, reader](const Json& value) { return reader(value, target); };
}

Failure read_labels(const Json& value, MenuLabels& out) {
    const Reader<std::string> text = read_string;
    return read_struct(value, "MenuLabels",
                       {{"convertTo", into(out.convert_to, text)},
                        {"compress", into(out.compress, text)},
                        {"open", into(out.open, text)},
                        {"balanced", into(out.balanced, text)},
                        {"smallest", into(out.smallest, text)},
                        {"needs", into(out.needs, text)}});
}

}  // namespace

shell::Result<ShellMenu> read_shell_menu(const Json& value) {
    ShellMenu menu;
    const Reader<std::string> text = read_string;
    const auto texts = list_of(text);
    // A bare function cannot tell the compiler what T is, hence the explicit into<MenuLabels> and
    // into<bool>; text and the built readers are already Reader objects, so T is deduced from
    // them.
    auto failure = read_struct(value, "ShellMenu",
                               {{"labels", into<MenuLabels>(menu.labels, read_labels)},
                                {"popular", into(menu.popular, map_of(texts))},
                                {"targets", into(menu.targets, map_of(list_of(texts)))},
                                {"compress", into(menu.compress, texts)},
                                {"compressEnabled", into<bool>(menu.compress_enabled, read_bool), false}});
    if (failure) return shell::fail(*failure);
    return menu;
}

}  // namespace shell_menu
