#include "tool_runner/arguments.h"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "shell/assets.h"
#include "shell/fs_scope.h"
#include "shell/json.h"
#include "temp_files/temp_files.h"

namespace tool_runner {
namespace {

using shell::fail;
using Names = std::unordered_set<std::string>;

// The table's lists are names separated by spaces, kept in their order.
std::vector<std::string> split_list(const shell::Json& table, const char* key) {
    std::vector<std::string> out;
    auto it = table.find(key);
    if (it == table.end() || !it->is_string()) return out;
    const std::string& text = it->get_ref<const std::string&>();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

Names split_names(const shell::Json& table, const char* key) {
    auto list = split_list(table, key);
    return Names(list.begin(), list.end());
}

enum class FfmpegKind { Flag, Value, Input, OutputFile, FilterGraph, Format, KeyValueList };

struct FileFilter {
    Names input_keys, output_keys, format_keys;
    std::vector<std::string> positional;  // option names of the keyless values, in order
};

struct FfmpegRules {
    std::unordered_map<std::string, FfmpegKind> options;
    Names refused_formats, x265_file_keys, refused_filters;
    std::unordered_map<std::string, FileFilter> file_filters;
};

enum class DefineValue { Boolean, Sizes };

struct MagickRules {
    Names flags, values, refused_coders;
    std::unordered_map<std::string, DefineValue> defines;  // key, lower case
};

enum class PandocKind { Flag, Value, Output, OutputFolder, FolderList, PdfEngine, Style };

struct PandocRules {
    std::unordered_map<std::string, PandocKind> options;
    Names pdf_engines, styles;
};

struct OfficeRules {
    Names flags, values, output_folders;
};

struct Rules {
    FfmpegRules ffmpeg;
    MagickRules magick;
    PandocRules pandoc;
    OfficeRules office;
};

template <class Kind>
void add_kind(std::unordered_map<std::string, Kind>& into, const shell::Json& table, const char* key, Kind kind) {
    for (auto& name : split_names(table, key)) into.emplace(name, kind);
}

Rules load_rules() {
    std::string error;
    shell::Json all = shell::parse_json(shell::assets::config_file("tool_arguments.json"), &error);
    Rules rules;
    if (!all.is_object()) return rules;  // an empty table refuses every option
    const shell::Json& ff = all["ffmpeg"];
    add_kind(rules.ffmpeg.options, ff, "flags", FfmpegKind::Flag);
    add_kind(rules.ffmpeg.options, ff, "values", FfmpegKind::Value);
    add_kind(rules.ffmpeg.options, ff, "inputs", FfmpegKind::Input);
    add_kind(rules.ffmpeg.options, ff, "outputFiles", FfmpegKind::OutputFile);
    add_kind(rules.ffmpeg.options, ff, "filterGraphs", FfmpegKind::FilterGraph);
    add_kind(rules.ffmpeg.options, ff, "formats", FfmpegKind::Format);
    add_kind(rules.ffmpeg.options, ff, "keyValueLists", FfmpegKind::KeyValueList);
    rules.ffmpeg.refused_formats = split_names(ff, "refusedFormats");
    rules.ffmpeg.x265_file_keys = split_names(ff, "x265FileKeys");
    rules.ffmpeg.refused_filters = split_names(ff, "refusedFilters");
    if (auto it = ff.find("fileFilters"); it != ff.end() && it->is_object()) {
        for (auto& [name, row] : it->items()) {
            FileFilter filter;
            filter.input_keys = split_names(row, "inputKeys");
            filter.output_keys = split_names(row, "outputKeys");
            filter.format_keys = split_names(row, "formatKeys");
            filter.positional = split_list(row, "positional");
            rules.ffmpeg.file_filters.emplace(name, std::move(filter));
        }
    }
    const shell::Json& im = all["imagemagick"];
    rules.magick.flags = split_names(im, "flags");
    rules.magick.values = split_names(im, "values");
    rules.magick.refused_coders = split_names(im, "refusedCoders");
    if (auto it = im.find("defines"); it != im.end() && it->is_object())
        for (auto& [key, kind] : it->items()) {
            if (!kind.is_string()) continue;
            if (kind == "boolean") rules.magick.defines.emplace(key, DefineValue::Boolean);
            if (kind == "sizes") rules.magick.defines.emplace(key, DefineValue::Sizes);
        }
    const shell::Json& pd = all["pandoc"];
    add_kind(rules.pandoc.options, pd, "flags", PandocKind::Flag);
    add_kind(rules.pandoc.options, pd, "values", PandocKind::Value);
    add_kind(rules.pandoc.options, pd, "outputs", PandocKind::Output);
    add_kind(rules.pandoc.options, pd, "outputFolders", PandocKind::OutputFolder);
    add_kind(rules.pandoc.options, pd, "inputFolderLists", PandocKind::FolderList);
    add_kind(rules.pandoc.options, pd, "pdfEngineOptions", PandocKind::PdfEngine);
    add_kind(rules.pandoc.options, pd, "styleOptions", PandocKind::Style);
    rules.pandoc.pdf_engines = split_names(pd, "pdfEngines");
    rules.pandoc.styles = split_names(pd, "highlightStyles");
    const shell::Json& lo = all["libreoffice"];
    rules.office.flags = split_names(lo, "flags");
    rules.office.values = split_names(lo, "values");
    rules.office.output_folders = split_names(lo, "outputFolders");
    return rules;
}

const Rules& rules() {
    static const Rules loaded = load_rules();
    return loaded;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return out;
}

// ---- paths ----

enum class Role { Input, Output };

// Set while named_paths runs a check on this thread: every path that
// passed is noted, so the sandbox grants exactly what the check admitted.
thread_local NamedPaths* t_noted = nullptr;
thread_local bool t_folder = false;  // the path being checked names a folder

void note(const std::string& path, Role role) {
    if (!t_noted) return;
    auto& list = role == Role::Input ? (t_folder ? t_noted->input_folders : t_noted->inputs)
                                     : (t_folder ? t_noted->output_folders : t_noted->outputs);
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

// check_path for a folder rather than a file.
struct AsFolder {
    AsFolder() { t_folder = true; }
    ~AsFolder() { t_folder = false; }
};

// `what` opens the sentence: "FFmpeg input", "Pandoc output".
shell::Status check_path(const std::string& what, const std::string& path, Role role) {
    if (path.find('\0') != std::string::npos || !g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
        return fail(what + " is not a valid path");
    if (path.empty() || path[0] != '/') return fail(what + " must be an absolute path: " + path);
    // The scope judges the lexically clean path, but the tool opens this one,
    // where "link/.." leads wherever the link points: only clean spellings pass.
    if (shell::fs_scope::normalize(path) != path) return fail(what + " must be written without \".\", \"..\" or \"//\": " + path);
    if (role == Role::Output) {
        if (!temp_files::is_owned_temp_path(path)) return fail(what + " is not a temporary file of the converter: " + path);
        note(path, role);
        return shell::ok();
    }
    if (!temp_files::is_owned_temp_path(path) && !shell::fs_scope::is_allowed(path))
        return fail(what + " is outside the permitted scope: " + path);
    note(path, role);
    return shell::ok();
}


// FFmpeg opens "file:" names with the file protocol and treats every other
// name that starts with "/" as a plain path; anything else ("concat:",
// "subfile,", "http:", "pipe:", "tee:", a relative name) is refused.
shell::Status check_ffmpeg_path(const std::string& what, const std::string& name, Role role) {
    std::string path = starts_with(name, "file:") ? name.substr(5) : name;
    if (path.empty() || path[0] != '/') return fail(what + " must be an absolute path or a file: address: " + name);
    return check_path(what, path, role);
}

// Formats match case-insensitively in FFmpeg, so "CONCAT" is the concat demuxer.
shell::Status check_ffmpeg_format(const std::string& value) {
    std::string format = lower(value);
    bool plain = !format.empty() && std::all_of(format.begin(), format.end(), [](char c) { return g_ascii_isalnum(c) || c == '_'; });
    if (!plain || rules().ffmpeg.refused_formats.count(format)) return fail("FFmpeg format " + value + " is not allowed");
    return shell::ok();
}

// ---- FFmpeg filter graphs ----

constexpr std::string_view kBlanks = " \n\t\r";

void skip_blanks(std::string_view& in) {
    while (!in.empty() && kBlanks.find(in.front()) != std::string_view::npos) in.remove_prefix(1);
}

bool is_key_char(char c) { return g_ascii_isalnum(c) || c == '-' || c == '_' || c == '/' || c == '.'; }

// A value that names something to open: an absolute path, a file: address,
// or any other address with a scheme.
bool looks_like_location(std::string_view value) {
    if (starts_with(value, "/") || starts_with(value, "file:")) return true;
    auto scheme = value.find("://");
    return scheme != std::string_view::npos && scheme > 0;
}

// Option names that hold a file or folder ("fontfile", "stats_file",
// "model_path", "fontsdir"), so a filter this table does not list that opens
// files is checked all the same.
bool names_a_file(std::string_view key) {
    std::string k = lower(key);
    auto ends = [&](std::string_view tail) { return k.size() >= tail.size() && k.compare(k.size() - tail.size(), tail.size(), tail) == 0; };
    if (k == "profile") return false;
    return ends("file") || ends("filename") || ends("path") || ends("sdir") || ends("_dir") || ends("url") || k == "model" ||
           ends("_model");
}

shell::Status check_filter_value(const std::string& filter, const FileFilter* rules, const std::string& key,
                                 const std::string& value) {
    if (starts_with(key, "/")) return fail("FFmpeg filter " + filter + " may not load option " + key + " from a file");
    if (rules && rules->output_keys.count(key)) return fail("FFmpeg filter " + filter + " may not write a file (" + key + ")");
    if (rules && rules->format_keys.count(key)) {
        auto format = check_ffmpeg_format(value);
        if (!format) return format;
    }
    if ((rules && rules->input_keys.count(key)) || names_a_file(key) || looks_like_location(value))
        return check_ffmpeg_path("FFmpeg filter " + filter + " option " + key, value, Role::Input);
    return shell::ok();
}

// The options after "name=", read as FFmpeg's option parser reads them:
// keyless values first, in the filter's option order, then key=value pairs,
// each value a token of its own ending at an unquoted ":".
shell::Status check_filter(const std::string& spelled, const std::string& options) {
    std::string name = spelled.substr(0, spelled.find('@'));
    if (name.empty()) return fail("FFmpeg filter graph has a filter without a name");
    const auto& ff = rules().ffmpeg;
    if (ff.refused_filters.count(name)) return fail("FFmpeg filter " + name + " is not allowed");
    auto row = ff.file_filters.find(name);
    const FileFilter* file_rules = row == ff.file_filters.end() ? nullptr : &row->second;
    std::string_view in = options;
    size_t position = 0;
    bool keyed = false;
    while (!in.empty()) {
        std::string_view probe = in;
        skip_blanks(probe);
        size_t length = 0;
        while (length < probe.size() && is_key_char(probe[length])) ++length;
        std::string_view after = probe.substr(length);
        skip_blanks(after);
        std::string key;
        if (!after.empty() && after.front() == '=') {
            key = std::string(probe.substr(0, length));
            in = after.substr(1);
            keyed = true;
        } else if (keyed) {
            return fail("FFmpeg filter " + name + " has a value without an option name after named options");
        } else if (file_rules) {
            // Keyless values fill the filter's options in order; past the
            // ones known here, one could reach a file option.
            if (position >= file_rules->positional.size())
                return fail("FFmpeg filter " + name + " takes its options by name here");
            key = file_rules->positional[position];
        } else {
            key = "#" + std::to_string(position);
        }
        ++position;
        std::string value = next_filter_token(in, ":");
        if (!in.empty()) in.remove_prefix(1);
        auto checked = check_filter_value(name, file_rules, key, value);
        if (!checked) return checked;
    }
    return shell::ok();
}

// "[label]" runs before and after a filter.
shell::Status skip_labels(std::string_view& in) {
    for (;;) {
        skip_blanks(in);
        if (in.empty() || in.front() != '[') return shell::ok();
        in.remove_prefix(1);
        next_filter_token(in, "]");
        if (in.empty()) return fail("FFmpeg filter graph has an unterminated label");
        in.remove_prefix(1);
    }
}

// ---- FFmpeg ----

shell::Status check_x265_params(const std::string& text) {
    std::string_view in = text;
    while (!in.empty()) {
        std::string key = lower(next_filter_token(in, "="));
        if (!in.empty() && in.front() == '=') in.remove_prefix(1);
        std::string value = next_filter_token(in, ":");
        if (!in.empty()) in.remove_prefix(1);
        // x265 reads "_" as "-" and "no-x" as x turned off.
        std::replace(key.begin(), key.end(), '_', '-');
        if (starts_with(key, "no-")) key = key.substr(3);
        if (rules().ffmpeg.x265_file_keys.count(key) || looks_like_location(value))
            return fail("FFmpeg x265 parameter " + key + " is not allowed");
    }
    return shell::ok();
}

shell::Status check_ffmpeg(const std::vector<std::string>& args) {
    const auto& options = rules().ffmpeg.options;
    std::optional<std::string> format;  // the -f of the next input or output
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "-" alone writes to standard output: the runner's own pipe.
        if (arg == "-") {
            format.reset();
            continue;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            auto output = check_ffmpeg_path("FFmpeg output", arg, Role::Output);
            if (!output) return output;
            format.reset();
            continue;
        }
        std::string name = arg.substr(1);
        // "c:v:0" is option "c" for a stream; FFmpeg looks options up by
        // the part before the first ":" and so does this table.
        auto kind = options.find(name.substr(0, name.find(':')));
        if (kind == options.end()) return fail("FFmpeg option -" + name + " is not allowed");
        if (kind->second == FfmpegKind::Flag) continue;
        if (i + 1 >= args.size()) return fail("FFmpeg option -" + name + " needs a value");
        const std::string& value = args[++i];
        shell::Status checked = shell::ok();
        switch (kind->second) {
            case FfmpegKind::Flag:
            case FfmpegKind::Value:
                break;
            case FfmpegKind::Format:
                if (lower(value) != "lavfi") checked = check_ffmpeg_format(value);
                format = lower(value);
                break;
            case FfmpegKind::Input:
                checked = format == "lavfi" ? check_filter_graph(value) : check_ffmpeg_path("FFmpeg input", value, Role::Input);
                format.reset();
                break;
            case FfmpegKind::OutputFile:
                checked = check_ffmpeg_path("FFmpeg option -" + name, value, Role::Output);
                break;
            case FfmpegKind::FilterGraph:
                checked = check_filter_graph(value);
                break;
            case FfmpegKind::KeyValueList:
                checked = check_x265_params(value);
                break;
        }
        if (!checked) return checked;
    }
    return shell::ok();
}

// ---- ImageMagick ----

// A file argument, with an optional "coder:" in front and a "[frames]" or
// "[geometry]" suffix after.
shell::Status check_magick_file(const std::string& what, const std::string& arg, Role role) {
    if (starts_with(arg, "@")) return fail("ImageMagick argument " + arg + " reads a file list and is not allowed");
    if (starts_with(arg, "|")) return fail("ImageMagick argument " + arg + " runs a program and is not allowed");
    std::string path = arg;
    auto colon = arg.find(':');
    auto slash = arg.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        std::string coder = lower(arg.substr(0, colon));
        if (rules().magick.refused_coders.count(coder) || coder.empty())
            return fail("ImageMagick coder " + arg.substr(0, colon + 1) + " is not allowed");
        path = arg.substr(colon + 1);
    }
    if (!path.empty() && path.back() == ']') {
        auto open = path.rfind('[');
        if (open != std::string::npos && open > 0) path.resize(open);
    }
    return check_path(what, path, role);
}

// "-define key=value" (or "+define key"): only the keys the drivers use,
// each with a value of its kind; other keys may name files to open.
shell::Status check_magick_define(const std::string& text, bool with_value) {
    auto eq = text.find('=');
    std::string key = lower(text.substr(0, eq));
    auto row = rules().magick.defines.find(key);
    if (row == rules().magick.defines.end()) return fail("ImageMagick define " + text.substr(0, eq) + " is not allowed");
    if (!with_value) return shell::ok();
    std::string value = eq == std::string::npos ? "" : lower(text.substr(eq + 1));
    bool fits = false;
    if (row->second == DefineValue::Boolean) fits = value == "true" || value == "false";
    if (row->second == DefineValue::Sizes) {
        size_t digits = 0;
        fits = !value.empty();
        for (char c : value) {
            if (g_ascii_isdigit(c) && ++digits <= 5) continue;
            if (c == ',' && digits > 0) {
                digits = 0;
                continue;
            }
            fits = false;
            break;
        }
        fits = fits && digits > 0;
    }
    if (!fits) return fail("ImageMagick define " + key + " may not be " + (eq == std::string::npos ? "empty" : text.substr(eq + 1)));
    return shell::ok();
}

shell::Status check_magick(const std::vector<std::string>& args) {
    const auto& im = rules().magick;
    // The last argument is the output; the others before it are inputs or options.
    size_t output = args.size();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool option = arg.size() > 1 && (arg[0] == '-' || arg[0] == '+') && !g_ascii_isdigit(arg[1]);
        if (!option) {
            output = i;
            continue;
        }
        std::string name = arg.substr(1);
        bool takes_value = arg[0] == '-' && im.values.count(name);
        if (!takes_value && !im.flags.count(name) && !(arg[0] == '+' && im.values.count(name)))
            return fail("ImageMagick option " + arg + " is not allowed");
        if (!takes_value) continue;
        if (i + 1 >= args.size()) return fail("ImageMagick option " + arg + " needs a value");
        const std::string& value = args[++i];
        if (starts_with(value, "@")) return fail("ImageMagick option " + arg + " may not read a file (" + value + ")");
        if (name == "define") {
            auto define = check_magick_define(value, arg[0] == '-');
            if (!define) return define;
        }
    }
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool option = arg.size() > 1 && (arg[0] == '-' || arg[0] == '+') && !g_ascii_isdigit(arg[1]);
        if (option) {
            if (arg[0] == '-' && im.values.count(arg.substr(1))) ++i;
            continue;
        }
        auto checked = i == output ? check_magick_file("ImageMagick output", arg, Role::Output)
                                   : check_magick_file("ImageMagick input", arg, Role::Input);
        if (!checked) return checked;
    }
    return shell::ok();
}

// ---- Pandoc ----

shell::Status check_pandoc_value(const std::string& spelled, PandocKind kind, const std::string& value) {
    const auto& pd = rules().pandoc;
    switch (kind) {
        case PandocKind::Flag:
            return fail("Pandoc option " + spelled + " takes no value");
        case PandocKind::Value:
            return shell::ok();
        case PandocKind::Output:
            return check_path("Pandoc output", value, Role::Output);
        case PandocKind::OutputFolder: {
            // Pandoc writes the pictures it extracts there: an owned folder only.
            AsFolder folder;
            return check_path("Pandoc media folder", value, Role::Output);
        }
        case PandocKind::PdfEngine:
            // By name only: a path would run any program.
            if (!pd.pdf_engines.count(value)) return fail("Pandoc PDF engine " + value + " is not allowed");
            return shell::ok();
        case PandocKind::Style:
            // A style name, or a theme file read like an input.
            if (pd.styles.count(value)) return shell::ok();
            return check_path("Pandoc option " + spelled, value, Role::Input);
        case PandocKind::FolderList: {
            size_t at = 0;
            do {
                size_t end = value.find(':', at);
                if (end == std::string::npos) end = value.size();
                AsFolder as_folder;
                auto folder = check_path("Pandoc resource folder", value.substr(at, end - at), Role::Input);
                if (!folder) return folder;
                at = end + 1;
            } while (at <= value.size());
            return shell::ok();
        }
    }
    return shell::ok();
}

shell::Status check_pandoc(const std::vector<std::string>& args) {
    const auto& options = rules().pandoc.options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') {
            auto input = check_path("Pandoc input", arg, Role::Input);
            if (!input) return input;
            continue;
        }
        std::string spelled = arg;
        std::optional<std::string> inline_value;
        if (starts_with(arg, "--")) {
            auto eq = arg.find('=');
            if (eq != std::string::npos) {
                spelled = arg.substr(0, eq);
                inline_value = arg.substr(eq + 1);
            }
        } else if (arg.size() != 2) {
            // "-ofile" glues a value to a short option; only "-o file" is read here.
            return fail("Pandoc option " + arg + " is not allowed");
        }
        std::string name = spelled.substr(starts_with(spelled, "--") ? 2 : 1);
        // Pandoc takes any unambiguous prefix of a long option; only whole names are in the table.
        auto kind = options.find(name);
        if (name.empty() || kind == options.end() || (name.size() == 1) != !starts_with(spelled, "--"))
            return fail("Pandoc option " + spelled + " is not allowed");
        if (kind->second == PandocKind::Flag) {
            if (inline_value) return fail("Pandoc option " + spelled + " takes no value");
            continue;
        }
        if (!inline_value) {
            if (i + 1 >= args.size()) return fail("Pandoc option " + spelled + " needs a value");
            inline_value = args[++i];
        }
        auto checked = check_pandoc_value(spelled, kind->second, *inline_value);
        if (!checked) return checked;
    }
    return shell::ok();
}

