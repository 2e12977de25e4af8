// Placeholder until the catalogue loader lands: no catalogue is known.
#include "tool_install/catalogue.h"

namespace tool_install {

VendorConfig vendor_config() { return {bundle_config(), std::nullopt}; }
std::optional<CachePaths> cache_paths() { return std::nullopt; }
std::optional<Manifest> verified_cached_manifest(const std::optional<CachePaths>&, const std::string&) { return std::nullopt; }
shell::Result<Manifest> load_manifest(bool) { return shell::fail("Couldn't load tool downloads ()"); }
void start_catalogue_refresh() {}
void reset_catalogue_for_tests() {}

}  // namespace tool_install
