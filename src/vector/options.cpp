/*
 * Turns the step's argument strings into a TracingConfig. vector_arg_value finds the raw text of
 * an option, the typed parsers trim it, check its form and then its range, and read_tracing_config
 * puts the results together. A preset is applied first, so single options override it wherever
 * they stand in the list. An absent option is a success with an empty optional, which lets the
 * caller choose the default, and the first bad value ends the reading with its sentence.
 */
#include "vector/options.h"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace vector {
namespace {

// Text of blanks alone becomes empty, which the number parsers then refuse.
std::string trim(std::string_view text) {
    const char* space = " \t\n\r\f\v";
    size_t start = text.find_first_not_of(space);
    if (start == std::string_view::npos) return "";
    size_t end = text.find_last_not_of(space);
    return std::string(text.substr(start, end - start + 1));
}

std::string lower(const std::string& text) {
    g_autofree char* down = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
    return down ? std::string(down) : text;
}

// from_chars stops quietly at the first character it cannot use, so "12px" would read as 12; this
// test makes the whole text count.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Bounds in their shortest decimal form: 3.5, 10, 255.
std::string shortest(double value) {
    // std::to_string would print 3.5 as 3.500000, so it serves only when to_chars fails.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

std::string range_sentence(std::string_view label, const std::string& min, const std::string& max) {
    return std::string(label) + " must be between " + min + " and " + max;
}

template <class T>
Parsed<T> parse_unsigned(const Args& args, Keys keys, std::string_view label, T min, T max) {
    auto value = vector_arg_value(args, keys);
    // Absent is not an error: the caller sees an empty optional and keeps or sets its own default.
    if (!value) return std::optional<T>();
    std::string text = trim(*value);
    std::string_view digits = text;
    // from_chars takes no leading plus, so "+12" loses it here; a minus stays and fails the digit
    // test.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    T number = 0;
    // A number too large for T makes from_chars report an error and gets the whole-number
    // sentence, not the range one.
    if (!all_digits(digits) ||
        std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc())
        return shell::fail(std::string(label) + " must be a whole number");
    if (number < min || number > max) return shell::fail(range_sentence(label, std::to_string(min), std::to_string(max)));
    return std::optional<T>(number);
}

// Decimal notation with optional sign, fraction and exponent, or the words
// for infinity and not-a-number; no hexadecimal, no payloads.
bool is_float_text(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    std::string word = lower(std::string(text));
    if (word == "inf" || word == "infinity" || word == "nan") return true;
    size_t i = 0, whole = 0, fraction = 0;
    while (i < text.size() && g_ascii_isdigit(text[i])) ++i, ++whole;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && g_ascii_isdigit(text[i])) ++i, ++fraction;
    }
    // "5." and ".5" pass, as one digit on either side is enough; "." alone does not.
    if (whole + fraction == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < text.size() && g_ascii_isdigit(text[i])) ++i, ++exponent;
        // An exponent mark needs digits: "1e" and "1e+" are refused, where from_chars would read
        // the 1 and ignore the rest.
        if (exponent == 0) return false;
    }
    return i == text.size();
}

}  // namespace

std::optional<std::string> vector_arg_value(const Args& args, Keys keys) {
    auto named = [&](std::string_view name) {
        for (auto key : keys)
            if (name == key) return true;
        return false;
    };
    // The scan stops at the first argument that names a key, so of two settings the earlier one
    // wins, and an alias later in the key list has no lower rank.
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view rest = args[i];
        while (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
        // "--tracekit_mode=polygon" splits at the first equals sign into tracekit_mode and
        // polygon; a value may hold further equals signs. An argument with an equals sign never
        // takes its value from the next one.
        if (size_t equals = rest.find('='); equals != std::string_view::npos) {
            if (named(rest.substr(0, equals))) return std::string(rest.substr(equals + 1));
            continue;
        }
        if (named(rest)) {
            // A key at the very end has no value and counts as absent.
            if (i + 1 >= args.size()) return std::nullopt;
            return args[i + 1];
        }
    }
    return std::nullopt;
}

Parsed<uint64_t> parse_usize_vector_arg(const Args& args, Keys keys, std::string_view label, uint64_t min,
                                        uint64_t max) {
    return parse_unsigned<uint64_t>(args, keys, label, min, max);
}

