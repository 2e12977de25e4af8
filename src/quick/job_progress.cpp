/*
 * Keeps one progress record per worker label in a map behind a mutex, and sends the main window
 * the full list when a worker publishes or a record ends. Storing and telling are separate steps,
 * because building the list takes the same lock again. Cancelling runs the other way: the main
 * window names a label, and that worker's page gets an event.
 */
#include "quick/job_progress.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "quick/state.h"
#include "shell/app.h"
#include "shell/commands.h"

namespace quick {
namespace {

using shell::Json;
using shell::Result;
using shell::commands::ArgType;
using shell::commands::Call;
using shell::commands::Mode;
using shell::commands::Need;

constexpr const char* kEvent = "quick://progress";
constexpr const char* kMainLabel = "main";

// The mutex guards by_label and is not recursive: code that holds it must not call another
// function here that locks it.
struct Records {
    std::mutex mutex;
    std::map<std::string, JobProgress> by_label;
};

Records& records() {
    static auto* instance = new Records();  // a reader thread may still publish at exit
    return *instance;
}

// NaN has to be caught first, since std::clamp would pass it through. 1.7 becomes 1, -0.2 becomes
// 0, and NaN or infinity becomes 0.
double clamp_unit(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; }

// Sends every record, not just the change, so the receiver needs no earlier event to make sense of
// this one. Call it without holding the lock.
void tell_main_window() { shell::emit_to(kMainLabel, kEvent, progress_payload()); }

}  // namespace

void publish_progress(JobProgress record) {
    // The total comes first because it is the upper bound for done, and std::clamp needs a bound
    // not below 0. Done 5 of 3 becomes 3 of 3; a total of -2 becomes 0 of 0.
    record.total = std::max(0, record.total);
    record.done = std::clamp(record.done, 0, record.total);
    record.fraction = clamp_unit(record.fraction);
    // A negative or non-finite estimate is dropped, not set to 0, which would read as "finished
    // now".
    if (record.seconds_left && !(std::isfinite(*record.seconds_left) && *record.seconds_left >= 0))
        record.seconds_left.reset();
    auto& r = records();
    std::lock_guard lock(r.mutex);
    // std::move is only a cast here. The contents move inside the assignment, after the label has
    // been read as the key.
    r.by_label[record.label] = std::move(record);
}

bool clear_progress(const std::string& label) {
    auto& r = records();
    std::lock_guard lock(r.mutex);
    return r.by_label.erase(label) > 0;
}

// Ending a job twice, by going idle and then by losing its window, sends one event, because the
// second call finds no record.
void end_progress(const std::string& label) {
    if (clear_progress(label)) tell_main_window();
}

// Copies the records under the lock, so callers can build JSON from them without blocking a
// publisher.
std::vector<JobProgress> progress_records() {
    auto& r = records();
    std::lock_guard lock(r.mutex);
    std::vector<JobProgress> out;
    for (const auto& [label, record] : r.by_label) out.push_back(record);
    return out;
}

bool has_progress(const std::string& label) {
    auto& r = records();
    std::lock_guard lock(r.mutex);
    return r.by_label.count(label) > 0;
}

Json to_json(const JobProgress& record) {
    return Json{{"label", record.label},
                {"title", record.title},
                {"done", record.done},
                {"total", record.total},
                {"fraction", record.fraction},
                {"secondsLeft", record.seconds_left ? Json(*record.seconds_left) : Json(nullptr)}};
}

Json progress_payload() {
    Json jobs = Json::array();
    for (const auto& record : progress_records()) jobs.push_back(to_json(record));
    return Json{{"jobs", jobs}};
}

void register_progress_commands() {
    using shell::commands::register_command;
    register_command({"quick_publish_progress",
                      Mode::Sync,
                      {{"title", ArgType::String},
                       {"done", ArgType::Integer},
                       {"total", ArgType::Integer},
                       {"fraction", ArgType::Number},
                       {"secondsLeft", ArgType::Number, Need::Optional},
                       {"running", ArgType::Bool}},
                      [](const Call& call) -> Result<Json> {
                          if (!is_worker(call.label)) return shell::fail("Progress is only published by the right-click worker");
                          // The last message of a job: its other values are ignored and the record
                          // is removed, not stored as complete.
                          if (!call.boolean("running")) {
                              end_progress(call.label);
                              return Json(nullptr);
                          }
                          JobProgress record{call.label, call.string("title"),
                                             static_cast<int>(call.json("done").get<long long>()),
                                             static_cast<int>(call.json("total").get<long long>()), call.number("fraction"),
                                             std::nullopt};
                          if (call.has("secondsLeft")) record.seconds_left = call.number("secondsLeft");
                          publish_progress(std::move(record));
                          tell_main_window();
                          return Json(nullptr);
                      }});
    // Lets a window that opened in the middle of a job fetch the list without waiting for the next
    // event.
    register_command({"quick_progress_list", Mode::Sync, {}, [](const Call&) -> Result<Json> { return progress_payload(); }});
    register_command({"quick_cancel_job", Mode::Sync, {{"label", ArgType::String}}, [](const Call& call) -> Result<Json> {
                          if (call.label != kMainLabel) return shell::fail("Right-click jobs are only cancelled from the main window");
                          const std::string label = call.string("label");
                          // Only a label the core itself gave a running job is told; nothing else is reachable this way.
                          if (!is_worker(label) || !has_progress(label)) return shell::fail("No right-click job is running there");
                          // This only asks. The record stays until the worker reports that it
                          // stopped, goes idle or loses its window.
                          shell::emit_to(label, "quick://cancel", nullptr);
                          return Json(nullptr);
                      }});
}

}  // namespace quick
