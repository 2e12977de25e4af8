// Which windows may do what, by label. The labels are the core's own (the
// page never names its caller), so these rules are the one place that says
// which windows convert files.
#pragma once

#include <string_view>

namespace shell::window_roles {

// "quick", or "quick-job-" followed by a hyphenated lower-case UUID: the
// only labels the core ever gives right-click worker windows. The page's
// router uses the same rule (web/src/windows/routes.ts).
bool is_worker(std::string_view label);

// The main window or a worker: the windows that run conversions and so may
// read, write and commit the files of a conversion.
bool is_converter(std::string_view label);

}  // namespace shell::window_roles
