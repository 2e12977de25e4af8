// The updater's operations and commands: the throttled check, the signed
// installation with its refusals, the update window, and the small commands
// that read or feed the update state (updater/state.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/json.h"
#include "shell/result.h"
#include "updater/state.h"

namespace updater {

inline constexpr const char* kStoreFile = "store.json";
inline constexpr const char* kLastAttemptKey = "desktop_update_last_attempt";
inline constexpr const char* kLastSuccessKey = "desktop_update_last_success";
inline constexpr uint64_t kSuccessInterval = 86'400;  // seconds
inline constexpr uint64_t kAttemptInterval = 3'600;   // seconds

inline constexpr const char* kCheckFailed = "Couldn\u2019t check for updates. Check your connection and try again.";
inline constexpr const char* kCheckTimedOut = "The update check timed out. Try again when you\u2019re online.";
inline constexpr const char* kDownloadFailed =
    "The update couldn\u2019t be downloaded or verified. Your app hasn\u2019t changed. Try again.";
inline constexpr const char* kInstallFailed =
    "Couldn\u2019t install the update. Close any other copies of Morvane and try again.";
inline constexpr const char* kFinishFirst = "Finish converting and save your result before updating.";
inline constexpr const char* kNeedsAppImage =
    "Automatic updates require the AppImage version of Morvane. Update other Linux packages through your package "
    "manager.";

// A kept time counts only as a JSON number holding a non-negative integer
// that fits in 64 bits; anything else (strings, fractions, negatives) is none.
std::optional<uint64_t> stored_seconds(const std::optional<shell::Json>& value);

// Whether an unforced check at `now` is skipped: a success less than 86,400 s
// ago, or an attempt at most 3,599 s ago; a time in the future never counts.
bool throttled(uint64_t now, std::optional<uint64_t> last_success, std::optional<uint64_t> last_attempt);

// The check: answers the record after its last publication, the record as
// it stands when a working phase holds or the throttle skips, or a failure
// sentence (a poisoned lock, the store's own text). Blocking; waits for the
// operation lock.
shell::Result<Snapshot> check(bool force);

// install_update's body for an allowed caller: null, or a refusal sentence.
// Does not return normally once the program restarts. Blocking.
shell::Result<shell::Json> install();

// Native tests: a restart that did not end this process gives conversions back.
void release_restart_reservation_for_tests();

void register_commands();

}  // namespace updater
