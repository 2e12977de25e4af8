/*
 * Turns the signed tool catalogue into typed records and refuses it as a whole if one part is
 * wrong. verify_manifest checks the Ed25519 signature over the raw bytes, then parses them, reads
 * the fields and tests the schema and each platform's asset. The small readers throw ReadError,
 * which verify_manifest and parse_bundle_config catch and turn into a failure sentence, so it must
 * not escape from a new caller. canonical_json goes the other way and writes a manifest with a
 * fixed field order.
 */
#include "tool_install/manifest.h"

#include <glib.h>

#include <limits>
#include <cassert>
#include <memory>
#include <set>
#include <stdexcept>

#include "shell/assets.h"
#include "shell/commands.h"
#include "shell/json.h"
#include "signature/signature.h"

namespace tool_install {
namespace {

using shell::Json;

// A record field that is missing, doubled or of the wrong type; the message
// is the reader's, worded inside the malformed-catalogue sentence.
struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string trim(std::string_view text) {
    const char* space = " \t\r\n\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

// Does not return, which is why callers such as unsigned_number can end with it and need no value
// after it.
[[noreturn]] void wrong_type(const Json& found, const char* expected) {
    throw ReadError("invalid type: " + shell::commands::found_text(found) + ", expected " + expected);
}

const Json& required(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) throw ReadError(std::string("missing field `") + key + "`");
    return *it;
}

std::string text(const Json& value) {
    if (!value.is_string()) wrong_type(value, "a string");
    return value.get<std::string>();
}

std::string required_text(const Json& object, const char* key) { return text(required(object, key)); }

// Absent and null both become an empty string here, so the caller cannot tell them from a field
// that was given as empty. absent_or_text keeps that difference. A value of another type is still
// an error in both.
std::string optional_text(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? std::string() : text(*it);
}

std::optional<std::string> absent_or_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return text(*it);
}

// The JSON library marks non-negative integers as unsigned, so those are range-checked first:
// 4294967296 fails as a u32 but fits a u64. A negative integer is reported as an invalid value,
// while 1.0 or "1" is reported as an invalid type.
template <class Unsigned>
Unsigned unsigned_number(const Json& value, const char* expected) {
    if (value.is_number_unsigned()) {
        auto n = value.get<uint64_t>();
        if (n > std::numeric_limits<Unsigned>::max())
            throw ReadError("invalid value: " + shell::commands::found_text(value) + ", expected " + expected);
        return static_cast<Unsigned>(n);
    }
    if (value.is_number_integer())
        throw ReadError("invalid value: " + shell::commands::found_text(value) + ", expected " + expected);
    wrong_type(value, expected);
}

// Hands back the same reference it was given, so a loop can run over the result's items while the
// caller's JSON stays alive.
const Json& map_of(const Json& value) {
    if (!value.is_object()) wrong_type(value, "a map");
    return value;
}

// Checks presence and type alone; what the values may contain is tested later by validate_asset
// and verify_manifest. Keys not named here are ignored. Fields are read in this order, so the
// first bad one decides the message.
PlatformAsset read_asset(const Json& json) {
    map_of(json);
    PlatformAsset a;
    a.version = required_text(json, "version");
    a.asset = required_text(json, "asset");
    a.sha256 = required_text(json, "sha256");
    a.size = unsigned_number<uint64_t>(required(json, "size"), "u64");
    a.format = required_text(json, "format");
    a.bin = required_text(json, "bin");
    a.install_to = absent_or_text(json, "installTo");
    a.app = absent_or_text(json, "app");
    a.origin = optional_text(json, "origin");
    a.minimum_os = absent_or_text(json, "minimumOS");
    a.download_url = absent_or_text(json, "downloadUrl");
    return a;
}

ToolEntry read_tool(const Json& json) {
    map_of(json);
    ToolEntry t;
    t.name = required_text(json, "name");
    t.license = required_text(json, "license");
    t.homepage = required_text(json, "homepage");
    if (auto it = json.find("verifyArgs"); it != json.end() && !it->is_null()) {
        if (!it->is_array()) wrong_type(*it, "a sequence");
        for (const auto& arg : *it) t.verify_args.push_back(text(arg));
    }
    t.notes = optional_text(json, "notes");
    t.severity = optional_text(json, "severity");
    // A bad asset throws out of this loop and so ends the reading of the whole catalogue, not just
    // of this platform.
    for (const auto& [key, value] : map_of(required(json, "platforms")).items()) t.platforms[key] = read_asset(value);
    return t;
}

Manifest read_manifest(const Json& json) {
    if (!json.is_object()) wrong_type(json, "struct Manifest");
    Manifest m;
    m.schema = unsigned_number<uint32_t>(required(json, "schema"), "u32");
    m.bundle = required_text(json, "bundle");
    m.release_url = optional_text(json, "releaseUrl");
    m.sources_url = optional_text(json, "sourcesUrl");
    for (const auto& [key, value] : map_of(required(json, "tools")).items()) m.tools[key] = read_tool(value);
    return m;
}

// Parses one JSON value, refusing a key given twice in one object (the
// library would keep the last one silently).
Json parse_refusing_duplicates(std::string_view octets) {
    // One set of seen keys for each object that is still open, innermost last. In
    // {"a":{"b":1},"b":2} the inner set is dropped at its closing brace, so the second "b" is
    // accepted, while {"a":1,"a":2} throws at the second "a".
    std::vector<std::set<std::string>> open;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) open.emplace_back();
        else if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
        else if (event == Json::parse_event_t::key && !open.empty()) {
            std::string key = parsed.get<std::string>();
            if (!open.back().insert(key).second) throw ReadError("duplicate field `" + key + "`");
        }
        // True keeps the value; false would make the parser drop it from the result.
        return true;
    };
    // Bad syntax throws the library's own exception rather than ReadError, so the caller has to
    // catch both.
    return Json::parse(octets.begin(), octets.end(), callback);
}

