// The verified tool catalogue of this run: from memory, else the verified
// copy on disk (then refreshed once in the background), else the network,
// two addresses within one time budget, each with its detached signature.
// Nothing that failed verification is ever used or kept.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/result.h"
#include "tool_install/manifest.h"

namespace tool_install {

inline constexpr const char* kUserAgent = "Morvane/2.1.2";
inline constexpr const char* kCatalogueChangedEvent = "tools://catalogue-changed";

// The vendor configuration this run uses: the embedded one. Test builds may
// replace it with the JSON file named by MORVANE_TEST_TOOLS_BUNDLE, which can
// also name the CA file the client trusts ("caFile"); a file that does not
// read gives empty addresses and key, so a test never reaches the vendor.
struct VendorConfig {
    BundleConfig bundle;
    std::optional<std::string> ca_file;
};
VendorConfig vendor_config();

struct CachePaths {
    std::string manifest;   // "tools-manifest.json"
    std::string signature;  // "tools-manifest.json.sig"
};
// The application data directory (the store files' directory), set once at
// start-up; empty: none could be resolved.
void set_data_directory(std::string directory);
// In the application data directory; nullopt when it cannot be resolved.
std::optional<CachePaths> cache_paths();

// The disk copy when both files read and verify; nothing otherwise.
std::optional<Manifest> verified_cached_manifest(const std::optional<CachePaths>& paths, const std::string& public_key);

// The catalogue in memory; else the verified disk copy (then the background
// refresh starts); else, and always when `refresh` is true, the network:
// the primary address, then the bundle's fallback address, 8 seconds in
// all. A failed network refresh answers the known catalogue when there is
// one, else "Couldn't load tool downloads (…)". Overlapping callers share
// one fetch. Blocking. Never call it on the event-loop thread: it may wait
// for a network refresh of another caller.
shell::Result<Manifest> load_manifest(bool refresh);

// The catalogue this process holds, without loading anything.
std::optional<Manifest> manifest_in_memory();

// Starts the background refresh once per process, on a detached thread of
// its own; returns at once. The refresh emits "tools://catalogue-changed"
// (null, every window) when the catalogue in memory changed.
void start_catalogue_refresh();

// Native tests: waits for a running background refresh to end (false when
// it is still running after `limit`).
bool wait_for_background_refresh_for_tests(std::chrono::milliseconds limit);
// Native tests: waits for a running background refresh, then forgets every
// catalogue field of this process (the data directory stays).
void reset_catalogue_for_tests();

}  // namespace tool_install
