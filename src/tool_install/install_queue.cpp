/*
 * Runs one batch of installs at a time. install_tools narrows the request to a queue, claims the
 * run in the install record, loads the catalogue and hands both to a detached thread. There
 * run_queue takes tool after tool, reports to the record, and goes on to the next tool when one
 * fails. Once the run is claimed, a failed start and the thread alike end in finish_install,
 * because the record refuses a new run until then.
 */
#include "tool_install/install_queue.h"

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "tool_install/catalogue.h"
#include "tool_install/detection.h"
#include "tool_install/install_state.h"
#include "tool_install/installer.h"

namespace tool_install {
namespace {

// Runs still alive; only tests wait on it.
std::mutex g_runs_mutex;
std::condition_variable g_runs_ended;
int g_runs_alive = 0;

// Balances one increment of g_runs_alive: called by the run's thread at its end, or by
// install_tools when that thread couldn't be started.
void run_ended() {
    std::lock_guard lock(g_runs_mutex);
    --g_runs_alive;
    g_runs_ended.notify_all();
}

std::vector<InstallFailure> every_tool_failed(const std::vector<std::string>& queue, const std::string& error) {
    std::vector<InstallFailure> failures;
    for (const auto& tool : queue) failures.push_back({tool, error});
    return failures;
}

void run_queue(const std::vector<std::string>& queue, const Manifest& catalogue) {
    std::vector<std::string> installed;
    std::vector<InstallFailure> failures;
    for (size_t i = 0; i < queue.size(); ++i) {
        const std::string& tool = queue[i];
        // A cancel skips every later tool without a report of its own.
        if (install_cancel_requested()) {
            failures.push_back({tool, "cancelled"});
            continue;
        }
        // Also the base of the closing report, which so keeps the same tool, index and total. The
        // index counts from 0, and emit_progress fills in the percentage.
        const InstallProgress start{tool, i, queue.size(), "downloading", 0, 0, "", 0};
        auto result = install_one(catalogue, tool, start);
        InstallProgress report = start;
        if (result) {
            installed.push_back(tool);
            // Shows the tool as completed while the run goes on; finish_install later replaces
            // that list with `installed`.
            add_completed_tool(tool);
            report.phase = "done";
        } else {
            std::fprintf(stderr, "Could not install %s: %s\n", tool.c_str(), result.error().c_str());
            // A cancel in the middle of a tool comes back as the error "cancelled" and gets a
            // phase of its own; phase_fraction counts both phases as 0.
            report.phase = result.error() == "cancelled" ? "cancelled" : "failed";
            report.message = result.error();
            failures.push_back({tool, result.error()});
        }
        emit_progress(report);
    }
    finish_install(std::move(installed), std::move(failures));
}

}  // namespace

std::vector<std::string> install_queue_of(const std::vector<std::string>& tools) {
    std::vector<std::string> queue;
    // The outer loop walks the known ids, so they set the order, and the break keeps a tool asked
    // for twice from entering twice. Unknown names match nothing and drop out silently.
    for (auto id : kToolIds)
        for (const auto& asked : tools)
            if (asked == id) {
                queue.emplace_back(id);
                break;
            }
    return queue;
}

shell::Status install_tools(const std::vector<std::string>& tools) {
    std::vector<std::string> queue = install_queue_of(tools);
    if (queue.empty()) return shell::ok();
    // Check and claim happen under one lock, so of two simultaneous calls only one gets the run.
    if (!begin_install_run(queue)) return shell::fail("Tools are already being installed");

    auto catalogue = load_manifest(false);
    if (!catalogue) {
        // The run is already claimed: without this, `running` would stay true and later calls
        // would be refused.
        finish_install({}, every_tool_failed(queue, catalogue.error()));
        return catalogue.take_error();
    }
    std::map<std::string, uint64_t> weights;
    for (const auto& tool : queue) {
        // A tool without an asset for this platform, or with size 0, weighs 1, so the total is
        // never 0.
        uint64_t weight = 1;
        if (auto entry = catalogue.value().tools.find(tool); entry != catalogue.value().tools.end())
            if (auto asset = entry->second.platforms.find(kPlatform); asset != entry->second.platforms.end())
                weight = asset->second.size ? asset->second.size : 1;
        weights[tool] = weight;
    }
    set_install_weights(std::move(weights));

    {
        // Counted before the thread exists, so a waiter can't see 0 while the run is about to
        // start.
        std::lock_guard lock(g_runs_mutex);
        ++g_runs_alive;
    }
    try {
        // A thread of the run's own, never a pool task: a run lasts minutes
        // and must not hold a worker the windows' commands need.
        std::thread([queue, manifest = std::move(catalogue).value()] {
            run_queue(queue, manifest);
            // Comes last, so a waiter that sees 0 knows run_queue has sent its finish events.
            run_ended();
        }).detach();
    } catch (const std::system_error& error) {
        run_ended();
        const std::string sentence = std::string("Couldn't start installing: ") + error.what();
        finish_install({}, every_tool_failed(queue, sentence));
        return shell::fail(sentence);
    }
    return shell::ok();
}

bool wait_for_install_runs_for_tests(std::chrono::milliseconds limit) {
    std::unique_lock lock(g_runs_mutex);
    return g_runs_ended.wait_for(lock, limit, [] { return g_runs_alive == 0; });
}

}  // namespace tool_install
