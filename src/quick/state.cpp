/*
 * Holds three separate stores, each with its own mutex: worker jobs, files for the main window and
 * the time of the last activity. queue_job puts a job under a label, take_jobs hands it out once,
 * and end_busy or forget_worker closes the busy period. Ownership of source files lasts longer
 * than the job and, outside tests, ends with forget_worker. No function holds two of the locks at
 * once, so their order can't deadlock.
 */
#include "quick/state.h"

#include <glib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "shell/fs_scope.h"
#include "shell/window_roles.h"

namespace quick {
namespace {

constexpr std::string_view kQuick = "quick";
constexpr std::string_view kJobPrefix = "quick-job-";

// One mutex covers all three members because queue_job changes them together. A label in active
// without an entry in jobs is normal: its job has been taken but not ended.
struct WorkerJobs {
    std::mutex mutex;
    std::map<std::string, QuickJob> jobs;                  // label -> job waiting to be taken
    std::set<std::string> active;                          // busy worker labels
    std::map<std::string, std::set<std::string>> sources;  // label -> normalised files of its jobs
};

struct OpenFiles {
    std::mutex mutex;
    std::vector<std::string> files;
};

struct Activity {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> last;
};

// Like the two below, built on first use and never destroyed, so threads may use it until the
// process ends.
WorkerJobs& worker_jobs() {
    static auto* s = new WorkerJobs();
    return *s;
}
OpenFiles& open_files() {
    static auto* s = new OpenFiles();
    return *s;
}
Activity& activity() {
    static auto* s = new Activity();
    return *s;
}


std::string normalised(const std::string& path) { return shell::fs_scope::normalize(path).value_or(path); }

}  // namespace

bool is_worker(std::string_view label) { return shell::window_roles::is_worker(label); }

std::string new_job_id() {
    // g_autofree releases GLib's string after the return value has copied it.
    g_autofree char* id = g_uuid_string_random();
    return id;
}

QueuedJob queue_job(const QuickRequest& request) {
    QueuedJob queued;
    queued.job = QuickJob{new_job_id(), request.action, request.files};
    auto& s = worker_jobs();
    std::lock_guard lock(s.mutex);
    // The first job gets "quick". A second one queued before end_busy("quick") gets the prefix and
    // its own id, which keeps the labels of parallel jobs apart.
    queued.label = s.active.count(std::string(kQuick)) ? std::string(kJobPrefix) + queued.job.id : std::string(kQuick);
    s.active.insert(queued.label);
    s.jobs[queued.label] = queued.job;
    // A label that is used again keeps its earlier files and adds the new ones, so a window can
    // still reach the sources of jobs it has finished.
    auto& owned = s.sources[queued.label];
    for (const auto& file : request.files) owned.insert(normalised(file));
    return queued;
}

std::vector<QuickJob> take_jobs(const std::string& label) {
    auto& s = worker_jobs();
    std::lock_guard lock(s.mutex);
    auto it = s.jobs.find(label);
    // An unknown label and a job already taken look the same: an empty list.
    if (it == s.jobs.end()) return {};
    std::vector<QuickJob> out{std::move(it->second)};
    s.jobs.erase(it);
    return out;
}

void mark_busy(const std::string& label) {
    auto& s = worker_jobs();
    std::lock_guard lock(s.mutex);
    // A set doesn't count: two marks equal one, and a single end_busy clears both.
    s.active.insert(label);
}

void end_busy(const std::string& label) {
    auto& s = worker_jobs();
    std::lock_guard lock(s.mutex);
    // sources is left alone here, so the window still owns its files after the job.
    s.jobs.erase(label);
    s.active.erase(label);
}

void forget_worker(const std::string& label) {
    auto& s = worker_jobs();
    std::lock_guard lock(s.mutex);
    s.jobs.erase(label);
    s.active.erase(label);
    s.sources.erase(label);
}

bool is_busy() {
    auto& s = worker_jobs();
    std::lock_guard lock(s.mutex);
    return !s.active.empty();
}

bool owns_source(const std::string& label, const std::string& path) {
    auto clean = shell::fs_scope::normalize(path);
    // Queuing falls back to the raw text, but a path that can't be normalised is refused here.
    if (!clean) return false;
    auto& s = worker_jobs();
    std::lock_guard lock(s.mutex);
    auto it = s.sources.find(label);
    return it != s.sources.end() && it->second.count(*clean) > 0;
}

void queue_open_files(const std::vector<std::string>& files) {
    auto& s = open_files();
    std::lock_guard lock(s.mutex);
    s.files.insert(s.files.end(), files.begin(), files.end());
}

std::vector<std::string> take_open_files() {
    auto& s = open_files();
    std::lock_guard lock(s.mutex);
    // Reads and empties the list in one step under the lock, so a file is handed out once.
    return std::exchange(s.files, {});
}

void touch() {
    auto& s = activity();
    std::lock_guard lock(s.mutex);
    // A steady clock keeps changes to the system time out of the idle count.
    s.last = std::chrono::steady_clock::now();
}

std::optional<std::chrono::seconds> since_last_activity() {
    auto& s = activity();
    std::lock_guard lock(s.mutex);
    if (!s.last) return std::nullopt;
    // The cast cuts off fractions: 59.9 s counts as 59 and stays below a limit of 60.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *s.last);
}

void reset_state_for_tests() {
    {
        auto& s = worker_jobs();
        std::lock_guard lock(s.mutex);
        s.jobs.clear();
        s.active.clear();
        s.sources.clear();
    }
    {
        auto& s = open_files();
        std::lock_guard lock(s.mutex);
        s.files.clear();
    }
    auto& s = activity();
    std::lock_guard lock(s.mutex);
    s.last.reset();
}

}  // namespace quick
