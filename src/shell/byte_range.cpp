/*
 * Turns a range header and a resource size into a verdict and, for a partial answer, a span
 * clamped to the resource. decide() splits the value at its first dash and reads both halves with
 * number(); text it cannot use falls back to the default Decision, the whole resource.
 */
#include "shell/byte_range.h"

#include <limits>

namespace shell::byte_range {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Digits only, no sign, no overflow; nullopt for anything else or nothing.
std::optional<uint64_t> number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently to a small,
        // plausible number.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

Decision decide(std::optional<std::string_view> header, uint64_t size) {
    if (!header) return {};
    std::string_view text = trim(*header);
    constexpr std::string_view unit = "bytes=";
    if (text.substr(0, unit.size()) != unit) return {};
    text = trim(text.substr(unit.size()));
    if (text.find(',') != std::string_view::npos) return {};
    auto dash = text.find('-');
    if (dash == std::string_view::npos) return {};
    std::string_view head = trim(text.substr(0, dash));
    std::string_view tail = trim(text.substr(dash + 1));

    if (head.empty()) {  // the last n bytes
        auto suffix = number(tail);
        if (!suffix) return {};
        if (*suffix == 0 || size == 0) return {Verdict::Unsatisfiable, {}};
        // For 1000 bytes, "-200" gives offset 800 and length 200; "-5000" gives the whole 1000
        // from offset 0.
        uint64_t length = *suffix < size ? *suffix : size;
        return {Verdict::Partial, {size - length, length}};
    }
    auto first = number(head);
    if (!first) return {};
    std::optional<uint64_t> last;
    if (!tail.empty()) {
        last = number(tail);
        if (!last || *last < *first) return {};
    }
    // Must come before `size - 1` below, which would wrap for an empty resource.
    if (*first >= size) return {Verdict::Unsatisfiable, {}};
    // For 1000 bytes, "900-5000" ends at 999, giving a length of 100.
    uint64_t end = last && *last < size - 1 ? *last : size - 1;
    return {Verdict::Partial, {*first, end - *first + 1}};
}

}  // namespace shell::byte_range
