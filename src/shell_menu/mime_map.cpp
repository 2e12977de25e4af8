/*
 * Builds the extension-to-MIME map by reading each data folder's globs2 file into one shared
 * candidate map, then dropping the weights. data_dirs fixes the folder order, and that order
 * settles ties, because read_globs replaces a candidate only for a strictly higher weight.
 * mimes_for answers from the finished map without reading files again.
 */
#include "shell_menu/mime_map.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

namespace shell_menu {
namespace {

// One invalid byte rejects the whole file, not just its line. With an explicit length,
// g_utf8_validate also refuses embedded NUL bytes.
std::optional<std::string> read_utf8(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    if (file.bad()) return std::nullopt;
    std::string contents = text.str();
    if (!g_utf8_validate(contents.data(), static_cast<gssize>(contents.size()), nullptr)) return std::nullopt;
    return contents;
}

// One leading plus is accepted: "+50" gives 50, while "", "+", "-1" and "5x" give nullopt.
std::optional<uint32_t> parse_weight(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t weight = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        weight = weight * 10 + static_cast<uint64_t>(c - '0');
        // Checked after every digit, so the value is at most UINT32_MAX before the next
        // multiplication and the 64-bit sum cannot overflow. 4294967295 passes, 4294967296 does
        // not.
        if (weight > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(weight);
}

// "*.ext" with ASCII letters and digits only; the extension in lower case.
std::optional<std::string> simple_extension(std::string_view glob) {
    // Three characters is the shortest form with an extension. "*.PNG" gives "png"; "*.tar.gz" is
    // refused because of its second dot.
    if (glob.size() < 3 || glob.substr(0, 2) != "*.") return std::nullopt;
    std::string extension;
    for (char c : glob.substr(2)) {
        if (!g_ascii_isalnum(c)) return std::nullopt;
        extension.push_back(g_ascii_tolower(c));
    }
    return extension;
}

struct Candidate {
    uint32_t weight;
    std::string mime;
};

void read_globs(const std::string& text, std::map<std::string, Candidate>& candidates) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;

        // A line is weight:type:glob, optionally followed by more fields that are ignored:
        // "50:image/png:*.png" proposes image/png for png at weight 50.
        size_t first = line.find(':');
        if (first == std::string_view::npos) continue;
        size_t second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        size_t third = line.find(':', second + 1);
        auto weight = parse_weight(line.substr(0, first));
        std::string_view mime = line.substr(first + 1, second - first - 1);
        auto extension = simple_extension(
            line.substr(second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1));
        if (!weight || !extension) continue;
        // These generic types are dropped before weights are compared, so they cannot displace a
        // more specific type whatever their weight.
        if (mime == "text/plain" || mime == "application/octet-stream") continue;

        auto found = candidates.find(*extension);
        if (found != candidates.end() && found->second.weight >= *weight) continue;
        candidates[*extension] = Candidate{*weight, std::string(mime)};
    }
}

}  // namespace

std::vector<std::string> data_dirs(const std::string& home) {
    std::vector<std::string> dirs{home + (home.ends_with('/') ? "" : "/") + ".local/share"};
    const char* value = std::getenv("XDG_DATA_DIRS");
    std::string list = "/usr/local/share:/usr/share";
    // An unset, empty or non-UTF-8 variable leaves the default list in place. A value holding only
    // relative entries does not: then just the home folder is read.
    if (value && *value && g_utf8_validate(value, -1, nullptr)) list = value;
    std::stringstream entries(list);
    for (std::string entry; std::getline(entries, entry, ':');)
        if (!entry.empty() && entry.front() == '/') dirs.push_back(entry);
    return dirs;
}

MimeMap mime_types_from(const std::vector<std::string>& dirs) {
    std::map<std::string, Candidate> candidates;
    for (const auto& dir : dirs)
        if (auto text = read_utf8(dir + "/mime/globs2")) read_globs(*text, candidates);
    MimeMap map;
    for (auto& [extension, candidate] : candidates) map.emplace(extension, std::move(candidate.mime));
    return map;
}

MimeMap mime_types_by_extension(const std::string& home) { return mime_types_from(data_dirs(home)); }

// Lookup is exact, so extensions must already be in lower case. If jpg and jpeg both map to
// image/jpeg, the set returns it once.
std::vector<std::string> mimes_for(const std::vector<std::string>& extensions, const MimeMap& map) {
    std::set<std::string> mimes;
    for (const auto& extension : extensions)
        if (auto found = map.find(extension); found != map.end()) mimes.insert(found->second);
    return {mimes.begin(), mimes.end()};
}

}  // namespace shell_menu
