/*
 * Turns a launch's arguments into at most one request, and turns actions and jobs into the JSON
 * that pages receive. An accepted command line has a known flag, a value if that flag takes one,
 * then "--" and the files. If a piece is missing or no file is usable, there is no request, and
 * the caller decides between opening the main window and doing nothing.
 */
#include "quick/request.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <glib.h>

namespace quick {
namespace {

constexpr std::string_view kFlagPrefix = "--mrv-";

struct Flag {
    std::string_view name;
    ActionKind kind;
    bool takes_value;
};

// Names are matched in full. The last field says whether the argument after the flag is its value.
constexpr Flag kFlags[] = {
    {"--mrv-convert", ActionKind::Convert, true}, {"--mrv-compress", ActionKind::Compress, true},
    {"--mrv-crop", ActionKind::Crop, false},       {"--mrv-trim", ActionKind::Trim, false},
    {"--mrv-open", ActionKind::Open, false},
};

const char* tag(ActionKind kind) {
    switch (kind) {
        case ActionKind::Convert: return "convert";
        case ActionKind::Compress: return "compress";
        case ActionKind::Crop: return "crop";
        case ActionKind::Trim: return "trim";
        case ActionKind::Open: return "open";
    }
    return "open";
}

// Only ASCII letters and blanks are touched, whatever the locale: " MP4 " becomes "mp4".
std::string trimmed_lower(std::string_view text) {
    auto blank = [](char c) { return g_ascii_isspace(c); };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::string out(text);
    for (char& c : out) c = g_ascii_tolower(c);
    return out;
}

// Checks the form only, not whether such a format exists: "mp4" passes, while an empty key or one
// with a dot or slash is refused.
std::optional<std::string> format_key(std::string_view raw) {
    std::string key = trimmed_lower(raw);
    if (key.empty()) return std::nullopt;
    for (char c : key)
        if (!(g_ascii_islower(c) || g_ascii_isdigit(c) || c == '_')) return std::nullopt;
    return key;
}

std::optional<std::string> preset_name(std::string_view raw) {
    std::string preset = trimmed_lower(raw);
    if (preset == "balanced" || preset == "smallest") return preset;
    return std::nullopt;
}

// A regular file, or one whose metadata is refused: the worker's access
// check explains that to the user instead of the file vanishing.
bool usable_file(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    // Paths travel on as JSON text; a byte string that is not UTF-8 could
    // only reach the page mangled.
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return false;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) return S_ISREG(info.st_mode);
    // Other errors, such as ENOENT for a deleted file, drop the path.
    return errno == EACCES;
}

std::optional<QuickRequest> parse(const std::vector<std::string>& args) {
    auto flag_at = std::find_if(args.begin(), args.end(), [](const std::string& a) {
        return a.size() >= kFlagPrefix.size() && std::string_view(a).substr(0, kFlagPrefix.size()) == kFlagPrefix;
    });
    if (flag_at == args.end()) return std::nullopt;
    const Flag* flag = nullptr;
    for (const Flag& f : kFlags)
        if (*flag_at == f.name) flag = &f;
    // The first argument with the prefix decides. If its name is unknown, the search doesn't go on
    // to a later flag.
    if (!flag) return std::nullopt;

    QuickRequest request;
    request.action.kind = flag->kind;
    auto rest = flag_at + 1;
    if (flag->takes_value) {
        if (rest == args.end()) return std::nullopt;
        // "--mrv-convert MP4 -- /a.avi" yields the value "mp4" and one file.
        auto value = flag->kind == ActionKind::Convert ? format_key(*rest) : preset_name(*rest);
        if (!value) return std::nullopt;
        request.action.value = std::move(*value);
        ++rest;
    }
    // The search starts after the value, and anything before the separator is skipped, so no stray
    // argument is taken for a file.
    auto separator = std::find(rest, args.end(), "--");
    if (separator == args.end()) return std::nullopt;
    for (auto it = separator + 1; it != args.end(); ++it) {
        if (!usable_file(*it)) continue;
        // Duplicates are found by exact text, and the first one keeps its place in the order. Two
        // spellings of one path both stay.
        if (std::find(request.files.begin(), request.files.end(), *it) != request.files.end()) continue;
        request.files.push_back(*it);
    }
    if (request.files.empty()) return std::nullopt;
    return request;
}

}  // namespace

// The value's key depends on the action, "format" or "preset"; the other actions carry only their
// tag.
shell::Json to_json(const QuickAction& action) {
    shell::Json out{{"action", tag(action.kind)}};
    if (action.kind == ActionKind::Convert) out["format"] = action.value;
    if (action.kind == ActionKind::Compress) out["preset"] = action.value;
    return out;
}

shell::Json to_json(const QuickJob& job) {
    return shell::Json{{"id", job.id}, {"action", to_json(job.action)}, {"files", job.files}};
}

// No value and an empty list mean different things to handle_launch: the first opens the main
// window, the second does nothing. The empty list arises only when the program had already
// started.
std::optional<std::vector<QuickRequest>> from_sources(const std::vector<std::string>& args, bool already_started) {
    std::vector<QuickRequest> requests;
    if (auto request = parse(args)) requests.push_back(std::move(*request));
    if (requests.empty() && !already_started) return std::nullopt;
    return requests;
}

std::vector<std::string> non_utf8_arguments(const std::vector<std::string>& args) {
    std::vector<std::string> refused;
    // Starts at 1 because the first argument is the program's path.
    for (std::size_t i = 1; i < args.size(); ++i)
        if (!g_utf8_validate(args[i].data(), static_cast<gssize>(args[i].size()), nullptr)) refused.push_back(args[i]);
    return refused;
}

}  // namespace quick
