// The native check of a local tool's arguments, whatever the page's own
// filter let through: which options each tool may receive, and where every
// file, folder or address they name may lie. The option table is
// config/tool_arguments.json (the page's filter reads its "page" lists); the
// path rules are those of the file commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace tool_runner {

// Passes or refuses the page's argv for a known tool id with one sentence
// about the first argument at fault ("FFmpeg option -X is not allowed").
// Inputs must be owned temporary paths or paths in the run-time scope, as
// absolute paths (FFmpeg and ImageMagick: the file protocol or no prefix).
// Outputs must be owned temporary paths: a result reaches the user's folders
// only through the commit commands, never through a tool. An empty argv
// passes. Blocking (links are resolved); safe from any thread.
shell::Status check_tool_arguments(std::string_view tool, const std::vector<std::string>& args);

// The paths an admitted argv names, as the check read them (clean and
// absolute), each once, in argument order.
struct NamedPaths {
    std::vector<std::string> inputs;          // files the tool reads
    std::vector<std::string> input_folders;   // folders it reads resources from
    std::vector<std::string> outputs;         // owned files (or name prefixes) it writes
    std::vector<std::string> output_folders;  // owned folders it writes into
};
// check_tool_arguments, and on success the paths it admitted.
shell::Result<NamedPaths> named_paths(std::string_view tool, const std::vector<std::string>& args);

// One FFmpeg filter graph (-vf, -af, -filter_complex, a lavfi input) read as
// FFmpeg reads it, quotes and escapes included: refused filters, filters
// that write files, and filter options that name files or addresses that
// fail the input rule.
shell::Status check_filter_graph(std::string_view graph);

// FFmpeg's token rule: leading blanks skipped, "\" takes the next character
// as it is, '...' quotes a run, the token ends at an unquoted character of
// `terms` (left in `in`), trailing unquoted blanks dropped.
std::string next_filter_token(std::string_view& in, std::string_view terms);

}  // namespace tool_runner