// ---- LibreOffice ----

constexpr std::string_view kUserInstallation = "-env:UserInstallation=file://";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a profile address as LibreOffice opens it. Only what a
// URI-component encoder leaves bare may stand bare, so no "?", "#" or other
// character can make LibreOffice read the address differently from this
// check; every escape must be whole, and the decoded bytes must be UTF-8
// without NUL. An escaped "/" is refused too: the page never writes one, and
// it would name a different folder to a reader that splits before decoding.
std::optional<std::string> decode_profile_path(std::string_view encoded) {
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            if (i + 2 >= encoded.size()) return std::nullopt;
            int high = hex_value(encoded[i + 1]), low = hex_value(encoded[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            char byte = static_cast<char>(high * 16 + low);
            if (byte == '\0' || byte == '/') return std::nullopt;
            out.push_back(byte);
            i += 2;
        } else if (g_ascii_isalnum(c) || std::string_view("/-_.!~*'()").find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return std::nullopt;
    return out;
}

shell::Status check_libreoffice(const std::vector<std::string>& args) {
    const auto& lo = rules().office;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (starts_with(arg, kUserInstallation)) {
            // The profile folder: an owned temporary folder, checked as the
            // decoded path, which is the one LibreOffice opens.
            std::string address = arg.substr(kUserInstallation.size());
            auto path = decode_profile_path(address);
            if (!path) return fail("LibreOffice profile folder is not a valid file address: " + address);
            AsFolder as_folder;
            auto folder = check_path("LibreOffice profile folder", *path, Role::Output);
            if (!folder) return folder;
            continue;
        }
        if (!starts_with(arg, "--")) {
            if (starts_with(arg, "-")) return fail("LibreOffice option " + arg + " is not allowed");
            auto input = check_path("LibreOffice input", arg, Role::Input);
            if (!input) return input;
            continue;
        }
        auto eq = arg.find('=');
        std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        bool folder = lo.output_folders.count(name) > 0;
        if (lo.flags.count(name)) {
            if (eq != std::string::npos) return fail("LibreOffice option --" + name + " takes no value");
            continue;
        }
        if (!folder && !lo.values.count(name)) return fail("LibreOffice option --" + name + " is not allowed");
        std::string value;
        if (eq != std::string::npos)
            value = arg.substr(eq + 1);
        else if (i + 1 < args.size())
            value = args[++i];
        else
            return fail("LibreOffice option --" + name + " needs a value");
        if (folder) {
            AsFolder as_folder;
            auto checked = check_path("LibreOffice output folder", value, Role::Output);
            if (!checked) return checked;
        }
    }
    return shell::ok();
}

}  // namespace

