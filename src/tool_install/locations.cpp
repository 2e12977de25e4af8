/*
 * Remembers which program file stands for a tool and checks that it still answers before it is
 * run. The record file read by custom_tool_path decides what runs, while the store's key is a copy
 * for display. Checks go through saved_location, which skips the version query when the file's
 * size and time match the last good answer and otherwise tries the moved form of a failing
 * location. check_saved_location writes the outcome back, and adopt_earlier_location fills an
 * undecided record from older settings. Two separate mutexes guard the stamp cache and the record
 * file.
 */
#include "tool_install/locations.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "shell/fs.h"
#include "shell/json.h"
#include "shell/store.h"
#include "tool_install/probe.h"

namespace tool_install {
namespace {

constexpr const char* kSettings = "settings.json";
constexpr const char* kTimedOut = "timed out";

std::string location_key(std::string_view tool) { return std::string(tool) + "_install_location"; }

// What the file was when its last version query answered.
struct Stamp {
    long long size = 0;
    long long mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
};

// An entry means that the query succeeded for this pair while the file had this stamp. Failures
// are not kept, so a failing location is queried again on the next check. Hold the mutex for any
// access to the map.
struct StampCache {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Stamp> entries;  // (tool, location as saved)
};

// Allocated once and not destroyed, so a thread still running while the process exits can use the
// mutex and the map.
StampCache& stamps() {
    static auto* cache = new StampCache();
    return *cache;
}

bool is_executable_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

// A bare name is resolved through this process's PATH, so its stamp follows whichever file PATH
// finds now. stat follows links, so a link that is pointed at another program gets that program's
// size and time. Nothing is returned when no executable file is found.
std::optional<Stamp> stamp_of(const std::string& location) {
    const char* path = std::getenv("PATH");
    auto resolved = executable_location(location, path ? path : "");
    if (!resolved) return std::nullopt;
    struct stat st{};
    if (::stat(resolved->c_str(), &st) != 0) return std::nullopt;
    // Whole seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    return Stamp{static_cast<long long>(st.st_size),
                 static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// One location through the stamp cache. A repaired location must also say
// it is the tool: only the user's own choice is trusted blindly.
shell::Status check_one(std::string_view tool, const std::string& location, const VersionQuery& query,
                        bool must_match) {
    // Taken before the query on purpose. If the file is replaced while the query runs, the older
    // stamp is what gets stored, so the next check sees a difference and asks again.
    auto stamp = stamp_of(location);
    const auto key = std::make_pair(std::string(tool), location);
    if (stamp) {
        std::lock_guard lock(stamps().mutex);
        auto it = stamps().entries.find(key);
        if (it != stamps().entries.end() && it->second == *stamp) return shell::ok();
    }
    // Runs without the lock, because a query can take long and would hold up checks of other
    // tools. Two threads may therefore query the same location at once; both then store or erase
    // under the lock.
    auto line = query(tool, location);
    shell::Status answer = shell::ok();
    if (!line)
        answer = line.take_error();
    else if (must_match && !matches_tool_version(tool, line.value()))
        answer = shell::fail("The program is not the requested tool");
    std::lock_guard lock(stamps().mutex);
    if (answer && stamp)
        stamps().entries[key] = *stamp;
    else
        stamps().entries.erase(key);
    return answer;
}

// Guards the record file's whole read, change and write. It is not recursive, so a function
// holding it must not call custom_tool_path, location_decided or keep_tool_location.
std::mutex& record_mutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::string record_path() {
    std::string dir = shell::store::directory();
    return dir.empty() ? std::string() : dir + "/" + kLocationRecord;
}

// The record as {tool: "<path>" | false}; a missing or unreadable one holds nothing.
shell::Json read_record(const std::string& path) {
    g_autofree char* text = nullptr;
    gsize size = 0;
    if (path.empty() || !g_file_get_contents(path.c_str(), &text, &size, nullptr)) return shell::Json::object();
    // Exceptions are switched off, so text that does not parse comes back as a discarded value,
    // which is not an object and falls to the empty record.
    auto data = shell::Json::parse(std::string_view(text, size), nullptr, false);
    return data.is_object() ? data : shell::Json::object();
}

shell::Status write_record(const std::string& path, const shell::Json& record) {
    auto written = shell::fs::write_private_file(path, record.dump(2) + "\n");
    if (!written) return shell::fail(std::string("Couldn't keep the tool location: ") + written.error());
    return shell::ok();
}

// The earlier version's "settings.json", in "co.morvane.app" beside this
// version's data folder. Read only; nothing there is ever written.
std::optional<shell::Json> earlier_settings() {
    // Trailing slashes go first, otherwise the last slash would be the trailing one and the
    // "parent" would be the data folder itself. With "/home/u/share/app/" the file looked for is
    // "/home/u/share/co.morvane.app/settings.json". A folder directly under the root gives
    // nothing.
    std::string data = shell::store::directory();
    while (data.size() > 1 && data.back() == '/') data.pop_back();
    auto slash = data.rfind('/');
    if (data.empty() || slash == std::string::npos || slash == 0) return std::nullopt;
    std::ifstream in(data.substr(0, slash) + "/co.morvane.app/settings.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto json = shell::Json::parse(text.str(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    return json;
}

}  // namespace

std::optional<std::string> custom_tool_path(std::string_view tool) {
    std::lock_guard lock(record_mutex());
    auto record = read_record(record_path());
    auto it = record.find(std::string(tool));
    // The type test must come before get_ref, which throws on a value that is not a string. A
    // cleared tool is stored as false and so ends here as no location.
    if (it == record.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// Tests for the key alone, so a stored false counts as a decision too. That is what stops a
// cleared tool from being filled again from the earlier settings.
bool location_decided(std::string_view tool) {
    std::lock_guard lock(record_mutex());
    return read_record(record_path()).contains(std::string(tool));
}

shell::Status keep_tool_location(std::string_view tool, const std::optional<std::string>& location) {
    if (!is_tool_id(tool)) return shell::fail("Unknown tool");
    std::string path = record_path();
    if (path.empty()) return shell::fail("Couldn't keep the tool location: there is no application data folder");
    shell::Json value = location ? shell::Json(*location) : shell::Json(false);
    // The store's key only shows the choice; running goes by the record.
    if (auto set = shell::store::set(kSettings, location_key(tool), shell::Json{{"value", value}}); !set) return set;
    {
        // One lock spans reading and writing; otherwise two tools saved at the same moment could
        // each start from the old record, and the later write would drop the other's choice.
        std::lock_guard lock(record_mutex());
        auto record = read_record(path);
        record[std::string(tool)] = value;
        if (auto written = write_record(path, record); !written) return written;
    }
    // The record has already been written here, so a failure reported from this line concerns the
    // store's file and does not undo the choice.
    return shell::store::save(kSettings);
}

shell::Result<std::string> selected_tool_path(std::string_view tool, const std::string& path) {
    if (!is_tool_id(tool)) return shell::fail("Unknown tool");
    if (path.empty() || path[0] != '/') return shell::fail("Choose an absolute executable path");
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return shell::fail("Choose the tool's executable or LibreOffice application");
    return path;
}

std::optional<std::string> executable_location(const std::string& location, const std::string& search_path) {
    if (location.empty()) return std::nullopt;
    if (location[0] == '/') return is_executable_file(location) ? std::optional(location) : std::nullopt;
    size_t start = 0;
    while (start <= search_path.size()) {
        size_t end = search_path.find(':', start);
        if (end == std::string::npos) end = search_path.size();
        std::string dir = search_path.substr(start, end - start);
        // Empty and relative PATH entries are skipped, so a bare name is never looked up in the
        // current directory.
        if (!dir.empty() && dir[0] == '/') {
            std::string joined = dir.back() == '/' ? dir + location : dir + "/" + location;
            if (is_executable_file(joined)) return joined;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// For "/opt/homebrew/Cellar/pandoc/3.1/bin/pandoc" the prefix is "/opt/homebrew", the formula
// "pandoc" and the remainder "bin/pandoc", giving "/opt/homebrew/opt/pandoc/bin/pandoc". Dropping
// the version lets the path survive an upgrade. Nothing is returned when the formula is empty or
// no path follows the version.
std::optional<std::string> moved_location(const std::string& location) {
    constexpr std::string_view kCellar = "/Cellar/";
    auto at = location.find(kCellar);
    if (at == std::string::npos) return std::nullopt;
    const std::string prefix = location.substr(0, at);
    const std::string rest = location.substr(at + kCellar.size());
    auto formula_end = rest.find('/');
    if (formula_end == std::string::npos || formula_end == 0) return std::nullopt;
    auto version_end = rest.find('/', formula_end + 1);
    if (version_end == std::string::npos || version_end + 1 >= rest.size()) return std::nullopt;
    return prefix + "/opt/" + rest.substr(0, formula_end) + "/" + rest.substr(version_end + 1);
}

SavedLocation saved_location(std::string_view tool, const std::string& location, const VersionQuery& query) {
    // The page may write the saved location, so what it names must answer
    // as the tool before anything runs it with the tool's arguments.
    auto first = check_one(tool, location, query, true);
    if (first) return {location, std::nullopt};
    std::string error = first.error();
    auto repaired = moved_location(location);
    // The first location's error is returned even when the repaired one works, so a caller sees
    // both a usable program and the reason for the change. If both fail, the second error is
    // dropped.
    if (repaired && check_one(tool, *repaired, query, true)) return {*repaired, error};
    return {std::nullopt, error};
}

SavedLocation saved_location(std::string_view tool, const std::string& location) {
    return saved_location(tool, location, query_tool_version);
}

LocationCheck check_saved_location(std::string_view tool, const std::string& saved) {
    auto checked = saved_location(tool, saved);
    if (!checked.error) return {checked.program.value_or(saved), std::nullopt};
    const std::string& error = *checked.error;
    // Only the location the store holds is rewritten; a slow answer is no
    // proof that the program is gone, so a time-out alone keeps the choice.
    bool keep = !checked.program && error == kTimedOut;
    // The record is compared again because the user may have chosen another program while the
    // query ran; that newer choice must not be overwritten. With no repaired program the nullopt
    // stores false, which also counts as decided. A failed write does not alter the answer.
    if (!keep && custom_tool_path(tool) == saved) (void)keep_tool_location(tool, checked.program);
    forget_detected_tools();
    return {checked.program.value_or(""),
            "The saved " + display_name(tool) + " location can no longer be used: " + saved + ": " + error};
}

std::optional<DetectedTool> detected_earlier_tool(std::string_view tool) {
    if (location_decided(tool)) return std::nullopt;  // this version decided
    auto earlier = earlier_settings();
    if (!earlier) return std::nullopt;
    auto entry = earlier->find(location_key(tool));
    if (entry == earlier->end() || !entry->is_object()) return std::nullopt;
    auto value = entry->find("value");
    if (value == entry->end() || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
    std::vector<std::string> tries{value->get<std::string>()};
    // The saved path is tried first and its stable form second, so an old version that is still
    // installed wins over the moved one.
    if (auto moved = moved_location(tries[0])) tries.push_back(*moved);
    for (const auto& candidate : tries) {
        auto line = query_tool_version(tool, candidate);
        if (line && matches_tool_version(tool, line.value())) return DetectedTool{candidate, line.value(), "custom"};
    }
    return std::nullopt;
}

std::optional<std::string> adopt_earlier_location(std::string_view tool) {
    auto found = detected_earlier_tool(tool);
    if (!found) return std::nullopt;
    // A location that could not be recorded is not reported as adopted, and the detection cache
    // then stays as it was.
    if (!keep_tool_location(tool, found->path)) return std::nullopt;
    forget_detected_tools();
    return found->path;
}

void reset_locations_for_tests() {
    std::lock_guard lock(stamps().mutex);
    stamps().entries.clear();
}

}  // namespace tool_install
