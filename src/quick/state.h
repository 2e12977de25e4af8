// The right-click worker's shared state: the jobs waiting for worker
// windows, which workers are busy, the files queued for the main window and
// the last activity. Every function is safe from any thread; each lock is
// held only to copy values in or out, never across a window or event call.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quick/request.h"

namespace quick {

// The worker-label rule of shell::window_roles, for this module's callers.
bool is_worker(std::string_view label);

// A random version-4 UUID, hyphenated, lower case.
std::string new_job_id();

struct QueuedJob {
    std::string label;  // "quick" when it was idle, else "quick-job-" + job.id
    QuickJob job;
};

// Chooses the worker label, marks it busy and stores the job under it, all
// under one lock, so two requests never both choose "quick". The label also
// owns the job's files from now on (owns_source).
QueuedJob queue_job(const QuickRequest& request);

// The job waiting under this label (0 or 1); the label stays busy.
std::vector<QuickJob> take_jobs(const std::string& label);

void mark_busy(const std::string& label);
// Ends the busy period: drops the waiting job and the label's busy mark.
void end_busy(const std::string& label);
// The window is gone: ends its busy period and forgets the files it owned.
void forget_worker(const std::string& label);
bool is_busy();

// True when the path (compared after lexical normalisation) is a file of a
// job that was queued for this worker window while it existed.
bool owns_source(const std::string& label, const std::string& path);

// Files waiting for the main window's page, in order, duplicates kept.
void queue_open_files(const std::vector<std::string>& files);
std::vector<std::string> take_open_files();

// Right-click work touched the state now.
void touch();
// Whole seconds since the last activity; nullopt when there was none.
std::optional<std::chrono::seconds> since_last_activity();

// Empties everything; for tests only.
void reset_state_for_tests();

}  // namespace quick
