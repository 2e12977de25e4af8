// Whether ImageMagick can read RAW camera files: the program's own copy in
// the hidden tool folder first, then the system's; when only the system's
// can, its location becomes the ImageMagick the program uses. Progress
// lines go to standard output. Everything here blocks.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace format_native {

inline constexpr std::chrono::seconds kRawProbeLimit{90};

struct RawProbe {
    bool has_raw = false;  // a "Delegates" line names "raw" or "dng" (lower case)
    std::string version;   // the first output line; empty when it gave none
};

struct RawSupportOptions {
    std::vector<std::string> system_candidates{"/usr/bin/magick", "/usr/local/bin/magick"};  // first existing is stored
    std::chrono::milliseconds probe_limit = kRawProbeLimit;  // per probe; a slower one counts as no RAW
};

// Runs `program --version`. Never fails: a program that cannot start, or
// does not end within the limit, gives (false, "").
RawProbe probe_magick_raw(const std::string& program, std::chrono::milliseconds limit = kRawProbeLimit);

// ~/.morvane/magick/bin/magick when it exists, else ~/.morvane/magick/magick;
// nullopt without either (or without a home).
std::optional<std::string> bundled_magick();

// The answer sentence, or "Failed to access store: …", "Failed to save
// store: …" or the not-supported sentence. Storing the system's location
// empties the tool detection cache.
shell::Result<std::string> check_raw_support(const RawSupportOptions& options = {});

// The not-supported sentence with the download address from configuration.
std::string raw_not_supported_sentence();

}  // namespace format_native
