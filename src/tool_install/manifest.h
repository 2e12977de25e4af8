// The vendor's signed tool catalogue: its records, their canonical form, the
// signature check with every entry's validation, and the operating-system
// version rule. Fetching and caching the catalogue live elsewhere; this is
// pure and has no side effects.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace tool_install {

inline constexpr const char* kPlatform = "linux_x86_64";  // the only key this build installs

struct BundleConfig {
    std::string manifest_url;       // primary address of the catalogue
    std::string fallback_base_url;  // base of the release downloads, per bundle
    std::string default_bundle;     // used before any verified catalogue is known
    std::string public_key;         // Ed25519, standard base64 of 32 bytes
};

struct PlatformAsset {
    std::string version;
    std::string asset;   // one file name, never holding "/" or "\"
    std::string sha256;  // hexadecimal text
    uint64_t size = 0;
    std::string format;  // "dmg", "windows-inno", "windows-msi-admin" or a gzip tar
    std::string bin;     // relative to the tool folder, plain name components only
    std::optional<std::string> install_to, app;
    std::string origin;
    std::optional<std::string> minimum_os;    // dotted numbers
    std::optional<std::string> download_url;  // vendor installers only
};

struct ToolEntry {
    std::string name, license, homepage;
    std::vector<std::string> verify_args;
    std::string notes, severity;
    std::map<std::string, PlatformAsset> platforms;  // ascending key order
};

struct Manifest {
    uint32_t schema = 0;
    std::string bundle;
    std::string release_url, sources_url;
    std::map<std::string, ToolEntry> tools;  // ascending tool id order
};

// The build's embedded "tools-bundle.json"; asserted to parse (a build defect otherwise).
BundleConfig bundle_config();
shell::Result<BundleConfig> parse_bundle_config(std::string_view text);

// Checks the detached signature over the exact octets, then parses and
// validates every asset of every tool and platform; the first failure is
// the one sentence answered.
shell::Result<Manifest> verify_manifest(std::string_view octets, std::string_view signature_text,
                                        std::string_view public_key);

// Compact JSON: keys in the records' order, maps ascending, absent
// installTo/app/minimumOS as null, absent downloadUrl left out.
std::string canonical_json(const Manifest& manifest);

// "14", "14.2", "14.2.1" as (major, minor, patch); nullopt for anything else.
std::optional<std::array<uint32_t, 3>> numeric_os_version(std::string_view text);

// Nothing, or why the asset cannot be installed on this system.
std::optional<std::string> minimum_os_problem(std::string_view platform, const std::optional<std::string>& minimum,
                                              const std::optional<std::string>& running);

// The vendor-installer rule for one asset: nothing, or the sentence that
// rejects the whole catalogue.
std::optional<std::string> validate_asset(std::string_view tool, std::string_view platform, const PlatformAsset& asset);

// Strict standard base64 (RFC 4648, "=" padding required, no stray bits).
std::optional<std::string> decode_base64_strict(std::string_view text);

}  // namespace tool_install
