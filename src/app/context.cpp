/*
 * Turns the embedded JSON configuration and the permission table into one AppContext and keeps it
 * for the rest of the run. build_context() works on a local object and returns at the first
 * failure, so a broken configuration leaves no global state behind. install_context() then hands
 * the window configurations to the shell and moves the object into g_context, from where context()
 * serves it. The small readers at the top replace a missing or wrongly typed field with a default,
 * while the version and permission parsers fail the whole build.
 */
#include "app/context.h"

#include <charconv>
#include <memory>

namespace app {
namespace {

// Null until install_context() runs; owns the context that context() hands out by reference.
std::unique_ptr<AppContext> g_context;

// Accepts plain decimal digits that fit an unsigned. "0" passes but "01" does not, "1x" fails
// because parsing stops before the end of the text, and a number too large fails through ec.
bool parse_number(std::string_view text, unsigned& out) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Checks dot-separated identifiers made of letters, digits and hyphens, none of them empty: "rc.1"
// passes, "a..b" fails.
bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    size_t start = 0;
    // The bound is <= so that a trailing dot is caught: for "a." start becomes 2, equal to the
    // size, and the extra pass finds an empty part.
    while (start <= text.size()) {
        size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return false;
        for (char c : part)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

// A value of another type counts as absent, here and in the two readers below, so a wrongly typed
// field gets the default without an error.
std::string string_or(const shell::Json& object, const char* key, std::string fallback) {
    auto it = object.find(key);
    return (it != object.end() && it->is_string()) ? it->get<std::string>() : fallback;
}

// Reads through double, so a fractional number loses its fraction: 800.9 gives 800.
int int_or(const shell::Json& object, const char* key, int fallback) {
    auto it = object.find(key);
    return (it != object.end() && it->is_number()) ? static_cast<int>(it->get<double>()) : fallback;
}

bool bool_or(const shell::Json& object, const char* key, bool fallback) {
    auto it = object.find(key);
    return (it != object.end() && it->is_boolean()) ? it->get<bool>() : fallback;
}

}  // namespace

shell::Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view core = text;
    // The build part is cut off before the dash is searched, because it may contain hyphens
    // itself: "1.0.0+a-b" has build "a-b" and no pre-release. "1.0.0-rc.1+b5" leaves build "b5",
    // then pre-release "rc.1", then core "1.0.0".
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(version.build)) return shell::fail("invalid build metadata in version " + std::string(text));
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        if (!valid_identifiers(version.pre_release)) return shell::fail("invalid pre-release in version " + std::string(text));
        core = core.substr(0, dash);
    }
    size_t first = core.find('.');
    // Without a first dot the search is skipped, since npos + 1 would wrap to 0 and restart at the
    // beginning.
    size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
    if (second == std::string_view::npos || core.find('.', second + 1) != std::string_view::npos ||
        !parse_number(core.substr(0, first), version.major) ||
        !parse_number(core.substr(first + 1, second - first - 1), version.minor) ||
        !parse_number(core.substr(second + 1), version.patch))
        return shell::fail("invalid version " + std::string(text));
    return version;
}

shell::Result<AppContext> build_context(std::string_view config_json, std::string_view permissions_json) {
    std::string error;
    shell::Json config = shell::parse_json(config_json, &error);
    if (config.is_discarded() || !config.is_object()) return shell::fail("invalid configuration: " + error);

    AppContext context;
    context.product_name = string_or(config, "productName", "");
    context.identifier = string_or(config, "identifier", "");
    context.version = string_or(config, "version", "");
    if (context.product_name.empty() || context.identifier.empty())
        return shell::fail("the configuration has no product name or identifier");

    // A missing section becomes an empty object, so the reads below fall back to their defaults.
    const shell::Json package = config.value("package", shell::Json::object());
    context.package.name = string_or(package, "name", context.product_name);
    // The top-level version is the fallback. One of the two has to be present, because an empty
    // text does not parse and fails the build.
    auto version = parse_semantic_version(string_or(package, "version", context.version));
    if (!version) return version.take_error();
    context.package.version = version.value();
    // Entries that are not strings are skipped, unlike a malformed window below, which fails the
    // build.
    if (auto authors = package.find("authors"); authors != package.end() && authors->is_array())
        for (const auto& a : *authors)
            if (a.is_string()) context.package.authors.push_back(a.get<std::string>());
    context.package.description = string_or(package, "description", "");
    context.package.component_name = string_or(package, "componentName", "");

    const shell::Json app_section = config.value("app", shell::Json::object());
    for (const auto& w : app_section.value("windows", shell::Json::array())) {
        if (!w.is_object()) return shell::fail("a declared window is not an object");
        DeclaredWindow declared;
        declared.config.label = string_or(w, "label", "main");
        declared.config.url = string_or(w, "url", "index.html");
        declared.config.title = string_or(w, "title", context.product_name);
        declared.config.width = int_or(w, "width", 800);
        declared.config.height = int_or(w, "height", 600);
        declared.config.resizable = bool_or(w, "resizable", true);
        declared.config.center = bool_or(w, "center", false);
        declared.config.visible = bool_or(w, "visible", true);
        declared.config.focus = bool_or(w, "focus", true);
        declared.create = bool_or(w, "create", true);
        context.windows.push_back(std::move(declared));
    }
    context.security = app_section.value("security", shell::Json::object());
    context.updater = config.value("plugins", shell::Json::object()).value("updater", shell::Json::object());
    auto authority = shell::permissions::build_authority(permissions_json);
    if (!authority) return authority.take_error();
    // Shared and const, so the command router can hold the same authority as the context without a
    // copy.
    context.permissions = std::make_shared<const shell::permissions::Authority>(std::move(authority).value());
    return context;
}

// Dereferences without a check; code that may run before install_context() has to ask
// context_installed() first.
const AppContext& context() { return *g_context; }
bool context_installed() { return g_context != nullptr; }

void install_context(AppContext context) {
    std::vector<shell::WindowConfig> declared;
    // Copies the configurations while the context is still whole, as it is moved from below.
    // Windows with create set to false are declared too.
    for (const auto& w : context.windows) declared.push_back(w.config);
    shell::declare_windows(std::move(declared));
    // A second call would destroy the previous object and leave references obtained from context()
    // dangling.
    g_context = std::make_unique<AppContext>(std::move(context));
}


}  // namespace app
