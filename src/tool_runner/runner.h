// The local tool runner behind call_local_tool: resolves which program to
// start for a known tool id, runs it as a child of the conversion job, sends
// each line of its error output as "{tool}-log" while it runs (and, for a
// run with a log id, to the caller as that run's lines), and answers its
// standard output or one sentence.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_jobs/jobs.h"
#include "shell/app.h"
#include "shell/json.h"
#include "shell/result.h"

namespace tool_runner {

// The converter and its worker windows: "main", "quick", "quick-job-{uuid}".
bool may_run_tools(std::string_view label);

// "magick-log", "libreoffice-log", or "ffmpeg-log" for every other tool.
std::string log_event_for(std::string_view tool);

// The managed copy under ~/.morvane/ffmpeg (ffmpeg, then bin/ffmpeg) when it
// exists, else "ffmpeg" for PATH.
std::string default_ffmpeg_executable();
// The saved FFmpeg location when the page says one is saved (manual path not
// empty), the store holds it and it still answers (or its repaired form),
// else the default. Never fails. Blocking.
std::string ffmpeg_executable(const std::string& manual_path);

// The first line of a short query's standard output, without "\r\n".
// Fails when it cannot start, exits unsuccessfully or prints an empty line.
shell::Result<std::string> run_command_and_get_first_line(const std::string& program,
                                                          const std::vector<std::string>& args);

struct Program {
    std::string program;              // a path, or a bare name for PATH
    std::vector<std::string> prefix;  // arguments before the page's (Flatpak only)
};
// The program for a tool id before any saved location applies.
shell::Result<Program> resolve_program(std::string_view tool);

// After a start failure: the other program to try, or the sentence to fail
// with ("Error calling {tool}: {error}" when there is none; the start error
// itself when it is the same program or "flatpak").
shell::Result<std::string> after_failed_start(std::string_view tool, const std::string& failed_program,
                                              const std::string& start_error,
                                              const std::optional<std::string>& new_program);

// The same command for another program: arguments, environment, folder.
conversion_jobs::SpawnOptions same_command_for(const std::string& program, const conversion_jobs::SpawnOptions& command);

// Cuts error output into lines at "\n" or "\r", trimmed, blank ones dropped.
// Bytes are kept until a line ends, so a character split between two reads
// stays whole.
class LineSplitter {
public:
    explicit LineSplitter(std::function<void(const std::string&)> on_line) : on_line_(std::move(on_line)) {}
    void feed(std::string_view bytes);
    void finish();  // the unfinished last line

private:
    void flush();
    std::function<void(const std::string&)> on_line_;
    std::string line_;
};

// A run's own log id: 1 to 64 characters of [A-Za-z0-9_-].
bool is_valid_log_id(std::string_view id);

// Who receives a log event: every window ("{tool}-log", the line alone), or
// only the calling window ("tool-log://lines", {"logId", "text"}: the run's
// lines in order, as many as arrived since its last event, joined by "\n";
// a line never holds a line break).
enum class Audience { Everyone, Caller };
inline constexpr std::string_view kRunLogEvent = "tool-log://lines";

// Adds a log event to a queue on its way out: a run's event that follows one
// of the same run and window adds its lines to that one; any other event is
// added at the end.
void join_run_lines(std::vector<shell::Emission>& queue, shell::Emission event);

struct ToolCall {
    std::string tool;                          // a known tool id (checked)
    std::vector<std::string> args;             // argv after the program, never a shell string
    std::string manual_tool_path;              // not empty: the page says a location is saved
    std::optional<std::string> working_dir;    // checked: an owned temporary path or in the scope
    conversion_jobs::Id conversion_id;         // the job the child joins
    std::string label;                         // the calling window (checked)
    std::optional<std::string> log_id;         // checked; present: each line also goes to the caller alone
    // Where log events go, in the order of the lines; empty: shell::emit and
    // shell::emit_to(label). Called on the reader thread.
    std::function<void(Audience, const std::string& event, const shell::Json& payload)> emit;
};

// Runs one call to its end: the caller, the tool, the log id and every
// argument are checked first (see arguments.h). A tool that ends by a
// signal or with a non-zero status fails, whatever it printed. Blocking:
// run it on the worker pool.
shell::Result<std::string> call_local_tool(const ToolCall& call);

void register_commands();

}  // namespace tool_runner
