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
// also name the CA file the client trusts.
struct VendorConfig {
    BundleConfig bundle;
    std::optional<std::string> ca_file;
};
VendorConfig vendor_config();

struct CachePaths {
    std::string manifest;   // "tools-manifest.json"
    std::string signature;  // "tools-manifest.json.sig"
};
// In the application data directory; nullopt when it cannot be resolved.
std::optional<CachePaths> cache_paths();

// The disk copy when both files read and verify; nothing otherwise.
std::optional<Manifest> verified_cached_manifest(const std::optional<CachePaths>& paths, const std::string& public_key);

// Blocking. Never call it on the event-loop thread: it may wait for a
// network refresh of another caller.
shell::Result<Manifest> load_manifest(bool refresh);

// Starts the background refresh once per process; returns at once.
void start_catalogue_refresh();

// Native tests: forget every catalogue field of this process.
void reset_catalogue_for_tests();

}  // namespace tool_install
