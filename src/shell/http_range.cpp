/*
 * Turns a Range header and a resource size into the span of bytes to serve, and formats that span
 * for the reply. resolve strips blanks, checks the unit, splits at the first dash and reads each
 * side through number. Text it cannot read falls back to Whole, so Unsatisfiable is kept for a
 * readable range that selects no byte. content_range expects the same size that resolve was given.
 */
#include "shell/http_range.h"

#include <cctype>
#include <optional>

namespace shell::http_range {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Digits only; nullopt for anything else, for an empty text and on overflow.
std::optional<uint64_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so the next line cannot wrap: after 1844674407370955161 a
        // final digit 5 gives exactly UINT64_MAX and passes, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool unit_is_bytes(std::string_view unit) {
    constexpr std::string_view kBytes = "bytes";
    if (unit.size() != kBytes.size()) return false;
    for (size_t i = 0; i < unit.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(unit[i])) != kBytes[i]) return false;
    return true;
}

}  // namespace

RangeAnswer resolve(std::string_view header, uint64_t size) {
    const RangeAnswer whole;
    const RangeAnswer unsatisfiable{RangeKind::Unsatisfiable};
    header = trim(header);
    const auto eq = header.find('=');
    if (eq == std::string_view::npos || !unit_is_bytes(trim(header.substr(0, eq)))) return whole;
    const std::string_view ranges = trim(header.substr(eq + 1));
    if (ranges.find(',') != std::string_view::npos) return whole;
    const auto dash = ranges.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view first_text = trim(ranges.substr(0, dash));
    const std::string_view last_text = trim(ranges.substr(dash + 1));

    if (first_text.empty()) {  // the last n bytes
        const auto suffix = number(last_text);
        if (!suffix) return whole;
        if (*suffix == 0 || size == 0) return unsatisfiable;
        // With size 10, "-3" gives 7 to 9 and "-50" gives 0 to 9. Size 0 has already left, so size
        // - 1 cannot wrap.
        const uint64_t n = *suffix < size ? *suffix : size;
        return RangeAnswer{RangeKind::Partial, size - n, size - 1};
    }
    const auto first = number(first_text);
    if (!first) return whole;
    // An open end such as "5-" keeps this maximum, which the last line cuts to size - 1.
    uint64_t last = UINT64_MAX;
    if (!last_text.empty()) {
        const auto parsed = number(last_text);
        // A backwards range such as "9-4" counts as malformed, whatever the size.
        if (!parsed || *parsed < *first) return whole;
        last = *parsed;
    }
    // Also catches size 0, which keeps size - 1 below from wrapping.
    if (*first >= size) return unsatisfiable;
    return RangeAnswer{RangeKind::Partial, *first, last < size ? last : size - 1};
}

std::string content_range(const RangeAnswer& answer, uint64_t size) {
    switch (answer.kind) {
        case RangeKind::Partial:
            return "bytes " + std::to_string(answer.first) + "-" + std::to_string(answer.last) + "/" + std::to_string(size);
        case RangeKind::Unsatisfiable:
            return "bytes */" + std::to_string(size);
        case RangeKind::Whole:
            break;
    }
    return {};
}

}  // namespace shell::http_range