std::string next_filter_token(std::string_view& in, std::string_view terms) {
    skip_blanks(in);
    std::string out;
    size_t keep = 0;  // characters of `out` that trailing-blank trimming may not drop
    while (!in.empty() && terms.find(in.front()) == std::string_view::npos) {
        char c = in.front();
        in.remove_prefix(1);
        if (c == '\\' && !in.empty()) {
            out.push_back(in.front());
            in.remove_prefix(1);
            keep = out.size();
        } else if (c == '\'') {
            while (!in.empty() && in.front() != '\'') {
                out.push_back(in.front());
                in.remove_prefix(1);
            }
            if (!in.empty()) {
                in.remove_prefix(1);
                keep = out.size();
            }
        } else {
            out.push_back(c);
        }
    }
    while (out.size() > keep && kBlanks.find(out.back()) != std::string_view::npos) out.pop_back();
    return out;
}

shell::Status check_filter_graph(std::string_view graph) {
    std::string_view in = graph;
    skip_blanks(in);
    while (!in.empty()) {
        auto labels = skip_labels(in);
        if (!labels) return labels;
        std::string name = next_filter_token(in, "=,;[");
        std::string options;
        if (!in.empty() && in.front() == '=') {
            in.remove_prefix(1);
            options = next_filter_token(in, "[],;");
        }
        auto filter = check_filter(name, options);
        if (!filter) return filter;
        labels = skip_labels(in);
        if (!labels) return labels;
        skip_blanks(in);
        if (in.empty()) break;
        if (in.front() != ',' && in.front() != ';') return fail("FFmpeg filter graph cannot be read: " + std::string(graph));
        in.remove_prefix(1);
        skip_blanks(in);
        if (in.empty()) return fail("FFmpeg filter graph cannot be read: " + std::string(graph));
    }
    return shell::ok();
}

shell::Status check_tool_arguments(std::string_view tool, const std::vector<std::string>& args) {
    if (tool == "ffmpeg") return check_ffmpeg(args);
    if (tool == "magick") return check_magick(args);
    if (tool == "pandoc") return check_pandoc(args);
    if (tool == "libreoffice") return check_libreoffice(args);
    // No driver runs TeX yet: until one states what it passes, nothing does.
    if (tool == "tex") {
        if (!args.empty()) return fail("TeX argument " + args.front() + " is not allowed");
        return shell::ok();
    }
    return fail("Unknown tool: " + std::string(tool));
}

shell::Result<NamedPaths> named_paths(std::string_view tool, const std::vector<std::string>& args) {
    NamedPaths paths;
    t_noted = &paths;
    auto checked = check_tool_arguments(tool, args);
    t_noted = nullptr;
    if (!checked) return checked.take_error();
    return paths;
}

}  // namespace tool_runner