// Plain name components only: no root, no "..", no leading "."; repeated
// separators, interior "." and a trailing separator do not count.
bool is_safe_bin(std::string_view bin) {
    if (bin.empty() || bin.front() == '/') return false;
    bool first = true, any = false;
    size_t start = 0;
    // Walks the parts between slashes. "a//b/./c/" passes, while "./a", "a/../b" and "/a" are
    // refused.
    while (start <= bin.size()) {
        size_t end = bin.find('/', start);
        if (end == std::string_view::npos) end = bin.size();
        std::string_view part = bin.substr(start, end - start);
        if (part == "..") return false;
        if (part == "." && first) return false;
        if (!part.empty() && part != ".") any = true;
        if (!part.empty()) first = false;
        start = end + 1;
    }
    return any;
}

// Letters and digits are ASCII ranges, independent of the locale. The first character must be one
// of them, so a name cannot start with a dot or a hyphen and be taken for a hidden file or an
// option. The length limit is in bytes.
bool safe_name(std::string_view text, size_t longest) {
    if (text.empty() || text.size() > longest) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(text.front())) return false;
    for (char c : text)
        if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

bool https_address(const std::string& url) {
    // The flag makes GLib split "user:password" into two parts, so that both can be tested below.
    // An address with a user name, a password or a fragment is refused, as is one without a host.
    g_autoptr(GUri) uri = g_uri_parse(url.c_str(), G_URI_FLAGS_HAS_PASSWORD, nullptr);
    if (!uri) return false;
    const char* host = g_uri_get_host(uri);
    const char* user = g_uri_get_user(uri);
    return g_strcmp0(g_uri_get_scheme(uri), "https") == 0 && host && *host && (!user || !*user) &&
           !g_uri_get_password(uri) && !g_uri_get_fragment(uri);
}

std::string platform_problem(const char* sentence, const std::string& tool, const std::string& platform) {
    return std::string(sentence) + tool + " on " + platform;
}

using Ordered = nlohmann::ordered_json;

Ordered or_null(const std::optional<std::string>& value) { return value ? Ordered(*value) : Ordered(nullptr); }

}  // namespace

