/*
 * Registers the commands that worker pages and the main window call, and ties them to the job
 * queue, the reservations and the access check. Nearly all go through one helper that can put a
 * worker test in front of the body. Bodies take the caller's identity from the call's label, not
 * from an argument, so a page acts on its own jobs and outputs. Going idle is the closing step of
 * a job: it ends the busy mark, then the progress record, then a one-job window.
 */
#include "quick/commands.h"

#include <sys/stat.h>

#include "shell/commands.h"
#include "quick/access.h"
#include "quick/job_progress.h"
#include "quick/launch.h"
#include "quick/reservations.h"
#include "quick/services.h"
#include "quick/state.h"
#include "quick/workflow_test.h"
#include "shell/app.h"
#include "shell/fs_scope.h"

namespace quick {
namespace {

using shell::commands::Arg;
using shell::commands::ArgType;
using shell::commands::Call;
using shell::commands::Mode;
using shell::commands::Need;
using shell::Json;
using shell::Result;

// Refusals of the worker-only commands, one sentence each.
constexpr const char* kOnlyWorkerReserves = "Output names are only reserved by the right-click worker";
constexpr const char* kOnlyWorkerOpens = "Files are only handed to the main window by the right-click worker";
constexpr const char* kOnlyWorkerAccess = "File access is only requested by the right-click worker";
constexpr const char* kOnlyWorkerPrompts = "Prompts are only shown by the right-click worker";
constexpr const char* kOnlyWorkerNotifies = "Notifications are only sent by the right-click worker";
constexpr const char* kOnlyWorkerReveals = "Files are only revealed by the right-click worker";
constexpr const char* kNotOwnSource = "This file is not part of a right-click job";

// A null worker_only opens the command to every window. Otherwise the label is tested before the
// body runs, and the text becomes the error. The lambda keeps only the pointer, so the text must
// live as long as the registration, as the string constants above do.
void add(const char* name, Mode mode, std::vector<Arg> args, const char* worker_only, shell::commands::Body body) {
    shell::commands::register_command({name, mode, std::move(args), [worker_only, body = std::move(body)](const Call& call) {
                               if (worker_only && !is_worker(call.label)) return Result<Json>(shell::fail(worker_only));
                               return body(call);
                           }});
}

// stat follows symbolic links, so a link to a regular file passes. Every stat failure, a missing
// file included, counts as no.
bool is_regular_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Ownership is tested on the normalized path, and that same path is then reserved, so a different
// spelling of the source can't separate the check from the use.
Result<Json> reserve(const Call& call) {
    auto source = shell::fs_scope::normalize(call.string("source"));
    // The order matters: the empty optional must be ruled out before it is dereferenced for the
    // ownership test.
    if (!source || !owns_source(call.label, *source)) return shell::fail(kNotOwnSource);
    auto reserved = reserve_output(call.label, *source, call.string("extension"),
                                   call.boolean("compress") ? Naming::Compressed : Naming::Converted,
                                   call.boolean("folder") ? OutputKind::Folder : OutputKind::File);
    if (!reserved) return reserved.take_error();
    return to_json(reserved.value());
}

// Files that the caller doesn't own or that aren't regular files are dropped without an error. The
// reply is null in each case, so the page can't tell how many were handed over.
Result<Json> open_files(const Call& call) {
    std::vector<std::string> files;
    for (const auto& file : call.strings("files"))
        if (owns_source(call.label, file) && is_regular_file(file)) files.push_back(file);
    // When nothing is left after the filter, the main window stays as it is instead of opening
    // with no files.
    if (!files.empty()) open_in_main_window(files);
    return Json(nullptr);
}

// The touch counts for any window, but the busy state belongs to workers, so other callers get
// null and change nothing.
Result<Json> set_busy(const Call& call) {
    touch();
    if (!is_worker(call.label)) return Json(nullptr);
    if (call.boolean("busy")) {
        mark_busy(call.label);
        return Json(nullptr);
    }
    end_busy(call.label);
    // Needed when the page goes idle without having published a final "not running"; if it did
    // publish one, the record is already gone and no second event is sent.
    end_progress(call.label);
    // "quick" is reused for the next job; a "quick-job-" window has done its one.
    if (call.label != "quick") close_worker_later(call.label);
    return Json(nullptr);
}

// The whole list is checked before the disk is touched, so one relative path refuses the job. The
// leading slash is a precondition of the access check, which cuts each folder off at the last
// slash.
Result<Json> file_access(const Call& call) {
    auto files = call.strings("files");
    if (files.empty()) return shell::fail("The conversion needs absolute file paths");
    for (const auto& file : files)
        if (file.empty() || file.front() != '/') return shell::fail("The conversion needs absolute file paths");
    auto answer = prepare_file_access(files);
    if (!answer) return answer.take_error();
    return Json(answer.value());
}

}  // namespace

void register_commands() {
    // The queue is chosen by the caller's label. With nothing waiting, the reply is an empty
    // array, not null.
    add("take_quick_jobs", Mode::Sync, {}, nullptr, [](const Call& call) -> Result<Json> {
        touch();
        Json jobs = Json::array();
        for (const auto& job : take_jobs(call.label)) jobs.push_back(to_json(job));
        return jobs;
    });
    add("take_open_files", Mode::Sync, {}, nullptr,
        [](const Call&) -> Result<Json> { return Json(take_open_files()); });
    add("open_files_in_main_window", Mode::Sync, {{"files", ArgType::StringList}}, kOnlyWorkerOpens, open_files);

    add("quick_reserve_output", Mode::Sync,
        {{"source", ArgType::String},
         {"extension", ArgType::String},
         {"compress", ArgType::Bool},
         {"folder", ArgType::Bool}},
        kOnlyWorkerReserves, reserve);
    // Release and discard share the refusal text of the reserve command, and both pass the label
    // along with the path.
    add("quick_release_output", Mode::Sync, {{"path", ArgType::String}}, kOnlyWorkerReserves,
        [](const Call& call) -> Result<Json> {
            release_output(call.label, call.string("path"));
            return Json(nullptr);
        });
    add("quick_discard_output", Mode::Sync, {{"path", ArgType::String}}, kOnlyWorkerReserves,
        [](const Call& call) -> Result<Json> {
            discard_output(call.label, call.string("path"));
            return Json(nullptr);
        });

    // Registered without a refusal text because set_busy tests the label itself and answers other
    // windows with null, not an error.
    add("quick_set_busy", Mode::Sync, {{"busy", ArgType::Bool}}, nullptr, set_busy);
    // The page reads its own progress from the tool's lines; nothing to relay.
    add("quick_update_progress", Mode::Sync,
        {{"path", ArgType::String}, {"fraction", ArgType::Number, Need::Optional}, {"message", ArgType::String}},
        nullptr, [](const Call&) -> Result<Json> { return Json(nullptr); });
    // Async because the check blocks on the disk, which can take long on a slow or remote drive.
    add("quick_prepare_file_access", Mode::Async, {{"files", ArgType::StringList}}, kOnlyWorkerAccess, file_access);

    add("quick_prompt", Mode::Async,
        {{"title", ArgType::String}, {"message", ArgType::String}, {"buttons", ArgType::StringList}},
        kOnlyWorkerPrompts, [](const Call& call) -> Result<Json> {
            auto answer = prompt(call.string("title"), call.string("message"), call.strings("buttons"));
            if (!answer) return answer.take_error();
            // There are three outcomes: an error when the prompt fails, the answer when there is
            // one, and null when it ended without one.
            return answer.value() ? Json(*answer.value()) : Json(nullptr);
        });
    add("quick_notify", Mode::Sync,
        {{"title", ArgType::String}, {"body", ArgType::String}, {"reveal", ArgType::String, Need::Optional}},
        kOnlyWorkerNotifies, [](const Call& call) -> Result<Json> {
            notify(call.string("title"), call.string("body"));
            return Json(nullptr);
        });
    add("quick_reveal", Mode::Async, {{"paths", ArgType::StringList}}, kOnlyWorkerReveals,
        [](const Call& call) -> Result<Json> {
            reveal(call.strings("paths"));
            return Json(nullptr);
        });
    // These commands register themselves without the helper above, so each makes its own label
    // test.
    register_progress_commands();
    register_workflow_test_commands();
}

}  // namespace quick
