// Where the user's files live, by the XDG rules the whole program shares.
#pragma once

#include <optional>
#include <string>

namespace shell::paths {

// HOME when set and not empty, else the password database's entry; nullopt
// when neither gives a directory.
std::optional<std::string> home_dir();

// XDG_CACHE_HOME when absolute, else HOME/.cache when that is absolute.
std::optional<std::string> user_cache_dir();

// XDG_DATA_HOME when absolute, else HOME/.local/share when that is absolute.
std::optional<std::string> user_data_dir();

// The user's data directory joined with the application identifier; nullopt
// when there is no user data directory.
std::optional<std::string> app_data_dir(const std::string& identifier);

// The system temporary directory: TMPDIR when set and not empty, else /tmp.
std::string temp_dir();

bool is_absolute(const std::string& path);

}  // namespace shell::paths
