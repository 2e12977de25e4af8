// Asking a tool for its version: the program runs briefly with its output
// in anonymous temporary files, is never left running, and never has more
// than 64 KiB of a stream read into memory.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.h"
#include "tool_sandbox/sandbox.h"

namespace tool_install {

inline constexpr size_t kProbeOutputCap = 65536;                     // bytes per stream
inline constexpr std::string_view kTooMuchOutput = "produced too much output";
inline constexpr std::chrono::seconds kVersionProbeLimit{90};

struct ProbeCommand {
    std::string program;                                   // a path, or a bare name looked up on PATH
    std::vector<std::string> args;                         // argv[1..]
    std::vector<std::pair<std::string, std::string>> env;  // set over the program's own environment
};

// Where a probe runs confined: the child enters the confinement before exec.
struct ProbeSandbox {
    std::shared_ptr<const tool_sandbox::Confinement> confinement;
    std::string working_dir;
};

// The first non-blank line of standard output, trimmed; or "timed out",
// "produced too much output", "produced no output", "exited with Some(n): "
// + the last error line, or the system's error text. The child (and its
// process group) is killed and reaped before a failure returns. Blocks.
shell::Result<std::string> run_first_line_with_timeout(const ProbeCommand& command,
                                                       std::chrono::milliseconds limit,
                                                       const ProbeSandbox* sandbox = nullptr);

// Standard output once the program ended, whatever its exit status, or once
// it passed kProbeOutputCap bytes (then it is stopped): its first
// kProbeOutputCap bytes, UTF-8 with invalid bytes replaced. Or "timed out",
// or the system's error text when it could not start. The child's process
// group is killed and reaped before it returns. Blocks.
shell::Result<std::string> run_output_with_timeout(const ProbeCommand& command, std::chrono::milliseconds limit);

// At most kProbeOutputCap bytes from the start of the file, as UTF-8 with
// invalid bytes replaced.
shell::Result<std::string> read_probe_output(int fd);

// The version query of a tool ("-version" for ffmpeg, "--headless
// --version" for libreoffice, "--version" otherwise), 90 s at most.
shell::Result<std::string> run_tool_version(std::string_view tool, const std::string& program);

// The version query of a program the user picked, in the tools' sandbox: no
// network, the system's folders and the program's own read, and only a fresh
// owned folder written (its home and temporary folder, removed afterwards).
shell::Result<std::string> run_picked_tool_version(std::string_view tool, const std::string& program);

// Whether a version line belongs to the tool (ASCII case folded).
bool matches_tool_version(std::string_view tool, std::string_view line);

}  // namespace tool_install
