/*
 * Runs ImageMagick with --version and looks for RAW support in its Delegates lines, first for the
 * program's own copy and then for the system's. Both probes finish before anything is decided, so
 * a check can take twice the probe limit. The own copy wins and leaves the settings alone; only
 * when it is absent or lacks RAW does a capable system copy get its location stored and the
 * detected tools forgotten.
 */
#include "format_native/raw_support.h"

#include <sys/stat.h>

#include <cstdio>

#include "conversion_jobs/fd.h"
#include "shell/assets.h"
#include "shell/json.h"
#include "shell/paths.h"
#include "shell/store.h"
#include "tool_install/detection.h"
#include "tool_install/legacy_commands.h"
#include "tool_install/locations.h"
#include "tool_install/probe.h"

namespace format_native {
namespace {

constexpr const char* kSettings = "settings.json";
constexpr const char* kFormats = "RAW camera formats supported (RAW, DNG, CR2, CR3, NEF, ARW, ORF, RAF, RW2, SR2) - ";
constexpr const char* kBareName = "magick";

void print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // Standard output into a pipe or file is buffered in blocks, so without the flush the progress
    // lines would appear late.
    std::fflush(stdout);
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;  // links followed
}

std::string download_address() {
    std::string error;
    shell::Json config = shell::parse_json(shell::assets::config_file("format_native.json"), &error);
    // Each test guards the next, so get runs only on a string. Unreadable configuration, a missing
    // key or a value of another type all end in the empty text below.
    if (config.is_object() && config.contains("imageMagickDownloadUrl") && config["imageMagickDownloadUrl"].is_string())
        return config["imageMagickDownloadUrl"].get<std::string>();
    return {};  // a build without the file is ours to fix; the sentence stays readable
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A carriage return is dropped only before a newline: "a\r\nb\r" gives "a" and "b\r". A
        // final newline adds no empty line, and empty text gives no lines.
        if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string system_location(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates)
        if (exists(candidate)) return candidate;
    // None of the candidates exists, though the bare name may just have answered the probe, so
    // that name is stored instead.
    return kBareName;
}

}  // namespace

RawProbe probe_magick_raw(const std::string& program, std::chrono::milliseconds limit) {
    auto output = tool_install::run_output_with_timeout({program, {"--version"}, {}}, limit);
    // The default RawProbe stands for a failed run, so callers need no error path and simply see
    // no RAW support.
    if (!output) return {};
    RawProbe probe;
    auto lines = split_lines(output.value());
    if (!lines.empty()) probe.version = lines.front();
    for (const auto& line : lines) {
        // rfind with position 0 matches only at the start of the line. A Delegates line without
        // either word does not end the search; a later one can still set has_raw.
        if (line.rfind("Delegates", 0) != 0) continue;
        print("Checking delegates line: " + line);
        if (line.find("raw") != std::string::npos || line.find("dng") != std::string::npos) {
            probe.has_raw = true;
            break;
        }
    }
    return probe;
}

std::optional<std::string> bundled_magick() {
    auto home = shell::paths::home_dir();
    if (!home) return std::nullopt;
    std::optional<std::string> found;
    for (const char* sub : {"/.morvane/magick/magick", "/.morvane/magick/bin/magick"})
        if (exists(*home + sub)) found = *home + sub;  // the later candidate wins
    return found;
}

std::string raw_not_supported_sentence() {
    return "RAW camera formats not supported. Install ImageMagick with libraw support via Homebrew (macOS), "
           "apt/dnf (Linux), or from " +
           download_address() + " (Windows).";
}

shell::Result<std::string> check_raw_support(const RawSupportOptions& options) {
    print("Checking RAW camera format support...");
    auto own = bundled_magick();
    // Stays empty when there is no own copy, which skips the test below just as a copy without RAW
    // does.
    std::optional<RawProbe> own_probe;
    if (own) {
        print("Checking bundled ImageMagick at: " + tool_install::quoted_path(*own));
        own_probe = probe_magick_raw(conversion_jobs::lossy_utf8(*own), options.probe_limit);
        print(std::string("Bundled ImageMagick: has_raw=") + (own_probe->has_raw ? "true" : "false") +
              ", version=" + own_probe->version);
    }
    print("Checking system ImageMagick");
    RawProbe system = probe_magick_raw(kBareName, options.probe_limit);
    print(std::string("System ImageMagick: has_raw=") + (system.has_raw ? "true" : "false") + ", version=" + system.version);

    // The entries themselves are not used. A store that cannot be opened ends the check here, even
    // when the own copy has RAW support and nothing would be saved.
    if (auto opened = shell::store::entries(kSettings); !opened) return shell::fail("Failed to access store: " + opened.error());

    if (own_probe && own_probe->has_raw) {
        print("Bundled ImageMagick has RAW support");
        return std::string(kFormats) + own_probe->version;
    }
    if (system.has_raw) {
        print("System ImageMagick has RAW support, switching to use it");
        std::string location = system_location(options.system_candidates);
        // Only the location is chosen from the candidates; the probe ran the bare name, and the
        // version in the answer comes from that run.
        auto saved = tool_install::keep_tool_location("magick", location);
        // The record may have changed even when the store's display did not, so detection must look again.
        tool_install::forget_detected_tools();
        if (!saved) return shell::fail("Failed to save store: " + saved.error());
        return std::string(kFormats) + system.version + " - Now using system ImageMagick at " + location;
    }
    print("RAW camera formats not supported");
    return shell::fail(raw_not_supported_sentence());
}

}  // namespace format_native
