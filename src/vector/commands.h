#pragma once

#include "shell/json.h"
#include "shell/result.h"

namespace vector {

inline constexpr const char* kOutsideScope = "Converted file or destination is outside the permitted scope";

// The "vector" request of the conversion helper: null or the sentence.
shell::Result<shell::Json> serve_helper_request(const shell::Json& request);

void register_helper_kind();
void register_commands();

}  // namespace vector
