// Which program runs each tool, what version it reports and where it was
// found: one fresh detection of a tool, or all five at once in parallel
// through a cache that invalidations empty.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace tool_install {

// Canonical order, also the order in which detection starts its threads.
inline constexpr std::array<std::string_view, 5> kToolIds{"ffmpeg", "magick", "pandoc", "libreoffice", "tex"};
bool is_tool_id(std::string_view tool);

inline constexpr const char* kToolsChangedEvent = "tools://changed";
inline constexpr const char* kDetectionProgressEvent = "tools://detection-progress";

struct DetectedTool {
    std::string path;     // absolute path, bare name for PATH, or "flatpak"
    std::string version;  // first non-blank output line, trimmed
    std::string source;   // "custom", "managed", "bundle" or "system"
    bool operator==(const DetectedTool&) const = default;
};
shell::Json to_json(const DetectedTool& tool);  // {"path", "version", "source"}

// Ordered by id bytes: ffmpeg, libreoffice, magick, pandoc, tex. A found
// tool maps to a value, a missing one to nullopt; a failed thread has no key.
using DetectionMap = std::map<std::string, std::optional<DetectedTool>>;

// How a candidate is asked for its version: run_tool_version unless a test
// replaced it. Its answer line is the version; any failure skips the candidate.
using VersionQuery = std::function<shell::Result<std::string>(std::string_view tool, const std::string& program)>;
shell::Result<std::string> query_tool_version(std::string_view tool, const std::string& program);

// "FFmpeg", "ImageMagick", "Pandoc", "LibreOffice", else "TeX (LaTeX)".
std::string display_name(std::string_view tool);

// All blocking; never on the event-loop thread.
// One tool, fresh, the cache untouched: the saved location ("custom"), the
// managed copies ("managed", or "bundle" with a receipt whose bin exists)
// and the bare name ("system"; for LibreOffice "soffice" before the managed
// copy; for ImageMagick a last "convert" that must say ImageMagick), an
// earlier version's location, then LibreOffice's Flatpak. The first that
// answers its version query wins; nothing when none does.
std::optional<DetectedTool> detect_tool(std::string_view tool);
// All five, one thread each, through the cache: a cached map unless
// `refresh`, which reuses only a pass that ended after the call began.
// Sends "tools://detection-progress" {"pending": [...]} as tools finish.
DetectionMap detected_tools(bool refresh);
// detect_tool, and "tools://changed" with an emptied cache when its answer's
// path differs from the cached one. Never writes the cache.
std::optional<DetectedTool> redetect_tool(std::string_view tool);

// Empties the detection cache (a pass under way is not cached) and sends
// "tools://changed" to every window. Any thread; does not wait for a pass.
void forget_detected_tools();
// The same without the event (the end of an install sends its own).
void invalidate_detected_tools();

// ~/.morvane/libreoffice/program/soffice when it exists.
std::optional<std::string> bundled_libreoffice();
// The managed TeX program folder, through the TeX receipt or the standard layout.
std::optional<std::string> bundled_tex_bin_dir();
// "run", "--filesystem=host", "org.libreoffice.LibreOffice".
std::vector<std::string> libreoffice_flatpak_prefix();
// The Flatpak LibreOffice's version line, or why it did not answer.
shell::Result<std::string> check_libreoffice_flatpak_version();

// Native tests: an empty cache, an empty pending list.
void reset_detection_for_tests();
// Native tests: the version query that detection and the location checks
// run (a short time limit, a counter); an empty function restores the real one.
void set_version_query_for_tests(VersionQuery query);

}  // namespace tool_install
