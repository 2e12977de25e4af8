/*
 * Decides a window's role from its label alone: workers are "quick" and "quick-job-" plus a
 * lower-case UUID, and converters are the workers and "main".
 */
#include "shell/window_roles.h"

namespace shell::window_roles {
namespace {

constexpr std::string_view kQuick = "quick";
constexpr std::string_view kJobPrefix = "quick-job-";

bool is_lower_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

bool is_worker(std::string_view label) {
    if (label == kQuick) return true;
    // The prefix test must come first: it ensures the label is long enough for the second substr,
    // which throws past the end.
    return label.substr(0, kJobPrefix.size()) == kJobPrefix && is_lower_uuid(label.substr(kJobPrefix.size()));
}

bool is_converter(std::string_view label) { return label == "main" || is_worker(label); }

}  // namespace shell::window_roles
