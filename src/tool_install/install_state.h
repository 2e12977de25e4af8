// The record of the current or last install run, which every window may read
// and the tools overview carries. Until a run exists it stays idle.
#pragma once

#include <cstdint>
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

shell::Json to_json(const InstallProgress& progress);
shell::Json to_json(const InstallState& state);  // without the weights

// A copy taken under the install lock.
InstallState install_state();

}  // namespace tool_install