shell::Result<BundleConfig> parse_bundle_config(std::string_view text_json) {
    std::string error;
    Json json = shell::parse_json(std::string(text_json), &error);
    if (json.is_discarded()) return shell::fail("The tool bundle configuration is malformed: " + error);
    try {
        if (!json.is_object()) wrong_type(json, "struct BundleConfig");
        // Braced initialisers are evaluated from left to right, so when several fields are missing
        // the message names the first in this order.
        return BundleConfig{required_text(json, "manifestUrl"), required_text(json, "fallbackBaseUrl"),
                            required_text(json, "defaultBundle"), required_text(json, "publicKey")};
    } catch (const ReadError& e) {
        return shell::fail(std::string("The tool bundle configuration is malformed: ") + e.what());
    }
}

BundleConfig bundle_config() {
    auto parsed = parse_bundle_config(shell::assets::config_file("tools-bundle.json"));
    // Stops a debug build at once. Where NDEBUG removes the assert, the next line returns a
    // default BundleConfig instead of reading a value that is not there.
    assert(parsed && "the embedded tools-bundle.json must parse");
    return parsed ? parsed.value() : BundleConfig{};
}

std::optional<std::string> decode_base64_strict(std::string_view input) { return signature::decode_base64(input); }

std::optional<std::array<uint32_t, 3>> numeric_os_version(std::string_view text_version) {
    std::array<uint32_t, 3> parts{0, 0, 0};
    size_t count = 0, start = 0;
    while (true) {
        size_t end = text_version.find('.', start);
        std::string_view part = text_version.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || count == 3) return std::nullopt;
        uint64_t n = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<uint64_t>(c - '0');
            // Tested after each digit, so n is at most 4294967295 before the next multiplication
            // and the 64-bit value cannot overflow, however long the part is.
            if (n > 0xFFFFFFFFull) return std::nullopt;
        }
        parts[count++] = static_cast<uint32_t>(n);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

std::optional<std::string> minimum_os_problem(std::string_view, const std::optional<std::string>& minimum,
                                              const std::optional<std::string>&) {
    // An asset without a minimum is the one case with no problem. A given minimum gets a refusal
    // either way; its form decides which sentence is returned.
    if (!minimum) return std::nullopt;
    if (!numeric_os_version(*minimum)) return "The tool's minimum operating-system version is invalid.";
    // No system version is compared on this platform, for any key.
    return "This tool's operating-system requirement cannot be checked on this platform.";
}

std::optional<std::string> validate_asset(std::string_view tool, std::string_view platform, const PlatformAsset& a) {
    // These two formats are the ones that may carry a download address of their own, and in return
    // they must pass all the tests below. Other formats pass here as long as they have no such
    // address.
    const bool vendor = a.format == "windows-inno" || a.format == "windows-msi-admin";
    if (!vendor) {
        if (a.download_url) return "Direct downloads require a supported vendor installer";
        return std::nullopt;
    }
    struct Known {
        const char *tool, *format, *ending, *bin;
    };
    static constexpr Known kKnown[] = {
        {"magick", "windows-inno", ".exe", "magick/magick.exe"},
        {"libreoffice", "windows-msi-admin", ".msi", "libreoffice/program/soffice.com"},
    };
    auto ends_with = [](const std::string& s, std::string_view end) {
        return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
    };
    bool known = false;
    // One row has to match in full, and on windows_x86_64 alone. "magick" with "windows-msi-admin"
    // fails although both words occur in the table, because they stand in different rows.
    for (const auto& row : kKnown)
        known = known || (platform == "windows_x86_64" && tool == row.tool && a.format == row.format &&
                          ends_with(a.asset, row.ending) && a.bin == row.bin);
    // Lower-case hex digits only: the same digest written in capitals is refused.
    bool digest = a.sha256.size() == 64 && a.sha256.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (known && a.download_url && https_address(*a.download_url) && safe_name(a.asset, 200) &&
        safe_name(a.version, 64) && digest && a.size > 0)
        return std::nullopt;
    return platform_problem("Invalid original vendor installer for ", std::string(tool), std::string(platform));
}

