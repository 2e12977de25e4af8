// Downloading one tool archive: each address in turn, the body streamed into
// the ".partial" file while it is hashed, stopped at once by a cancel
// request, a body past the catalogue size or a failed write; the first body
// whose SHA-256 equals the catalogue's wins.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"
#include "tool_install/install_state.h"
#include "tool_install/manifest.h"

namespace tool_install {

inline constexpr std::chrono::milliseconds kDownloadReportSpacing{150};  // at most one "downloading" report per
inline constexpr std::chrono::seconds kDownloadStallLimit{60};           // below 1 byte/s this long ends an address

// The spacing of one body's "downloading" reports, on the caller's clock: a
// report is due only when strictly more than `spacing` passed since the body
// started or since the last due report (exactly `spacing` is not enough); a
// report that was not due does not restart the gap.
class ReportSpacing {
public:
    explicit ReportSpacing(std::chrono::steady_clock::time_point started,
                           std::chrono::milliseconds spacing = kDownloadReportSpacing)
        : last_(started), spacing_(spacing) {}
    // True when a report goes out at `now`; then the next gap starts there.
    bool due(std::chrono::steady_clock::time_point now);

private:
    std::chrono::steady_clock::time_point last_;  // the start or the last due report
    std::chrono::milliseconds spacing_;
};

struct DownloadRequest {
    std::vector<std::string> urls;                      // tried in order
    std::string partial;                                // emptied for each address; the caller removes it on failure
    PlatformAsset asset;                                // reads asset, sha256 (lower-case hex), size
    InstallProgress progress;                           // the tool's record; its reports are copies of it
    std::optional<std::string> ca_file;                 // replaces the system's roots; tests only
    std::chrono::seconds stall_limit = kDownloadStallLimit;
    std::function<void(const InstallProgress&)> publish;  // each report, on the calling thread
    std::function<bool()> cancelled;                      // asked per chunk and while a transfer stalls
};

// Success once one address delivered the catalogue digest, else one
// sentence: "cancelled", "Couldn't write the download: {system text}",
// "The download is larger than expected" (more than size + 1024 octets), the
// client's own error when it cannot be built, or "Couldn't download {asset}
// ({address}: {why}; …)" naming every address tried. Reports "downloading"
// at most every 150 ms and "verifying" when a body ended. Blocking.
shell::Status download_asset(const DownloadRequest& request);

}  // namespace tool_install
