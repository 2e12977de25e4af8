// Key-value store files: JSON objects in the application data directory,
// one shared copy per file name for the whole application. Every change of
// a key is sent to every window as "store://change" {path, key, value,
// exists}. Saving writes beside the file and renames, so a failed save
// leaves the old file whole. Any thread; one lock guards all files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace shell::store {

inline constexpr const char* kChangeEvent = "store://change";

// Where the files live; set once at start-up (empty: no data directory, and
// every call fails with "unknown path").
void set_directory(std::string directory);
// The directory set last; empty when none.
std::string directory();

// A file is loaded on first use: a missing file is an empty store; one that
// is not a JSON object fails every call with "failed to load store NAME: …"
// until it reads cleanly. Names are plain file names ("settings.json");
// anything with a "/" or beginning with "." is refused.
Result<std::optional<Json>> get(const std::string& file, const std::string& key);
Status set(const std::string& file, const std::string& key, Json value);  // in memory
Result<bool> remove(const std::string& file, const std::string& key);     // false: was absent
Result<Json> entries(const std::string& file);                            // the whole object
Status clear(const std::string& file);
Status save(const std::string& file);
// Drops the memory copy and reads the file again; changed keys are announced.
Status reload(const std::string& file);
// Every set, remove and clear of this file is saved at once.
Status set_auto_save(const std::string& file, bool on);

// Forgets every memory copy; for tests only.
void reset_for_tests();

}  // namespace shell::store