Parsed<uint32_t> parse_u32_vector_arg(const Args& args, Keys keys, std::string_view label, uint32_t min,
                                      uint32_t max) {
    return parse_unsigned<uint32_t>(args, keys, label, min, max);
}

Parsed<int32_t> parse_i32_vector_arg(const Args& args, Keys keys, std::string_view label, int32_t min, int32_t max) {
    auto value = vector_arg_value(args, keys);
    if (!value) return std::optional<int32_t>();
    std::string text = trim(*value);
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // The sign is handled apart and the magnitude kept in 64 bits, so "-2147483648" works although
    // 2147483648 alone exceeds int32_t. At most 11 digits are let through, leading zeros included,
    // so the value and its negation fit.
    int64_t magnitude = 0;
    if (!all_digits(digits) || digits.size() > 11 ||
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude).ec != std::errc())
        return shell::fail(std::string(label) + " must be a number");
    int64_t number = negative ? -magnitude : magnitude;
    // Outside int32_t the answer is "must be a number"; inside it but outside min and max it is
    // the range sentence, as for 9 with bounds 1 and 8.
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
        return shell::fail(std::string(label) + " must be a number");
    if (number < min || number > max) return shell::fail(range_sentence(label, std::to_string(min), std::to_string(max)));
    return std::optional<int32_t>(static_cast<int32_t>(number));
}

Parsed<double> parse_f64_vector_arg(const Args& args, Keys keys, std::string_view label, double min, double max) {
    auto value = vector_arg_value(args, keys);
    if (!value) return std::optional<double>();
    std::string text = trim(*value);
    if (!is_float_text(text)) return shell::fail(std::string(label) + " must be a number");
    // from_chars accepts a minus but no plus, so both signs are taken off and the minus is put
    // back at the end.
    std::string_view number_text = text;
    bool negative = !number_text.empty() && number_text.front() == '-';
    if (!number_text.empty() && (number_text.front() == '+' || number_text.front() == '-')) number_text.remove_prefix(1);
    double number = 0;
    auto parsed = std::from_chars(number_text.data(), number_text.data() + number_text.size(), number);
    // Too large reads as infinity and too small as zero; the range catches both.
    if (parsed.ec == std::errc::result_out_of_range) {
        // For an out-of-range result the exponent's sign tells the two cases apart: "1e-400"
        // becomes 0 and "1e400" becomes infinity.
        size_t e = number_text.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < number_text.size() && number_text[e + 1] == '-';
        number = tiny ? 0.0 : HUGE_VAL;
    } else if (parsed.ec != std::errc()) {
        return shell::fail(std::string(label) + " must be a number");
    }
    if (negative) number = -number;
    // NaN compares false with both bounds and would slip through without its own test.
    if (std::isnan(number) || number < min || number > max)
        return shell::fail(range_sentence(label, shortest(min), shortest(max)));
    return std::optional<double>(number);
}

