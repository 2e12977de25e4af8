// The executable as a short-lived helper of itself: "--conversion-helper"
// followed by one request (JSON) serves that request, prints one result
// line and ends, without any window.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace conversion_helper {

inline constexpr const char* kFlag = "--conversion-helper";
inline constexpr const char* kResultPrefix = "MRV_RESULT:";

// Serves one request of its kind; the request's "input" is already known to
// be a string.
using KindHandler = std::function<shell::Result<shell::Json>(const shell::Json& request)>;

// Adds a request kind ("vector", "comic"). Kinds that no module registered
// are refused with "Unknown native conversion helper".
void register_kind(std::string kind, KindHandler handler);

// The tagged result of one request text: {"Ok": value} or {"Err": sentence}.
shell::Json serve_request(const char* request_text);

// The line printed for a tagged result, with its line feed.
std::string result_line(const shell::Json& tagged);

// False when args[1] is absent or not exactly kFlag. Otherwise serves
// args[2], prints the result line on standard output and answers true.
// With only kIdleFlag (idle.h) it serves as the idle helper and ends the
// process when the program has gone.
bool run_conversion_helper_if_requested(const std::vector<std::string>& args);

}  // namespace conversion_helper
