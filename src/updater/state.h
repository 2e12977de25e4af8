// The updater's one shared record: where the program stands with its own
// updates, published whole as "update://state" to the update window with a
// revision that grows by one per publication. Also the update offered by the
// last check, a verified package kept after a refused installation, the
// operation lock (one check or installation at a time) and the busy flag the
// main window feeds. Any thread unless marked.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/json.h"
#include "shell/result.h"
#include "updater/service.h"

namespace updater {

inline constexpr const char* kStateEvent = "update://state";
inline constexpr const char* kWindowClosedEvent = "update-window://closed";
inline constexpr const char* kWindowLabel = "update";
inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
inline constexpr const char* kOpenFromApp = "Open updates from the app";

struct Snapshot {
    uint64_t revision = 0;                    // publications so far
    std::string phase;                        // "" until the first check
    std::string current_version;              // written when a check starts
    std::optional<std::string> latest_version;
    std::optional<std::string> notes;
    uint64_t downloaded = 0;
    std::optional<uint64_t> total;
    std::optional<std::string> error;
};

// Exactly the eight keys, in their order, absent values as null; to_json
// wraps them so that answers and events keep that order.
shell::OrderedJson to_ordered_json(const Snapshot& snapshot);
shell::Json to_json(const Snapshot& snapshot);

// "downloading", "verifying", "installing": checks answer at once and the
// update window stays open.
bool is_working_phase(std::string_view phase);

// Success for "main", "settings" and "update"; "Open updates from the app" otherwise.
shell::Status allowed(const std::string& label);

// Applies `change`, adds 1 to the revision and emits the copy to the update
// window while still holding the lock, so events leave in revision order.
// Answers the copy sent; fails only on a poisoned lock.
shell::Result<Snapshot> publish(const std::function<void(Snapshot&)>& change);

// A copy of the record.
shell::Result<Snapshot> snapshot();

// The update the last successful check offered, copied.
shell::Result<std::optional<Offer>> pending_offer();
// A check's answer: the offer (or none), and the kept package dropped.
shell::Status record_check_answer(std::optional<Offer> offer);
// Takes the kept package out (it becomes none).
shell::Result<std::optional<Package>> take_kept_package();
// Keeps a verified package for the next attempt, replacing any other.
shell::Status keep_package(Package package);
// Removes the kept package's file; at exit.
void discard_kept_package();

void set_busy(bool busy);
bool busy();

// One check or one installation at a time: a check waits, an installation
// only tries.
std::unique_lock<std::mutex> wait_for_operation();
std::unique_lock<std::mutex> try_operation();

// [main] The window-event hook: the busy flag falls back when the main
// window goes, "update-window://closed" when the update window went, and a
// close of the update window is prevented in a working phase.
void on_window_event(const std::string& label, shell::WindowEvent& event);

// Native tests: back to the state at start (record, offer, package, flag).
void reset_for_tests();
// Native tests: leaves the data lock unusable, as a holder failing inside would.
void poison_for_tests();

}  // namespace updater