shell::Result<TracingConfig> read_tracing_config(const Args& args) {
    TracingConfig config;
    if (auto value = vector_arg_value(args, {"tracekit_preset"})) {
        // Spaces and hyphens both become underscores, so "Clean Logo" and "clean-logo" find
        // clean_logo.
        std::string name = lower(trim(*value));
        for (char& c : name)
            if (c == ' ' || c == '-') c = '_';
        struct Preset {
            uint64_t speckle;
            int32_t precision, difference, corner;
            ColorMode mode;
        };
        std::optional<Preset> preset;
        // An empty value, as in "tracekit_preset=", means the default preset.
        if (name.empty() || name == "default" || name == "balanced" || name == "standard")
            preset = Preset{4, 6, 16, 60, ColorMode::Color};
        else if (name == "bw" || name == "binary" || name == "black_white" || name == "black_and_white")
            preset = Preset{4, 6, 16, 60, ColorMode::Binary};
        else if (name == "poster")
            preset = Preset{4, 8, 16, 60, ColorMode::Color};
        else if (name == "logo" || name == "clean" || name == "clean_logo")
            preset = Preset{8, 8, 16, 75, ColorMode::Color};
        else if (name == "photo" || name == "smooth_photo")
            preset = Preset{10, 8, 48, 180, ColorMode::Color};
        if (!preset) return shell::fail("Unknown Tracekit preset: " + *value);
        // A preset sets these five fields and no others. With photo and a corner threshold option
        // of 90, the speckle filter stays 10 and the corner changes from 180 to 90 further down.
        config.filter_speckle = preset->speckle;
        config.color_precision = preset->precision;
        config.layer_difference = preset->difference;
        config.corner_threshold = preset->corner;
        config.color_mode = preset->mode;
    }
    if (auto value = vector_arg_value(args, {"tracekit_color_mode"})) {
        std::string mode = lower(trim(*value));
        // Hyphens are not folded here as they are for presets, so the hyphenated spelling is
        // listed by itself.
        if (mode == "color")
            config.color_mode = ColorMode::Color;
        else if (mode == "bw" || mode == "binary" || mode == "black_white" || mode == "black-and-white")
            config.color_mode = ColorMode::Binary;
        else
            return shell::fail("Unknown Tracekit color mode: " + mode);
    }
    if (auto value = vector_arg_value(args, {"tracekit_hierarchical"})) {
        std::string mode = lower(trim(*value));
        if (mode == "stacked")
            config.hierarchy = Hierarchy::Stacked;
        else if (mode == "cutout")
            config.hierarchy = Hierarchy::Cutout;
        else
            return shell::fail("Unknown Tracekit hierarchy mode: " + mode);
    }
    if (auto value = vector_arg_value(args, {"tracekit_mode"})) {
        std::string mode = lower(trim(*value));
        if (mode == "none" || mode == "pixel")
            config.curve_mode = CurveMode::None;
        else if (mode == "polygon")
            config.curve_mode = CurveMode::Polygon;
        else if (mode == "spline")
            config.curve_mode = CurveMode::Spline;
        else
            return shell::fail("Unknown Tracekit curve mode: " + mode);
    }
    auto speckle = parse_usize_vector_arg(args, {"tracekit_filter_speckle"}, "Tracekit speckle filter", 0, 16);
    if (!speckle) return speckle.take_error();
    // Tests whether the option was given, not its number, so an explicit 0 is applied; an absent
    // option keeps the value from the preset or the struct.
    if (speckle.value()) config.filter_speckle = *speckle.value();
    auto precision = parse_i32_vector_arg(args, {"tracekit_color_precision"}, "Tracekit color precision", 1, 8);
    if (!precision) return precision.take_error();
    if (precision.value()) config.color_precision = *precision.value();
    auto difference = parse_i32_vector_arg(args, {"tracekit_layer_difference", "tracekit_gradient_step"},
                                           "Tracekit layer difference", 1, 255);
    if (!difference) return difference.take_error();
    if (difference.value()) config.layer_difference = *difference.value();
    auto corner = parse_i32_vector_arg(args, {"tracekit_corner_threshold"}, "Tracekit corner threshold", 0, 180);
    if (!corner) return corner.take_error();
    if (corner.value()) config.corner_threshold = *corner.value();
    auto length = parse_f64_vector_arg(args, {"tracekit_length_threshold", "tracekit_segment_length"},
                                       "Tracekit segment length", 3.5, 10);
    if (!length) return length.take_error();
    // No preset touches this field, so an absent option sets the default here, whatever the struct
    // held.
    config.length_threshold = length.value().value_or(4.0);
    auto iterations = parse_usize_vector_arg(args, {"tracekit_max_iterations"}, "Tracekit max iterations", 1, 20);
    if (!iterations) return iterations.take_error();
    config.max_iterations = iterations.value().value_or(10);
    auto splice = parse_i32_vector_arg(args, {"tracekit_splice_threshold"}, "Tracekit splice threshold", 0, 180);
    if (!splice) return splice.take_error();
    config.splice_threshold = splice.value().value_or(45);
    auto precision_text = vector_arg_value(args, {"tracekit_path_precision"});
    // "none" in any letter case stores nullopt, which is not the same as 0; an absent option gives
    // 2.
    if (precision_text && g_ascii_strcasecmp(trim(*precision_text).c_str(), "none") == 0) {
        config.path_precision = std::nullopt;
    } else {
        auto path = parse_u32_vector_arg(args, {"tracekit_path_precision"}, "Tracekit path precision", 0, 6);
        if (!path) return path.take_error();
        config.path_precision = path.value().value_or(2);
    }
    return config;
}

}  // namespace vector
