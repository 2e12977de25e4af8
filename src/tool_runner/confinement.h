// One tool run inside the sandbox: its own owned run folder (working folder,
// temporary folder, TeX's caches), the grants its checked arguments earn,
// and its owned outputs written in the run folder and moved beside their
// names when it ends, so the tool writes nowhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_jobs/jobs.h"
#include "shell/result.h"
#include "tool_runner/arguments.h"

namespace tool_runner {

class RunFolder {
public:
    // Makes the folder and the grants for `tool` running `program` on the
    // paths the argument check admitted. `working_dir` is a checked folder
    // the page asked for (the input's, for relative resources).
    static shell::Result<RunFolder> make(std::string_view tool, const std::string& program, const NamedPaths& paths,
                                         const std::optional<std::string>& working_dir);
    RunFolder(RunFolder&& other) noexcept;
    RunFolder& operator=(RunFolder&&) = delete;
    // Removes the folder and whatever the tool left in it.
    ~RunFolder();

    const std::string& path() const { return path_; }
    const tool_sandbox::Grants& grants() const { return grants_; }

    // The arguments with every owned output file redirected into the
    // folder; the files already named after an output (a pass log) are
    // linked in first. Sets the confinement, environment and working folder.
    void apply(conversion_jobs::SpawnOptions& command) const;

    // Moves every file in the folder named after an owned output back
    // beside that output, replacing it. Anything else stays to be removed.
    // Only for a run that succeeded: a stopped one's partial output would
    // come back after its owner removed the placeholder.
    void bring_back() const;

private:
    RunFolder() = default;
    std::string path_;
    std::string tool_;
    std::optional<std::string> working_dir_;
    std::vector<std::string> redirected_;  // owned output files directly in the temporary folder
    tool_sandbox::Grants grants_;
};

// The demuxers FFmpeg may use for an input of this name: the formats the
// routes expect for its extension (all of them for an unknown one), never
// a playlist or list format that opens other files.
std::string ffmpeg_demuxers_for(const std::string& input);

// Adds "-format_whitelist" and "-protocol_whitelist file" before every file
// input ("-i"), a format the page forced with "-f" included.
std::vector<std::string> with_ffmpeg_whitelists(const std::vector<std::string>& args);

}  // namespace tool_runner
