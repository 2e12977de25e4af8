// The raw text FFmpeg prints when it opens a compression source, for the
// page's own parser, and the source check that the macOS-only precision
// command shares.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace compression_editor {

inline constexpr const char* kSourceGone = "The compression source is no longer available";

// A converter window names a clean absolute path ("." and ".." never read
// through a link) of an existing regular file (links followed) that the
// run-time scope admits or that is an owned preview. Never fails.
bool passes_source_check(const std::string& label, const std::string& path);

// "-nostdin" "-hide_banner" and the input arguments of the path; no output.
std::vector<std::string> source_header_arguments(const std::string& path);

// FFmpeg's standard error for the path, decoded lossily; the exit status is
// not looked at (no output was named, so it is an error status). Fails with
// kSourceGone before anything runs, or with the run's own sentence. Blocking.
shell::Result<std::string> compression_source_headers(const std::string& label, const std::string& path,
                                                      const std::string& manual_tool_path);

// Several sources' header texts from one FFmpeg run (one start-up instead of
// one a file): each entry is the text compression_source_headers gives for
// that path alone, its input and stream numbers read as the only input's.
// An entry is empty when FFmpeg stopped before that input (an earlier one
// could not be opened); the caller reads such a path alone. No paths give
// no entries and run nothing. Fails with kSourceGone when any path fails the
// source check, before anything runs, or with the run's own sentence.
// Blocking.
shell::Result<std::vector<std::optional<std::string>>> compression_sources_headers(
    const std::string& label, const std::vector<std::string>& paths, const std::string& manual_tool_path);

// Cuts the error output of one run over `count` inputs into each input's
// text (see compression_sources_headers); an input without its own
// "Input #N" section gets no entry.
std::vector<std::optional<std::string>> split_source_headers(const std::string& text, std::size_t count);

}  // namespace compression_editor
