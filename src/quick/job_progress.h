// The progress of running right-click jobs, as their worker pages publish
// it: kept per worker label so the main window can show every running job
// (also one that began before the window opened) and cancel it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/json.h"

namespace quick {

struct JobProgress {
    std::string label;                   // the worker window's label (is_worker)
    std::string title;                   // what the job does, as the worker shows it
    int done = 0, total = 0;             // files finished of all; 0 <= done <= total
    double fraction = 0;                 // whole job, 0..1
    std::optional<double> seconds_left;  // nullopt until there is a pace to go by
};

// Stores the record under its label, replacing the previous one. Values are
// clamped into their ranges. Safe from any thread.
void publish_progress(JobProgress record);
// Drops the label's record; true when there was one.
bool clear_progress(const std::string& label);
// The worker's busy period or window ended: drops its record and, when there
// was one, tells the main window. Main thread.
void end_progress(const std::string& label);
// Every record, by label.
std::vector<JobProgress> progress_records();
bool has_progress(const std::string& label);

shell::Json to_json(const JobProgress& record);
// What "quick://progress" carries: {jobs: [record…]} of every running job.
shell::Json progress_payload();

// quick_publish_progress (workers), quick_progress_list (any window),
// quick_cancel_job (the main window).
void register_progress_commands();

}  // namespace quick
