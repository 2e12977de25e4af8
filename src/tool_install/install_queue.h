// The install run: the tools asked for, in canonical order, installed one
// after another on a thread of the run's own, followed by every window
// through the install record's events.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "shell/result.h"

namespace tool_install {

// The known tool ids among `tools`, each once, in canonical order.
std::vector<std::string> install_queue_of(const std::vector<std::string>& tools);

// The install_tools command's body. Nothing to do (no known id): success,
// no event. A run under way: "Tools are already being installed", nothing
// touched. Otherwise starts the run, loads the catalogue (blocking: call it
// on the worker pool) and, when that fails with E, finishes the run with
// every tool failed with E and answers E; else starts the run's thread and
// answers success at once.
shell::Status install_tools(const std::vector<std::string>& tools);

// Native tests: waits until no run's thread is alive (false after `limit`).
bool wait_for_install_runs_for_tests(std::chrono::milliseconds limit);

}  // namespace tool_install
