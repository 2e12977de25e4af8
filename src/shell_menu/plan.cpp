/*
 * Works out the files that put entries in the right-click menus of KDE, Nemo and Nautilus, and
 * returns them as paths and contents. plan has check reduce the catalogue to launch tokens, builds
 * the files for each file manager from the result, and finally drops those whose paths are
 * unusable. Every menu entry runs the launcher script with a flag, and the launcher hands its
 * arguments to the program. The quoting helpers differ by where the text lands: a shell script, a
 * key file or a KDE command line.
 */
#include "shell_menu/plan.h"

#include <glib.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "shell/assets.h"
#include "shell/json.h"

namespace shell_menu {
namespace {

// Relative to the home folder, and ending in a file name prefix rather than a folder: callers
// append only the rest, such as "to-png.desktop".
const std::string kServiceMenus = ".local/share/kio/servicemenus/morvane-";
const std::string kNemoActions = ".local/share/nemo/actions/morvane-";

void log_skip(const char* what, std::string_view value) {
    std::fprintf(stderr, "Right-click menus: skipped the %s %s: not a plain lower-case name\n", what,
                 shell::to_js_text(shell::Json(std::string(value))).c_str());
}

std::string upper(std::string_view token) {
    std::string out(token);
    for (char& c : out) c = g_ascii_toupper(c);
    return out;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again; shell_quote depends on this. The searched text must not be empty, or the
// loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The end is added even when there are no items: {"a", "b"} with ";" for both gives "a;b;", and an
// empty list gives ";".
std::string joined(const std::vector<std::string>& items, std::string_view separator, std::string_view end = "") {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out + std::string(end);
}

struct Conversion {
    std::string target;
    std::string needs;
};

// The catalogue as the plan reads it: only launch tokens, and the derived
// per-source views targets_of and popular_of.
struct Checked {
    std::map<std::string, std::vector<Conversion>> targets_of;  // every usable source, maybe empty
    std::map<std::string, std::vector<std::string>> popular;    // usable items, for ranking
    std::map<std::string, std::vector<std::string>> popular_of; // popular items that are targets of the source
    std::vector<std::string> compress;
    bool any_target = false;
};

Checked check(const ShellMenu& menu) {
    Checked checked;
    for (const auto& [source, entries] : menu.targets) {
        if (!is_launch_token(source)) {
            log_skip("source extension", source);
            continue;
        }
        // The entry is created before its targets are looked at, so a source with no usable target
        // stays in targets_of and still counts for the "open" entries, without setting any_target.
        auto& conversions = checked.targets_of[source];
        for (const auto& entry : entries) {
            if (entry.empty()) continue;
            if (!is_launch_token(entry[0])) {
                log_skip("target", entry[0]);
                continue;
            }
            // Items after the second are ignored. The needs text is not checked as a token because
            // it only reaches a display name, which service_menu escapes, and never a path or a
            // command.
            conversions.push_back({entry[0], entry.size() > 1 ? entry[1] : std::string()});
        }
        checked.any_target = checked.any_target || !conversions.empty();
    }
    for (const auto& [source, items] : menu.popular) {
        if (!is_launch_token(source)) continue;  // reported with targets when it matters
        // Kept even for sources without targets, since ranking_key looks through all popular
        // lists.
        auto& usable = checked.popular[source];
        for (const auto& item : items)
            if (is_launch_token(item)) usable.push_back(item);
    }
    for (const auto& [source, conversions] : checked.targets_of) {
        auto popular = checked.popular.find(source);
        if (popular == checked.popular.end()) continue;
        // Keeps the popular order and filters by the source's targets: popular png, webp with
        // targets webp, pdf leaves webp. The break below adds an item once even if the source
        // lists that target twice with different needs.
        auto& kept = checked.popular_of[source];
        for (const auto& item : popular->second)
            for (const auto& conversion : conversions)
                if (conversion.target == item) {
                    kept.push_back(item);
                    break;
                }
    }
    for (const auto& extension : menu.compress) {
        if (is_launch_token(extension))
            checked.compress.push_back(extension);
        else
            log_skip("compress extension", extension);
    }
    return checked;
}

// The value is joined without quotes, which relies on it being a fixed word or a target that
// passed is_launch_token.
std::string argument_text(const LaunchArgument& argument) {
    return argument.value.empty() ? argument.flag : argument.flag + " " + argument.value;
}

const LaunchArgument kOpen{"--mrv-open", ""};
const LaunchArgument kBalanced{"--mrv-compress", "balanced"};
const LaunchArgument kSmallest{"--mrv-compress", "smallest"};
LaunchArgument convert(const std::string& target) { return {"--mrv-convert", target}; }

// The program path is filled in now; the $ names are left for the shell at click time. If the
// program is not executable, the script reads the record line by line as paths under HOME and
// removes only files that hold the marker, so a file without it is left alone. It then removes the
// record, notifies and exits with 1. Otherwise exec replaces the shell, and "$@" keeps each file
// name whole.
std::string launcher_text(const std::string& program) {
    const std::string marker(kMarker);
    return "#!/bin/sh\n"
           "# " + marker + ". Opens a right-click request in Morvane.\n"
           "APP=" + shell_quote(program) + "\n"
           "if [ ! -x \"$APP\" ]; then\n"
           "  # Moved or removed: take the menus away rather than fail on every click.\n"
           "  LIST=\"$HOME/" + std::string(kRecordPath) + "\"\n"
           "  if [ -f \"$LIST\" ]; then\n"
           "    while IFS= read -r FILE; do\n"
           "      grep -qs \"" + marker + "\" \"$HOME/$FILE\" && rm -f \"$HOME/$FILE\"\n"
           "    done < \"$LIST\"\n"
           "    rm -f \"$LIST\"\n"
           "  fi\n"
           "  notify-send \"Morvane\" \"Morvane has moved or was removed, so its right-click menus were taken away. "
           "Open it once to bring them back.\" 2>/dev/null\n"
           "  exit 1\n"
           "fi\n"
           "exec \"$APP\" \"$@\"\n";
}

// Two layers, inner first: shell_quote for the command line, then desktop_escape for the key file.
// A home of /home/o'neil gives 'o'\''neil' style quoting, whose backslash is then doubled in the
// file and read back as one.
std::string nemo_action(const std::string& name, const std::string& launcher, const LaunchArgument& argument,
                        const std::vector<std::string>& extensions) {
    // Nemo reads the file as a key file: the Exec value is escaped like any other.
    return "# " + std::string(kMarker) + "\n[Nemo Action]\nName=" + desktop_escape(name) +
           "\nIcon-Name=morvane\nExec=" + desktop_escape(shell_quote(launcher) + " " + argument_text(argument)) +
           " -- %F\nSelection=notnone\nExtensions=" + joined(extensions, ";", ";") + "\n";
}

// Nautilus passes the selected paths in one variable, one per line. IFS and set -f must come
// before the unquoted expansion: they split it at line breaks only and stop wildcards expanding,
// so "my *.png" stays one argument.
std::string nautilus_script(const std::string& launcher, const LaunchArgument& argument) {
    std::string call = shell_quote(launcher) + " " + argument.flag;
    if (!argument.value.empty()) call += " " + shell_quote(argument.value);
    return "#!/bin/sh\n# " + std::string(kMarker) +
           "\nIFS='\n'\nset -f\nset -- $NAUTILUS_SCRIPT_SELECTED_FILE_PATHS\nexec " + call + " -- \"$@\"\n";
}

// "p01-png" for a target first found at position 0 of some popular list,
// "q-png" for one that no list holds.
std::string ranking_key(const std::string& target, const Checked& checked) {
    // Takes the lowest position over all popular lists, whichever source they belong to.
    std::optional<size_t> best;
    for (const auto& [source, items] : checked.popular)
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] == target) {
                if (!best || i < *best) best = i;
                break;
            }
    if (!best) return "q-" + target;
    char rank[24];
    // Two digits keep the ids in rank order when sorted as text, "p02-" before "p10-", and "q-"
    // sorts after them all. The buffer has room for the longest size_t.
    std::snprintf(rank, sizeof rank, "p%02zu-", *best + 1);
    return rank + target;
}

std::vector<GeneratedFile> kde_conversion_menus(const ShellMenu& menu, const Checked& checked,
                                                const std::string& launcher, const MimeMap& mimes) {
    // Sources that share both target and needs text share one file. The same target with different
    // needs gets separate files, since the needs text is part of the visible name.
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> groups;
    for (const auto& [source, conversions] : checked.targets_of)
        for (const auto& conversion : conversions) groups[{conversion.target, conversion.needs}].push_back(source);

    std::vector<GeneratedFile> files;
    std::map<std::string, int> count;
    for (const auto& [key, sources] : groups) {
        const auto& [target, needs] = key;
        auto types = mimes_for(sources, mimes);
        // Skipped before counting, so a group without known MIME types uses up no number. Two
        // remaining groups for pdf become to-pdf.desktop and to-pdf-2.desktop; no target can
        // itself be "pdf-2", because tokens hold no hyphen.
        if (types.empty()) continue;
        int n = ++count[target];
        std::string suffix = n == 1 ? "" : "-" + std::to_string(n);
        std::string name = upper(target);
        // With the label "needs {tool}" and the needs text "abc", target pdf is shown as "PDF
        // (needs abc)".
        if (!needs.empty()) name += " (" + replace_all(menu.labels.needs, "{tool}", needs) + ")";
        KdeAction action{"mrv-" + ranking_key(target, checked) + suffix, name,
                         kde_command_line(launcher, convert(target))};
        files.push_back({kServiceMenus + "to-" + target + suffix + ".desktop",
                         service_menu(menu.labels.convert_to, types, {action}), Executable::Yes});
    }
    return files;
}

// True for any empty, "." or ".." part. This also covers an empty path, a leading or trailing
// slash and a doubled one, so an empty label is caught here too.
bool leaves_folder(std::string_view path) {
    size_t start = 0;
    while (true) {
        size_t end = path.find('/', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..") return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

// Strictly below: the slash check keeps "a/bc" from counting as inside "a/b", and equal paths are
// not within each other.
bool is_within(std::string_view inner, std::string_view outer) {
    return inner.size() > outer.size() && inner.substr(0, outer.size()) == outer && inner[outer.size()] == '/';
}

// Names made from labels could climb out of the Nautilus folder ("..") or
// meet another file's path (a label used twice): such files are left out.
std::vector<GeneratedFile> without_unsafe_paths(std::vector<GeneratedFile> files) {
    std::vector<GeneratedFile> kept;
    for (auto& file : files) {
        // Compared only with files already kept, so the earlier file wins. Both directions count
        // because a path cannot be a file and a folder at once: if convertTo and compress are both
        // "X", X/PNG is kept and the later file X is dropped.
        bool clash = false;
        for (const auto& other : kept)
            clash = clash || other.path == file.path || is_within(file.path, other.path) ||
                    is_within(other.path, file.path);
        if (clash || leaves_folder(file.path)) {
            std::fprintf(stderr, "Right-click menus: skipped %s: its name is not usable\n",
                         shell::to_js_text(shell::Json(file.path)).c_str());
            continue;
        }
        kept.push_back(std::move(file));
    }
    return kept;
}

}  // namespace

// Tokens go unescaped into paths, action ids, semicolon lists and commands, so widening this set
// means revisiting all of those. Refusing upper case also keeps upper() from giving two targets
// the same name. "7z" passes; "JPG", "tar.gz" and 33 characters do not.
bool is_launch_token(std::string_view text) {
    if (text.empty() || text.size() > 32) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::string launcher_path(const std::string& home) {
    g_autofree char* valid = g_utf8_make_valid(home.data(), static_cast<gssize>(home.size()));
    std::string path(valid);
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path + "/" + std::string(kLauncherPath);
}

// Readers of key files undo backslash escapes, so each backslash is doubled. A raw line break
// would end the value and let the rest be read as another key, so it becomes a space.
std::string desktop_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    return out;
}

// Makes a label fit one path part: "PNG/JPG" becomes "PNG-JPG". Line breaks go too, as the
// launcher reads its list of paths line by line. An empty label or ".." passes unchanged and is
// left to leaves_folder.
std::string sanitize(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '/' || c == '\0' || c == '\n' || c == '\r') c = '-';
    return out;
}

// Within single quotes only the quote itself is special to the shell, so it is written by closing,
// adding an escaped quote and reopening: o'neil becomes 'o'\''neil'.
std::string shell_quote(std::string_view text) {
    return "'" + replace_all(std::string(text), "'", "'\\''") + "'";
}

std::string kde_command_line(const std::string& launcher, const LaunchArgument& argument) {
    std::string quoted = "\"";
    for (char c : launcher) {
        // Escapes what stays special inside double quotes; a percent sign is doubled because a
        // single one starts a field code. desktop_escape then doubles the backslashes: /a$b ends
        // up in the file as "/a\\$b". The final %F is added afterwards so that it remains a field
        // code.
        if (c == '"' || c == '$' || c == '\\' || c == '`') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return desktop_escape(quoted) + " " + argument_text(argument) + " -- %F";
}

// Names and the submenu are escaped here, but ids and commands are written as they are. A caller
// must pass ids without semicolons, brackets or line breaks, and commands already escaped, as
// kde_command_line returns them.
std::string service_menu(const std::string& submenu, const std::vector<std::string>& mimes,
                         const std::vector<KdeAction>& actions) {
    std::vector<std::string> ids;
    for (const auto& action : actions) ids.push_back(action.id);
    std::string text = "# " + std::string(kMarker) + "\n[Desktop Entry]\nType=Service\nMimeType=" +
                       joined(mimes, ";", ";") + "\nX-KDE-Submenu=" + desktop_escape(submenu) +
                       "\nX-KDE-Priority=TopLevel\nIcon=morvane\nActions=" + joined(ids, ";") + "\n";
    for (const auto& action : actions)
        text += "\n[Desktop Action " + action.id + "]\nName=" + desktop_escape(action.name) +
                "\nIcon=morvane\nExec=" + action.command + "\n";
    return text;
}

std::vector<GeneratedFile> plan(const ShellMenu& menu, const std::string& home, const std::string& program,
                                const MimeMap& mimes) {
    const Checked checked = check(menu);
    const bool compress = menu.compress_enabled && !checked.compress.empty();
    // With no usable target and no compression there is no plan at all, not even a launcher,
    // however many popular items exist.
    if (!checked.any_target && !compress) return {};

    const std::string launcher = launcher_path(home);
    const MenuLabels& labels = menu.labels;
    std::vector<std::string> sources;
    for (const auto& [source, conversions] : checked.targets_of) sources.push_back(source);

    // The launcher goes first, so it wins any path clash in the final filter.
    std::vector<GeneratedFile> files{{std::string(kLauncherPath), launcher_text(program), Executable::Yes}};
    // XML allows no comment before an XML declaration, so the icon asset has to begin without one.
    // The icon is simply left out when the asset is not found.
    if (auto icon = shell::assets::get("/icons/morvane.svg"))
        files.push_back({std::string(kIconPath), "<!-- " + std::string(kMarker) + ": the icon of its menu entries -->\n" + *icon,
                         Executable::No});
    for (auto& file : kde_conversion_menus(menu, checked, launcher, mimes)) files.push_back(std::move(file));

    if (auto types = mimes_for(sources, mimes); !types.empty() && checked.any_target)
        files.push_back({kServiceMenus + "open.desktop",
                         service_menu(labels.convert_to, types,
                                      {{"mrv-z-open", labels.open, kde_command_line(launcher, kOpen)}}),
                         Executable::Yes});
    // KDE matches by MIME type, so extensions missing from the map drop out here, while the Nemo
    // action below still lists them by extension.
    if (auto types = mimes_for(checked.compress, mimes); compress && !types.empty())
        files.push_back({kServiceMenus + "compress.desktop",
                         service_menu(labels.compress, types,
                                      {{"mrv-1-balanced", labels.balanced, kde_command_line(launcher, kBalanced)},
                                       {"mrv-2-smallest", labels.smallest, kde_command_line(launcher, kSmallest)}}),
                         Executable::Yes});

    std::map<std::string, std::vector<std::string>> nemo;
    std::set<std::string> nautilus;
    for (const auto& [source, items] : checked.popular_of) {
        // Turns source-to-targets into target-to-sources, because one Nemo action has one target
        // and a list of extensions. Each source gives Nemo only its first four popular items;
        // Nautilus gets them all, so a fifth appears only there for that source.
        for (size_t i = 0; i < items.size() && i < 4; ++i) nemo[items[i]].push_back(source);
        nautilus.insert(items.begin(), items.end());
    }
    for (const auto& [target, extensions] : nemo)
        files.push_back({kNemoActions + "to-" + target + ".nemo_action",
                         nemo_action(labels.convert_to + " " + upper(target), launcher, convert(target), extensions),
                         Executable::No});
    if (compress)
        files.push_back({kNemoActions + "compress.nemo_action",
                         nemo_action(labels.compress, launcher, kBalanced, checked.compress), Executable::No});
    files.push_back({kNemoActions + "open.nemo_action", nemo_action(labels.open, launcher, kOpen, sources),
                     Executable::No});

    const std::string scripts = std::string(kNautilusFolder) + "/";
    for (const auto& target : nautilus)
        files.push_back({scripts + sanitize(labels.convert_to) + "/" + upper(target),
                         nautilus_script(launcher, convert(target)), Executable::Yes});
    if (compress)
        files.push_back({scripts + sanitize(labels.compress), nautilus_script(launcher, kBalanced), Executable::Yes});
    files.push_back({scripts + sanitize(labels.open), nautilus_script(launcher, kOpen), Executable::Yes});
    // Filtered last, because clashes show only once all the files are together; the order of the
    // additions above decides which one is kept.
    return without_unsafe_paths(std::move(files));
}

}  // namespace shell_menu
