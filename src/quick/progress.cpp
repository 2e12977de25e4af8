/*
 * Picks the input's duration and the latest position out of FFmpeg's text output. A tracker exists
 * only for a worker whose first input is a reserved source. It then works in two phases: until a
 * positive duration is found, only "Duration:" lines count, and afterwards only "time=" readings
 * do.
 */
#include "quick/progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "quick/reservations.h"
#include "quick/state.h"

namespace quick {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Optional sign, digits with an optional fraction, optional exponent; no
// blanks, no "inf" or "nan".
std::optional<double> parse_decimal(std::string_view text) {
    // The sign is taken off by hand because std::from_chars accepts no leading plus.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Asking for a digit or point here keeps out "inf", "nan" and a second sign as in "--5", which
    // std::from_chars could otherwise take.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.'))
        return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The number must fill the whole part, so "12x" fails.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

std::optional<double> parse_timestamp(std::string_view text) {
    text = trim(text);
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        auto colon = text.find(':');
        // The first two parts must end at a colon and the third must not: "1:2" fails in the
        // second round, "1:2:3:4" in the third.
        if ((i < 2) == (colon == std::string_view::npos)) return std::nullopt;
        parts[i] = text.substr(0, colon);
        text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    }
    auto hours = parse_decimal(parts[0]), minutes = parse_decimal(parts[1]), seconds = parse_decimal(parts[2]);
    if (!hours || !minutes || !seconds || !std::isfinite(*seconds)) return std::nullopt;
    return *hours * 3600 + *minutes * 60 + *seconds;
}

std::optional<FfmpegProgress> FfmpegProgress::start(const std::string& label, const std::vector<std::string>& args) {
    if (!is_worker(label)) return std::nullopt;
    auto flag = std::find(args.begin(), args.end(), "-i");
    if (flag == args.end() || flag + 1 == args.end()) return std::nullopt;
    if (!is_reserved_source(*(flag + 1))) return std::nullopt;
    return FfmpegProgress(*(flag + 1));
}

void FfmpegProgress::line(std::string_view text) {
    if (!duration_) {
        while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
        constexpr std::string_view kDuration = "Duration:";
        if (text.substr(0, kDuration.size()) != kDuration) return;
        text.remove_prefix(kDuration.size());
        // From "Duration: 00:00:10.50, start: 0" this reads 10.5. "N/A" leaves the duration unset,
        // so a later line can still supply it.
        auto value = parse_timestamp(text.substr(0, text.find(',')));
        if (value && *value > 0) duration_ = value;
        return;
    }
    while (!text.empty()) {
        while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
        size_t end = 0;
        while (end < text.size() && !is_blank(text[end])) ++end;
        std::string_view token = text.substr(0, end);
        text.remove_prefix(end);
        constexpr std::string_view kTime = "time=";
        if (token.substr(0, kTime.size()) != kTime) continue;
        // An unreadable value such as "time=N/A" keeps the previous position.
        if (auto value = parse_timestamp(token.substr(kTime.size()))) position_ = value;
        return;
    }
}

}  // namespace quick
