// The hidden tool folder (~/.morvane) and the receipts of the tools the
// program installed there, and the download addresses of a catalogue asset.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "shell/result.h"

namespace tool_install {

struct Receipt {
    std::string tool;
    std::string version;
    std::string bundle;
    std::string asset;
    std::string sha256;
    std::string bin;           // absolute path of the installed program
    std::string installed_at;  // RFC 3339 in UTC with "+00:00"
};

// ~/.morvane, or nullopt when the home folder is unknown. Creates nothing.
std::optional<std::string> tool_dir();
// ~/.morvane/receipts, or nullopt when the home folder is unknown. Creates nothing.
std::optional<std::string> receipts_dir();

// The tool's receipt, or nullopt for a missing folder or file, a file that
// does not read as a whole receipt, or a tool id that is not a plain name.
std::optional<Receipt> read_receipt(const std::string& tool);

// Writes "{tool}.json" through "{tool}.json.tmp" and a rename, so readers
// see the old or the new receipt whole. Fails with "No home folder" or the
// system's error text.
shell::Status write_receipt(const Receipt& receipt);

// The receipt's text: two-space indentation, keys in the record's order, no
// final newline.
std::string receipt_text(const Receipt& receipt);

// "2026-12-26T18:15:09+00:00", with 3, 6 or 9 fraction digits only when needed.
std::string rfc3339_utc(std::chrono::system_clock::time_point when);

// The two download addresses of an asset without its own downloadUrl: beside
// the configured catalogue address, then below the fallback base.
std::array<std::string, 2> asset_urls(const std::string& manifest_url, const std::string& fallback_base_url,
                                      const std::string& bundle, const std::string& asset);

}  // namespace tool_install
