// The record of the current or last install run, which every window may read
// and the tools overview carries, and the events that follow a run: each
// progress report with its weighted overall percentage, and the end of the
// run. Until a run exists it stays idle. Any thread; the install lock is
// never held while an event is sent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/json.h"

namespace tool_install {

struct InstallProgress {
    std::string tool;
    uint64_t index = 0, total = 0;
    std::string phase;
    uint64_t received = 0, size = 0;
    std::string message;
    double overall_percent = 0;
};

struct InstallFailure {
    std::string tool;
    std::string error;  // "cancelled" when the user stopped it
};

struct InstallState {
    bool running = false;
    std::vector<std::string> queue;
    double overall_percent = 0;
    std::optional<InstallProgress> current;
    std::vector<std::string> completed;
    std::vector<InstallFailure> failed;
    std::map<std::string, uint64_t> weights;  // never shown to the page
};

inline constexpr const char* kInstallProgressEvent = "tools://install-progress";
inline constexpr const char* kInstallFinishedEvent = "tools://install-finished";

shell::Json to_json(const InstallProgress& progress);
shell::Json to_json(const InstallState& state);  // without the weights

// A copy taken under the install lock.
InstallState install_state();

// How far one tool is when a report of its phase goes out: "downloading"
// min(received / size, 1) × 0.8 (0 for size 0), "verifying" 0.8,
// "installing" 0.85, "checking" 0.95, "done" 1, anything else 0.
double phase_fraction(const InstallProgress& progress);

// Starts a run: running, this queue (canonical order) and these weights,
// percentage 0, no current report, empty lists, the cancel flag cleared.
// False, with nothing changed, while a run is under way.
bool begin_install_run(std::vector<std::string> queue, std::map<std::string, uint64_t> weights = {});
// The weights once the catalogue has loaded: each asset's size, 1 when unknown.
void set_install_weights(std::map<std::string, uint64_t> weights);
// The queue appends each tool as soon as it is installed.
void add_completed_tool(const std::string& tool);

// Stores the report with its overall percentage (weighted by the queue's
// weights, a missing weight counting 1; at most 99; never lower than the
// last one of the run), makes it `current`, then sends
// "tools://install-progress" with it. Returns the report as sent.
InstallProgress emit_progress(InstallProgress progress);

// Ends the run: empties the detection cache, sets running false and the
// final lists, 100 % only when nothing failed and every queued tool
// completed; then sends "tools://install-finished" with the state and
// "tools://changed" with null. `queue`, `current` and the weights stay.
void finish_install(std::vector<std::string> completed, std::vector<InstallFailure> failures);

// The cancel flag: set by cancel_tool_install and by closing the setup
// window during a run, read by the queue and the download, cleared by the
// next run's start.
void request_install_cancel();
bool install_cancel_requested();

// Native tests: an idle record, and what finish_install calls to empty the
// detection cache (nullptr: invalidate_detected_tools).
void reset_install_state_for_tests();
void set_detection_invalidator_for_tests(std::function<void()> invalidate);

}  // namespace tool_install
