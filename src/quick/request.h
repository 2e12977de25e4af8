// What a right-click launch asks for: the launch flags, the records that
// carry right-click work through the core, and their JSON forms.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/json.h"

namespace quick {

enum class ActionKind { Convert, Compress, Crop, Trim, Open };

struct QuickAction {
    ActionKind kind = ActionKind::Open;
    std::string value;  // Convert: format key, Compress: preset; empty otherwise
};

struct QuickRequest {
    QuickAction action;
    std::vector<std::string> files;  // absolute, launch order, no duplicates, at least one
};

struct QuickJob {
    std::string id;  // v4 UUID, hyphenated lower case; also names a "quick-job-" window
    QuickAction action;
    std::vector<std::string> files;
};

// {"action":"convert","format":…}, {"action":"compress","preset":…}, {"action":"crop"} …
shell::Json to_json(const QuickAction& action);
// {"id", "action", "files"}
shell::Json to_json(const QuickJob& job);

// Parses one launch (program path first). Absent: the launch carries no
// right-click work. Present with one request when the flags and at least one
// file are usable; present and empty when nothing is usable but the caller
// said the program had already started. Reads file metadata, nothing else;
// never reports an error.
std::optional<std::vector<QuickRequest>> from_sources(const std::vector<std::string>& args, bool already_started);

// The arguments after the program path whose bytes are not UTF-8, in launch
// order: from_sources drops them (paths travel on as JSON text), and the
// launch tells the user which.
std::vector<std::string> non_utf8_arguments(const std::vector<std::string>& args);

}  // namespace quick
