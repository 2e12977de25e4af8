#include "tool_install/install_state.h"

#include <mutex>

namespace tool_install {
namespace {

std::mutex g_install_mutex;
InstallState g_install;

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

}  // namespace tool_install
