// The editor back end's shared pieces: which paths are owned previews, who
// may ask and for which files, how a tool is found, and how one tool run
// goes (own process group, all output collected, 20 s, killed whole). The
// commands built on them live beside this file. Everything here blocks:
// call it from a worker-pool command body, never on the event-loop thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_jobs/jobs.h"
#include "shell/result.h"
#include "tool_runner/arguments.h"

namespace compression_editor {

inline constexpr const char* kSelectionGone = "The editor selection is no longer available";
inline constexpr const char* kTookTooLong = "Reading the preview took too long";
inline constexpr const char* kFfmpegNeededToInspect = "FFmpeg is needed to inspect this file";
inline constexpr const char* kMagickNeededToInspect = "ImageMagick is needed to inspect this image";

inline constexpr std::chrono::seconds kToolTimeLimit{20};

// True when `path` names a preview this process owns: an absolute path whose
// parent resolves to the canonical temporary directory (a parent reached
// through a link counts), whose entry itself is a regular file (not a link)
// of this process's user, and whose name starts "vessa-temp-" and was made
// by this process (temp_files::registry::was_made_here; write_temp_file's
// files count). Never fails: every error is false.
bool is_owned_preview(const std::string& path);

// The main window, "quick", or "quick-job-" + a hyphenated lower-case UUID.
bool is_converter_window(std::string_view label);

// A file a window handed over: a clean absolute path (no ".", "..", "//" or
// trailing "/", so the path checked is the path a tool opens) naming an
// existing regular file (links followed) that the run-time file-system scope
// admits. Owned previews get no exception here.
bool is_selected_file(const std::string& path);

// ok, or kSelectionGone: the caller is a converter window, the selection is
// not empty and every path passes is_selected_file. Changes nothing.
shell::Status validate_selection(const std::string& label, const std::vector<std::string>& selection);

// What the tool manager detects for "ffmpeg" or "magick": the program path
// to start unchanged, or nullopt when none was found. Blocking.
std::optional<std::string> detect_program(std::string_view tool);

// detect_program as a result: the program, `missing` when none was found,
// or the text of an error the detection threw.
shell::Result<std::string> required_program(std::string_view tool, const char* missing);

// A tool path that lives for one command call; filled on the first found tool.
using ToolSlot = std::optional<std::string>;

// The slot's program, else detect_program's (stored in the slot). Missing:
// kFfmpegNeededToInspect for exactly "ffmpeg", kMagickNeededToInspect for any
// other id, the slot left empty so the next call detects again. A detection
// that throws fails with its text.
shell::Result<std::string> editor_tool(ToolSlot& slot, std::string_view tool);

struct ToolRun {
    conversion_jobs::ExitStatus status;  // any status: the caller judges it
    std::string stdout_bytes;            // everything, as written
    std::string stderr_bytes;            // everything, as written
};

// Runs `program` (a path, or a bare name looked up on PATH) with exactly
// `args`, standard input the null device, the environment inherited, in a
// process group of its own that belongs to no conversion job. Waits for the
// child and both outputs, at most `limit` from the call. Any exit status is
// a success. Fails with the system's text and number ("No such file or
// directory (os error 2)") when it cannot start or an output cannot be read;
// with kTookTooLong when the limit passes first, after its whole group was
// killed and the child reaped (no partial output).
// What the tool may touch: it reads the system's folders, its own and only
// the inputs named here, writes only the outputs named here and a run folder
// of its own (its working and temporary folder), and has no network.
struct ToolFiles {
    std::string tool = "ffmpeg";
    tool_runner::NamedPaths paths;
};
shell::Result<ToolRun> editor_command(const std::string& program, const std::vector<std::string>& args,
                                      const ToolFiles& files);
shell::Result<ToolRun> editor_command(const std::string& program, const std::vector<std::string>& args,
                                      const ToolFiles& files, std::chrono::milliseconds limit);

// media_probe::preserve_alpha over a copy of `args` (its sentence, or a
// thrown error's text, is the failure and nothing else runs), then
// editor_command with the list it answers. The limit covers that run only.
shell::Result<ToolRun> ffmpeg_editor_command(const std::string& program, const std::vector<std::string>& args,
                                             const ToolFiles& files);

// Native tests: replaces detect_program's detection (an empty function puts
// the tool manager's back).
void set_detector_for_tests(std::function<std::optional<std::string>(std::string_view tool)> detector);

}  // namespace compression_editor
