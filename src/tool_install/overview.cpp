/*
 * Joins the catalogue, the detection result and the receipts into one row per tool, and turns the
 * rows into JSON. tools_overview obtains the catalogue and detection, build_overview walks the
 * tool ids, and tool_info decides each row from the data handed to it. A catalogue that fails to
 * load still gives an overview, with its error inside; failed detection fails the whole call. The
 * remaining functions serve single-tool commands: checking a program the user picked, and showing
 * a detected one in the file manager.
 */
#include "tool_install/overview.h"

#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <thread>

#include "shell/opener.h"
#include "tool_install/catalogue.h"
#include "tool_install/locations.h"
#include "tool_install/probe.h"

namespace tool_install {
namespace {

// An absent value becomes JSON null, so its key stays in the object instead of vanishing.
template <typename T>
shell::Json or_null(const std::optional<T>& value) {
    return value ? shell::Json(*value) : shell::Json(nullptr);
}

// stat follows links, so a link to a folder counts as one; a path that cannot be examined answers
// false.
bool is_directory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

shell::Json to_json(const ToolInfo& t) {
    return {{"id", t.id},
            {"name", t.name},
            {"installed", t.installed},
            {"detected", t.detected ? to_json(*t.detected) : shell::Json(nullptr)},
            {"bundleVersion", or_null(t.bundle_version)},
            {"downloadSize", or_null(t.download_size)},
            {"license", or_null(t.license)},
            {"homepage", or_null(t.homepage)},
            {"origin", or_null(t.origin)},
            {"installable", t.installable},
            {"updateAvailable", t.update_available},
            {"notes", t.notes},
            {"severity", t.severity}};
}

shell::Json to_json(const ToolsOverview& o) {
    shell::Json tools = shell::Json::array();
    for (const auto& t : o.tools) tools.push_back(to_json(t));
    return {{"platform", kPlatform},
            {"bundle", or_null(o.bundle)},
            {"bundleError", or_null(o.bundle_error)},
            {"releaseUrl", or_null(o.release_url)},
            {"sourcesUrl", or_null(o.sources_url)},
            {"tools", std::move(tools)},
            {"install", to_json(o.install)}};
}

// Both pointers reach into the manifest and are used only during this call; the row holds copies.
// An asset implies an entry, but an entry may have no asset for this platform, which leaves
// version, size and origin empty.
ToolInfo tool_info(std::string_view tool, const Manifest* manifest, const std::optional<DetectedTool>& detected,
                   const std::optional<Receipt>& receipt) {
    const ToolEntry* entry = nullptr;
    const PlatformAsset* asset = nullptr;
    if (manifest) {
        if (auto e = manifest->tools.find(std::string(tool)); e != manifest->tools.end()) {
            entry = &e->second;
            if (auto a = entry->platforms.find(kPlatform); a != entry->platforms.end()) asset = &a->second;
        }
    }
    std::optional<std::string> problem;
    // No running version is passed, so the answer rests on the platform and the asset's stated
    // minimum.
    if (asset) problem = minimum_os_problem(kPlatform, asset->minimum_os, std::nullopt);

    ToolInfo info;
    info.id = std::string(tool);
    info.name = entry ? entry->name : display_name(tool);
    info.installed = detected.has_value();
    info.detected = detected;
    if (asset) {
        info.bundle_version = asset->version;
        info.download_size = asset->size;
        info.origin = asset->origin;
    }
    if (entry) {
        info.license = entry->license;
        info.homepage = entry->homepage;
    }
    // Empty parts are skipped, so the newline appears only between two real texts: "a" and "b"
    // give "a\nb", while a problem alone starts without a blank line.
    const std::string* parts[] = {entry ? &entry->notes : nullptr, problem ? &*problem : nullptr};
    for (const std::string* part : parts) {
        if (!part || part->empty()) continue;
        if (!info.notes.empty()) info.notes += "\n";
        info.notes += *part;
    }
    // A system version problem outranks the entry's own severity.
    info.severity = problem ? "warning" : entry ? entry->severity : "";
    info.installable = asset && !problem;
    // Hashes decide, not version numbers, so a changed file under the same version still counts as
    // an update. A managed copy with receipt hash "aa" has an update when the asset says "bb" and
    // none when it says "aa". A "bundle" copy needs a receipt to have one at all, and other
    // sources, such as "custom", keep the default false.
    if (asset && detected && !problem) {
        // A managed copy without a receipt was not put there by this build's
        // installer, so downloading ours counts as an update.
        if (detected->source == "managed")
            info.update_available = !receipt || receipt->sha256 != asset->sha256;
        else if (detected->source == "bundle")
            info.update_available = receipt && receipt->sha256 != asset->sha256;
    }
    return info;
}

// Either bundle and the two addresses are set, or bundle_error is, never both. The manifest
// pointer borrows from the catalogue argument, which outlives the loop.
ToolsOverview build_overview(const shell::Result<Manifest>& catalogue, const DetectionMap& detection,
                             InstallState install) {
    ToolsOverview overview;
    const Manifest* manifest = nullptr;
    if (catalogue) {
        manifest = &catalogue.value();
        overview.bundle = manifest->bundle;
        overview.release_url = manifest->release_url;
        overview.sources_url = manifest->sources_url;
    } else {
        overview.bundle_error = catalogue.error();
    }
    // kToolIds fixes the row order and gives a row even to a tool that the detection map does not
    // mention. Receipts are read from disk afresh on each call.
    for (std::string_view tool : kToolIds) {
        std::optional<DetectedTool> detected;
        if (auto found = detection.find(std::string(tool)); found != detection.end()) detected = found->second;
        overview.tools.push_back(tool_info(tool, manifest, detected, read_receipt(std::string(tool))));
    }
    overview.install = std::move(install);
    return overview;
}

shell::Result<ToolsOverview> tools_overview(bool refresh) {
    // With the catalogue in memory there is nothing to overlap: detection
    // runs here, usually from its cache.
    if (!refresh) {
        if (auto known = manifest_in_memory()) {
            shell::Result<Manifest> catalogue = std::move(*known);
            return build_overview(catalogue, detected_tools(false), install_state());
        }
    }
    // Detection gets a plain thread: this one is a pool worker, and a pool
    // task must never wait for the pool.
    std::optional<DetectionMap> detection;
    // Written only by the detector thread and read only after join, so neither this nor the
    // detection result needs a lock.
    std::string detection_error;
    // An exception leaving a thread's function would end the program, so each one is caught here
    // and becomes text; detection then stays empty, which marks the failure.
    std::thread detector([&] {
        try {
            detection = detected_tools(refresh);
        } catch (const std::exception& e) {
            detection_error = e.what();
        } catch (...) {
            detection_error = "Tool detection failed";
        }
    });
    shell::Result<Manifest> catalogue = shell::fail("Tool downloads were not loaded");
    // A standard exception must not escape before the join: destroying a thread that is still
    // joinable ends the program. It becomes a catalogue error instead, and the overview can still
    // be built.
    try {
        catalogue = load_manifest(refresh);
    } catch (const std::exception& e) {
        catalogue = shell::fail(e.what());
    }
    // The thread writes to locals of this function by reference, so it must finish before they are
    // read or go away.
    detector.join();
    if (!detection) return shell::fail(detection_error);
    return build_overview(catalogue, *detection, install_state());
}

std::vector<std::string> installed_tools(bool refresh) {
    std::vector<std::string> ids;
    for (const auto& [id, found] : detected_tools(refresh))
        if (found) ids.push_back(id);
    return ids;
}

// The path check comes before the run, so a rejected path is not started. The version line must
// then fit the requested tool: "pandoc 3.1" passes for pandoc but fails for ffmpeg. The path is
// returned as it was given, not as the check resolved it.
shell::Result<DetectedTool> validate_tool_path(std::string_view tool, const std::string& path) {
    auto selected = selected_tool_path(tool, path);
    if (!selected) return selected.take_error();
    auto version = run_picked_tool_version(tool, path);
    if (!version) return version.take_error();
    if (!matches_tool_version(tool, version.value())) return shell::fail("The selected program is not the requested tool");
    return DetectedTool{path, version.value(), "custom"};
}

// Labels must match exactly, and a wrong window and an unknown tool get the same sentence.
shell::Status check_reveal_caller(std::string_view label, std::string_view tool) {
    const bool window = label == "main" || label == "settings" || label == "tool-setup";
    if (!window || !is_tool_id(tool)) return shell::fail("Choose a tool in setup");
    return shell::ok();
}

shell::Status reveal_installed_tool(std::string_view tool) {
    auto detection = detected_tools(false);
    auto found = detection.find(std::string(tool));
    // A tool can be absent in two ways: no key in the map, or a key holding an empty value.
    if (found == detection.end() || !found->second) return shell::fail("Tool is unavailable");
    const DetectedTool& detected = *found->second;
    // Here the path is the bare word "flatpak", not the program's place on disk, so flatpak itself
    // is asked for the installation folder. This can block for up to kVersionProbeLimit.
    if (tool == "libreoffice" && detected.path == "flatpak") {
        auto line = run_first_line_with_timeout({"flatpak", {"info", "--show-location", "org.libreoffice.LibreOffice"}, {}},
                                                kVersionProbeLimit);
        if (!line) return line.take_error();
        // Only an absolute path to an existing folder goes on to the file manager; any other
        // output line is refused.
        if (line.value().empty() || line.value().front() != '/' || !is_directory(line.value()))
            return shell::fail("Installation is unavailable");
        return shell::opener::reveal_items_in_dir({line.value()});
    }
    // getenv gives null when PATH is unset, and a string must not be built from null, so an empty
    // text takes its place.
    const char* path = std::getenv("PATH");
    auto program = executable_location(detected.path, path ? path : "");
    if (!program) return shell::fail("The tool has moved");
    return shell::opener::reveal_items_in_dir({*program});
}

}  // namespace tool_install
