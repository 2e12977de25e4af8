/*
 * Keeps the one install record of the process and turns changes to it into events. A run goes
 * through begin_install_run, then set_install_weights, any number of emit_progress and
 * add_completed_tool calls, and finish_install, which makes room for the next run. The record is
 * read and written under g_install_mutex; events are built from copies and sent after the lock is
 * released. The cancel flag is a separate atomic, so it can be set or polled without that lock.
 */
#include "tool_install/install_state.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "shell/app.h"
#include "tool_install/detection.h"

namespace tool_install {
namespace {

std::mutex g_install_mutex;
InstallState g_install;
std::atomic<bool> g_cancel_requested{false};
// Not covered by g_install_mutex, so set it before a run starts.
std::function<void()> g_invalidate_for_tests;

// Reads the record passed in without locking, so the caller must hold the install lock when it
// passes g_install.
uint64_t weight_of(const InstallState& s, const std::string& tool) {
    auto it = s.weights.find(tool);
    return it == s.weights.end() ? 1 : it->second;
}

}  // namespace

shell::Json to_json(const InstallProgress& p) {
    return {{"tool", p.tool},         {"index", p.index}, {"total", p.total},     {"phase", p.phase},
            {"received", p.received}, {"size", p.size},   {"message", p.message}, {"overallPercent", p.overall_percent}};
}

shell::Json to_json(const InstallState& s) {
    shell::Json failed = shell::Json::array();
    for (const auto& f : s.failed) failed.push_back({{"tool", f.tool}, {"error", f.error}});
    return {{"running", s.running},
            {"queue", s.queue},
            {"overallPercent", s.overall_percent},
            {"current", s.current ? to_json(*s.current) : shell::Json(nullptr)},
            {"completed", s.completed},
            {"failed", std::move(failed)}};
}

InstallState install_state() {
    std::lock_guard lock(g_install_mutex);
    return g_install;
}

double phase_fraction(const InstallProgress& p) {
    if (p.phase == "downloading") {
        if (p.size == 0) return 0;
        // The cap covers a download that delivers more than the stated size. With 30 of 40 bytes
        // received this gives 0.75 × 0.8 = 0.6.
        return std::min(static_cast<double>(p.received) / static_cast<double>(p.size), 1.0) * 0.8;
    }
    if (p.phase == "verifying") return 0.8;
    if (p.phase == "installing") return 0.85;
    if (p.phase == "checking") return 0.95;
    if (p.phase == "done") return 1;
    return 0;
}

bool begin_install_run(std::vector<std::string> queue, std::map<std::string, uint64_t> weights) {
    std::lock_guard lock(g_install_mutex);
    // Test and claim share one lock, so two callers can't both start a run.
    if (g_install.running) return false;
    g_install = InstallState{};
    g_install.running = true;
    g_install.queue = std::move(queue);
    g_install.weights = std::move(weights);
    // Drops a cancel left from before this run. One that arrives later, even while the catalogue
    // is loading, stays set and makes run_queue skip the tools.
    g_cancel_requested = false;
    return true;
}

// Replaces the whole map. Between begin_install_run and this call, tools missing from the map
// count 1 each.
void set_install_weights(std::map<std::string, uint64_t> weights) {
    std::lock_guard lock(g_install_mutex);
    g_install.weights = std::move(weights);
}

void add_completed_tool(const std::string& tool) {
    std::lock_guard lock(g_install_mutex);
    g_install.completed.push_back(tool);
}

InstallProgress emit_progress(InstallProgress progress) {
    {
        std::lock_guard lock(g_install_mutex);
        // Weights are byte counts: sum them as integers, divide once.
        uint64_t total = 0, before = 0;
        // An index past the end counts the whole queue as ahead instead of reading beyond it.
        const size_t ahead = std::min<uint64_t>(progress.index, g_install.queue.size());
        for (size_t i = 0; i < g_install.queue.size(); ++i) {
            const uint64_t w = weight_of(g_install, g_install.queue[i]);
            total += w;
            // Tools ahead count in full whether they succeeded or failed. With weights 30 and 10,
            // the second tool half downloaded gives (30 + 0.4 × 10) × 100 / 40 = 85.
            if (i < ahead) before += w;
        }
        double overall = 0;
        if (total > 0) {
            const double own = static_cast<double>(weight_of(g_install, progress.tool));
            overall = std::min((static_cast<double>(before) + phase_fraction(progress) * own) * 100 /
                                   static_cast<double>(total),
                               99.0);
        }
        // Keeps the bar from falling back: with weights 30 and 10, a first tool that fails after
        // its download has reached 60, its "failed" report computes 0, and 60 stays.
        if (!std::isnan(overall)) g_install.overall_percent = std::max(g_install.overall_percent, overall);
        progress.overall_percent = g_install.overall_percent;
        g_install.current = progress;
    }
    shell::emit(kInstallProgressEvent, to_json(progress));
    return progress;
}

void finish_install(std::vector<std::string> completed, std::vector<InstallFailure> failures) {
    // Done before `running` turns false and before the events go out, so a window that reacts to
    // them doesn't get the old detection result.
    if (g_invalidate_for_tests)
        g_invalidate_for_tests();
    else
        invalidate_detected_tools();
    InstallState copy;
    {
        std::lock_guard lock(g_install_mutex);
        g_install.running = false;
        g_install.failed = std::move(failures);
        g_install.completed = std::move(completed);
        if (g_install.failed.empty() && g_install.completed.size() == g_install.queue.size())
            g_install.overall_percent = 100;
        // Copied under the lock, so the event describes this run even if another one starts before
        // it is sent.
        copy = g_install;
    }
    shell::emit(kInstallFinishedEvent, to_json(copy));
    shell::emit(kToolsChangedEvent, nullptr);
}

void request_install_cancel() { g_cancel_requested = true; }
bool install_cancel_requested() { return g_cancel_requested; }

void reset_install_state_for_tests() {
    std::lock_guard lock(g_install_mutex);
    g_install = InstallState{};
    g_cancel_requested = false;
}

void set_detection_invalidator_for_tests(std::function<void()> invalidate) {
    g_invalidate_for_tests = std::move(invalidate);
}

}  // namespace tool_install
