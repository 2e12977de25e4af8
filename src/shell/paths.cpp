/*
 * Works out the user's base directories from environment variables, with the password database
 * behind HOME. Paths are only put together as text; nothing is created or looked up on disk. env()
 * treats an empty variable as unset, and both XDG lookups share xdg_dir.
 */
#include "shell/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace shell::paths {
namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> xdg_dir(const char* variable, const char* fallback_under_home) {
    // A relative value is passed over, not resolved: XDG_CACHE_HOME "cache" with HOME "/home/u"
    // gives "/home/u/.cache".
    if (auto value = env(variable); value && is_absolute(*value)) return value;
    auto home = home_dir();
    if (!home || !is_absolute(*home)) return std::nullopt;
    return *home + "/" + fallback_under_home;
}

}  // namespace

bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::optional<std::string> home_dir() {
    if (auto home = env("HOME")) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system states no limit.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with found left null, so both are tested. The entry's
    // strings lie in buffer, hence the copy on return.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        !*found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

std::optional<std::string> user_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

std::optional<std::string> user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<std::string> app_data_dir(const std::string& identifier) {
    auto base = user_data_dir();
    if (!base) return std::nullopt;
    return *base + "/" + identifier;
}

std::string temp_dir() {
    if (auto dir = env("TMPDIR")) return *dir;
    return "/tmp";
}

}  // namespace shell::paths
