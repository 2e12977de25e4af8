// Preview access: which local files a converter window's page may load
// through the asset scheme, and the app-preview pair of a native preview
// that this platform does not have (they check their caller and data, then
// do nothing or refuse).
#pragma once

#include <string>

#include "shell/json.h"
#include "shell/result.h"

namespace portable_preview {

// The one refusal of allow_portable_preview, whichever check failed.
inline constexpr const char* kNotSelected = "The preview file has not been selected for this window";

// Admits `path` to the asset scheme for the window `label` when the window
// converts ("main", "quick", "quick-job-" + UUID), the path is absolute and
// names an existing regular file (links followed), and the run-time
// file-system scope holds it or it is an owned preview. [main]
shell::Status allow_portable_preview(const std::string& label, const std::string& path);

// The loopback media server's address of `path` for the window `label`,
// admitted under the same checks as allow_portable_preview (and its one
// refusal); the file's media element plays and seeks it from there. [any]
shell::Result<std::string> allow_portable_media(const std::string& label, const std::string& path);

// Drops one admission of `address` by this window; an address the window
// does not hold changes nothing. The server stops with its last token. [any]
void release_portable_media(const std::string& label, const std::string& address);

// ok for "main" whatever `data` holds; "Update the preview in the converter"
// for anyone else.
shell::Status update_app_preview(const std::string& label);

// Always fails: with the sentence of the first check that does not hold, or
// "The native editor requires macOS" when all hold. Any thread.
shell::Status attach_app_preview(const std::string& label, const shell::Json& data);

void register_commands();

}  // namespace portable_preview
