// The install steps that need no network: the free-space rule before a
// download, unpacking a tool archive into a staging folder, swapping the
// unpacked tree into the tool folder with the previous tree parked until the
// new program passed its check, and that check. All blocking: run them on
// the worker pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/result.h"

namespace tool_install {

inline constexpr uint64_t kUnpackRatioLimit = 20;  // unpacked bytes per archive byte, at most

// Bytes an unprivileged process may still write on the file system holding
// the path (fragment size × available fragments); nullopt when statvfs fails.
std::optional<uint64_t> free_space(const std::string& path);

// Passes when free is unknown or at least 3 × the asset size (saturating);
// else "Not enough free disk space for {name} (needs about {MB} MB)", the
// required bytes divided by 1,048,576 and rounded down.
shell::Status check_free_space(const std::string& name, uint64_t asset_size, std::optional<uint64_t> free);
// The same with free_space() of the folder.
shell::Status check_free_space_at(const std::string& folder, const std::string& name, uint64_t asset_size);

struct UnpackOptions {
    std::string archive;                 // read as gzip tar only; anything else fails with the reader's text
    std::string tool;                    // a plain name: every entry lies in "<tool>/"
    std::string staging;                 // created with its parents; nothing is written outside it
    std::optional<uint64_t> free_bytes;  // nullopt: free_space() of the staging folder
};

// The staged tree "<staging>/<tool>", or one sentence: the system's text
// (archive or staging folder), "Couldn't read {archive}: {}", "Unexpected
// entry {} in the {tool} archive" (not plain components under the tool's
// folder), "Refused to unpack {}" (a link leaving the tool's folder, a hard
// link outside it, a device, FIFO or socket, or a write through a link),
// "Couldn't unpack {}: {}", a size limit, or "The {tool} archive was empty".
// Set-uid, set-gid and sticky bits are dropped; folders stay writable by
// their owner. A failure leaves the staging folder for the caller to remove.
shell::Result<std::string> extract_tool_archive(const UnpackOptions& options);
shell::Result<std::string> extract_tool_archive(const std::string& archive, const std::string& tool,
                                                const std::string& staging);

// A new tree moved to its target while the previous one is parked beside it
// as ".{name}-previous-{uuid}". The caller runs the new program and writes
// the receipt, then commits; on any failure it rolls back and writes back
// the copy of the old receipt it kept. Dropping it unfinished rolls back.
class SwapInProgress {
public:
    SwapInProgress(SwapInProgress&& other) noexcept;
    SwapInProgress& operator=(SwapInProgress&&) = delete;
    ~SwapInProgress();

    const std::string& target() const { return target_; }
    // The parked tree; nullopt for a first install.
    const std::optional<std::string>& previous() const { return previous_; }

    // Keeps the new tree and removes the parked one (errors ignored).
    void commit();
    // Puts the parked tree back at the target and removes the new one. A
    // first install keeps its new tree (there is nothing to go back to).
    // Fails with "Couldn't restore {target}: {}" when the parked tree could
    // not be moved back; it then stays parked.
    shell::Status roll_back();

private:
    friend shell::Result<SwapInProgress> swap_into_place(const std::string& staged, const std::string& target);
    SwapInProgress(std::string target, std::optional<std::string> previous);
    std::string target_;
    std::optional<std::string> previous_;
    bool finished_ = false;
};

// Renames the target aside (when it exists; "Couldn't replace {target}: {}"),
// then the staged tree to the target; when that fails the previous tree is
// put back and the answer is "Couldn't install into {target}: {}". Both
// paths lie in one folder, so each step is one atomic rename.
shell::Result<SwapInProgress> swap_into_place(const std::string& staged, const std::string& target);

struct UnpackStep {
    std::string archive;                 // the verified download
    std::string format;                  // the asset's format
    std::string tool;                    // tool id
    std::string tool_dir;                // ~/.morvane
    std::string staging;                 // inside tool_dir, removed on every path
    std::string bin;                     // relative to tool_dir, plain components (the catalogue checked)
    std::optional<uint64_t> free_bytes;  // as in UnpackOptions
};
struct UnpackedTool {
    std::string program;  // tool_dir/bin
    SwapInProgress swap;  // still to be committed or rolled back
};
// "Disk images can only be installed on macOS", "Windows vendor installers
// can only run on Windows", else extract_tool_archive and swap_into_place
// into tool_dir/tool. The staging folder is gone when this returns.
shell::Result<UnpackedTool> unpack_step(const UnpackStep& step);

// The installed program's version line (run_tool_version, 90 s at most), or
// "{name} was installed but couldn't be started: {error}". Any first line
// counts: the catalogue vouches for what the program is.
shell::Result<std::string> check_step(const std::string& tool, const std::string& name, const std::string& program);

}  // namespace tool_install
