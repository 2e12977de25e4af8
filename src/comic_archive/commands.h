// The command convert_cbr_archive and the helper kind "comic" it runs in a
// process of its own, so that cancelling the conversion kills the repack.
#pragma once

#include "shell/json.h"
#include "shell/result.h"

namespace comic_archive {

inline constexpr const char* kOutsideScope = "Converted file or destination is outside the permitted scope";

// The helper's side of a "comic" request {input, format}: repacks into
// "vessa-temp-{uuid}.{format}" in the helper's temporary directory and
// answers {pages, tempFilePath}. Runs in the helper process only.
shell::Result<shell::Json> serve_helper_request(const shell::Json& request);

// Registers the helper kind "comic".
void register_helper_kind();

// Registers convert_cbr_archive {filePath, format, conversionId?}: for the
// converter and worker windows, input in the run-time scope or an owned
// temporary file; answers {tempFilePath, pages} with the archive adopted as
// an owned temporary file of the job.
void register_commands();

}  // namespace comic_archive
