#include "tool_install/detection.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "conversion_jobs/fd.h"
#include "shell/app.h"
#include "tool_install/locations.h"
#include "tool_install/probe.h"
#include "tool_install/receipts.h"

namespace tool_install {
namespace {

using Clock = std::chrono::steady_clock;
using conversion_jobs::lossy_utf8;

struct ProbeCache {
    std::mutex value_mutex;
    std::optional<std::pair<Clock::time_point, DetectionMap>> value;  // under value_mutex
    std::mutex run_lock;                                               // held by one whole pass
    std::atomic<uint64_t> generation{0};                               // +1 per invalidation

    void invalidate() {
        // The generation first: a pass that finishes in between sees it and keeps nothing.
        generation.fetch_add(1);
        std::lock_guard lock(value_mutex);
        value.reset();
    }
};

struct ToolState {
    ProbeCache probe_cache;
    std::mutex pending_mutex;
    std::vector<std::string> pending_detection;  // under pending_mutex, in detection order
    std::mutex query_mutex;
    VersionQuery query_for_tests;  // under query_mutex; empty: run_tool_version
};

// Lives as long as the process; detection threads may still hold it at exit.
ToolState& state() {
    static auto* s = new ToolState();
    return *s;
}

bool readable(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> canonical(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// Component-wise: "/a/b" is inside "/a" and "/a/b", not inside "/a/bc".
bool lies_inside(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

bool has_separator(const std::string& text) {
    return text.find('/') != std::string::npos || text.find('\\') != std::string::npos;
}

std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

struct Candidate {
    std::string path;
    std::string source;
};

std::vector<Candidate> candidates_for(std::string_view tool) {
    std::vector<Candidate> out;
    const std::string id(tool);
    if (tool == "ffmpeg" || tool == "magick" || tool == "pandoc") {
        if (auto dir = tool_dir())
            for (const std::string& sub : {id + "/" + id, id + "/bin/" + id}) {
                std::string path = *dir + "/" + sub;
                if (readable(path)) out.push_back({lossy_utf8(path), "managed"});
            }
        out.push_back({id, "system"});
    } else if (tool == "tex") {
        if (auto bin = bundled_tex_bin_dir()) out.push_back({lossy_utf8(*bin + "/pdflatex"), "managed"});
        out.push_back({"pdflatex", "system"});
    } else if (tool == "libreoffice") {
        out.push_back({"soffice", "system"});
        if (auto managed = bundled_libreoffice()) out.push_back({lossy_utf8(*managed), "managed"});
        std::erase_if(out, [](const Candidate& c) { return has_separator(c.path) && !readable(c.path); });
    }
    return out;
}

// Taken and sent under the lock (sending only queues), so a list never goes
// out after a shorter one that two finishing threads computed later.
void emit_detection_progress() {
    std::lock_guard lock(state().pending_mutex);
    shell::emit(kDetectionProgressEvent, shell::Json{{"pending", state().pending_detection}});
}

void finish_pending(const std::string& tool) {
    std::lock_guard lock(state().pending_mutex);
    std::erase(state().pending_detection, tool);
    shell::emit(kDetectionProgressEvent, shell::Json{{"pending", state().pending_detection}});
}

// The fan-out: one plain thread per tool (never the worker pool, whose
// threads a 90-second probe would hold), joined in start order.
DetectionMap detect_all() {
    std::vector<std::string> ids(kToolIds.begin(), kToolIds.end());
    {
        std::lock_guard lock(state().pending_mutex);
        state().pending_detection = ids;
    }
    emit_detection_progress();

    struct Slot {
        std::string tool;
        std::optional<DetectedTool> found;
        bool finished = false;  // false: the thread failed, the tool gets no key
        std::thread thread;
    };
    std::vector<Slot> slots(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        Slot& slot = slots[i];
        slot.tool = ids[i];
        try {
            slot.thread = std::thread([&slot] {
                try {
                    slot.found = detect_tool(slot.tool);
                    slot.finished = true;
                } catch (...) {
                    // Leaves its id pending, as a failed thread does; the others go on.
                    return;
                }
                finish_pending(slot.tool);
            });
        } catch (...) {
            // The system refused a thread: that tool is left out of this pass
            // and not shown as pending forever.
            finish_pending(slot.tool);
        }
    }
    DetectionMap map;
    for (Slot& slot : slots) {
        if (slot.thread.joinable()) slot.thread.join();
        if (slot.finished) map.emplace(slot.tool, std::move(slot.found));
    }
    return map;
}

}  // namespace

bool is_tool_id(std::string_view tool) {
    return std::find(kToolIds.begin(), kToolIds.end(), tool) != kToolIds.end();
}

shell::Json to_json(const DetectedTool& tool) {
    return shell::Json{{"path", tool.path}, {"version", tool.version}, {"source", tool.source}};
}

std::string display_name(std::string_view tool) {
    if (tool == "ffmpeg") return "FFmpeg";
    if (tool == "magick") return "ImageMagick";
    if (tool == "pandoc") return "Pandoc";
    if (tool == "libreoffice") return "LibreOffice";
    return "TeX (LaTeX)";
}

shell::Result<std::string> query_tool_version(std::string_view tool, const std::string& program) {
    VersionQuery query;
    {
        std::lock_guard lock(state().query_mutex);
        query = state().query_for_tests;
    }
    return query ? query(tool, program) : run_tool_version(tool, program);
}

void set_version_query_for_tests(VersionQuery query) {
    std::lock_guard lock(state().query_mutex);
    state().query_for_tests = std::move(query);
}

std::vector<std::string> libreoffice_flatpak_prefix() { return {"run", "--filesystem=host", "org.libreoffice.LibreOffice"}; }

shell::Result<std::string> check_libreoffice_flatpak_version() {
    ProbeCommand command{"flatpak", libreoffice_flatpak_prefix(), {}};
    command.args.push_back("--headless");
    command.args.push_back("--version");
    // Bounded like every other probe: a hung Flatpak must not hold a run forever.
    return run_first_line_with_timeout(command, kVersionProbeLimit);
}

std::optional<DetectedTool> detect_tool(std::string_view tool) {
    if (auto saved = custom_tool_path(tool)) {
        auto line = query_tool_version(tool, *saved);
        if (line && matches_tool_version(tool, line.value())) return DetectedTool{lossy_utf8(*saved), line.value(), "custom"};
    }
    for (const Candidate& candidate : candidates_for(tool)) {
        auto line = query_tool_version(tool, candidate.path);
        if (!line) continue;
        DetectedTool found{candidate.path, line.value(), candidate.source};
        if (found.source == "managed") {
            auto receipt = read_receipt(std::string(tool));
            if (receipt && readable(receipt->bin)) found.source = "bundle";
        }
        return found;
    }
    // Debian's ImageMagick 6 has only "convert", a name other programs share:
    // it counts only when it says it is ImageMagick.
    if (tool == "magick") {
        auto line = query_tool_version(tool, "convert");
        if (line && matches_tool_version("magick", line.value())) return DetectedTool{"convert", line.value(), "system"};
    }
    if (auto earlier = detected_earlier_tool(tool)) return earlier;
    if (tool == "libreoffice") {
        auto line = check_libreoffice_flatpak_version();
        if (line) return DetectedTool{"flatpak", line.value(), "system"};
    }
    return std::nullopt;
}

DetectionMap detected_tools(bool refresh) {
    emit_detection_progress();
    const auto start = Clock::now();
    ProbeCache& cache = state().probe_cache;
    std::lock_guard run(cache.run_lock);
    uint64_t generation = 0;
    {
        std::lock_guard lock(cache.value_mutex);
        if (cache.value && (!refresh || cache.value->first >= start)) return cache.value->second;
        generation = cache.generation.load();
    }
    DetectionMap map = detect_all();
    {
        std::lock_guard lock(cache.value_mutex);
        if (cache.generation.load() == generation) cache.value = std::make_pair(Clock::now(), map);
    }
    return map;
}

std::optional<DetectedTool> redetect_tool(std::string_view tool) {
    auto fresh = detect_tool(tool);
    bool stale = false;
    {
        ProbeCache& cache = state().probe_cache;
        std::lock_guard lock(cache.value_mutex);
        if (!cache.value) return fresh;
        std::optional<std::string> cached;
        auto it = cache.value->second.find(std::string(tool));
        if (it != cache.value->second.end() && it->second) cached = it->second->path;
        stale = cached.has_value() != fresh.has_value() || (cached && *cached != fresh->path);
    }
    if (stale) forget_detected_tools();
    return fresh;
}

void forget_detected_tools() {
    invalidate_detected_tools();
    shell::emit(kToolsChangedEvent, nullptr);
}

void invalidate_detected_tools() { state().probe_cache.invalidate(); }

std::optional<std::string> bundled_libreoffice() {
    auto dir = tool_dir();
    if (!dir) return std::nullopt;
    std::string path = *dir + "/libreoffice/program/soffice";
    if (!readable(path)) return std::nullopt;
    return path;
}

std::optional<std::string> bundled_tex_bin_dir() {
    auto dir = tool_dir();
    if (!dir) return std::nullopt;
    const std::string tex = *dir + "/tex";
    auto receipt = read_receipt("tex");
    if (receipt && receipt->tool == "tex" && !receipt->bin.empty() && receipt->bin[0] == '/' &&
        is_regular_file(receipt->bin)) {
        // The receipt is a file in the home folder: its bin counts only when
        // it really lies in the managed TeX folder, whatever links say.
        auto real_dir = canonical(*dir), real_tex = canonical(tex), real_bin = canonical(receipt->bin);
        if (real_dir && real_tex && real_bin && lies_inside(*real_tex, *real_dir) && lies_inside(*real_bin, *real_tex))
            return parent_of(receipt->bin);
    }
    std::string standard = tex + "/bin/x86_64-linux";
    if (is_directory(standard)) return standard;
    return std::nullopt;
}

void reset_detection_for_tests() {
    state().probe_cache.invalidate();
    std::lock_guard lock(state().pending_mutex);
    state().pending_detection.clear();
}

}  // namespace tool_install