shell::Result<Manifest> verify_manifest(std::string_view octets, std::string_view signature_text,
                                        std::string_view public_key) {
    // Surrounding white space, such as the newline at the end of a text file, is cut before
    // decoding. An Ed25519 public key has 32 bytes and a signature 64, so other lengths are
    // refused before the signature is verified.
    auto key = decode_base64_strict(trim(public_key));
    if (!key || key->size() != 32) return shell::fail("The tool download verification key is not configured");
    auto detached = decode_base64_strict(trim(signature_text));
    if (!detached) return shell::fail("The tools manifest signature is malformed");
    // The signature covers the exact bytes received, and this must stay ahead of the parsing so
    // that unsigned text never reaches the JSON reader. Reformatting the catalogue, even by a
    // space, makes the signature invalid.
    if (detached->size() != 64 || !signature::verify_ed25519(*key, *detached, octets))
        return shell::fail("The tools manifest signature is invalid");

    Manifest manifest;
    try {
        manifest = read_manifest(parse_refusing_duplicates(octets));
    } catch (const ReadError& e) {
        return shell::fail(std::string("The tools manifest is malformed: ") + e.what());
    } catch (const Json::exception& e) {
        return shell::fail(std::string("The tools manifest is malformed: ") + e.what());
    }
    // Tested after reading, so a catalogue of another schema that lacks a field required here is
    // reported as malformed instead of by this sentence.
    if (manifest.schema != 1)
        return shell::fail("This version of Morvane cannot read tools manifest schema " + std::to_string(manifest.schema));
    for (const auto& [tool, entry] : manifest.tools) {
        for (const auto& [platform, asset] : entry.platforms) {
            if (auto refused = validate_asset(tool, platform, asset)) return shell::fail(*refused);
            // The program may lie in subfolders, so bin is checked as a path. The asset is a
            // single file name, and a slash of either kind in it is refused.
            if (!is_safe_bin(asset.bin) || asset.asset.find_first_of("/\\") != std::string::npos)
                return shell::fail(platform_problem("Unsafe path for ", tool, platform));
            // Only the form is tested here, so a catalogue with a well-formed minimum is accepted.
            // Whether the tool can be offered is left to minimum_os_problem.
            if (asset.minimum_os && !numeric_os_version(*asset.minimum_os))
                return shell::fail(platform_problem("Invalid minimum operating-system version for ", tool, platform));
        }
    }
    return manifest;
}

// Fields come out in the order they are assigned, because ordered_json keeps insertion order.
// Moving a line therefore changes the resulting text, which matters to anything that compares it.
std::string canonical_json(const Manifest& m) {
    Ordered tools = Ordered::object();
    for (const auto& [id, t] : m.tools) {
        Ordered platforms = Ordered::object();
        for (const auto& [key, a] : t.platforms) {
            Ordered asset = Ordered::object();
            asset["version"] = a.version;
            asset["asset"] = a.asset;
            asset["sha256"] = a.sha256;
            asset["size"] = a.size;
            asset["format"] = a.format;
            asset["bin"] = a.bin;
            asset["installTo"] = or_null(a.install_to);
            asset["app"] = or_null(a.app);
            asset["origin"] = a.origin;
            asset["minimumOS"] = or_null(a.minimum_os);
            // Left out when absent, unlike installTo, app and minimumOS, which are written as
            // null.
            if (a.download_url) asset["downloadUrl"] = *a.download_url;
            platforms[key] = std::move(asset);
        }
        Ordered entry = Ordered::object();
        entry["name"] = t.name;
        entry["license"] = t.license;
        entry["homepage"] = t.homepage;
        entry["verifyArgs"] = t.verify_args;
        entry["notes"] = t.notes;
        entry["severity"] = t.severity;
        entry["platforms"] = std::move(platforms);
        tools[id] = std::move(entry);
    }
    Ordered out = Ordered::object();
    out["schema"] = m.schema;
    out["bundle"] = m.bundle;
    out["releaseUrl"] = m.release_url;
    out["sourcesUrl"] = m.sources_url;
    out["tools"] = std::move(tools);
    // Compact, on one line, with non-ASCII text left as UTF-8. The replace handler puts U+FFFD in
    // place of invalid bytes, where the default would throw.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tool_install
