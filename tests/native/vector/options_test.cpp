// Reading the tracing settings from a step's arguments.
#include "vector/options.h"

#include <gtest/gtest.h>

#include "vector/convert.h"

using vector::Args;
using vector::ColorMode;
using vector::CurveMode;
using vector::Hierarchy;
using vector::TracingConfig;

namespace {

// Checks how tracing settings are read from a step's argument list: which spellings count as a
// key, how presets and single settings combine, and which sentence a bad value gives. Expected
// configs start from the defaults and this helper changes the named fields, so a row states only
// its difference from the defaults. Two tables drive the same reader, one for accepted lists and
// one for refused lists, and a third covers file extensions.
TracingConfig with(std::function<void(TracingConfig&)> change) {
    TracingConfig config;
    change(config);
    return config;
}

}  // namespace

// A key may carry any of the shown dash prefixes or none, and its value sits after "=" or in the
// next element. A space inside the key's element stops it from matching, and then the setting is
// ignored without an error. A preset with a missing or empty value is ignored too. Where a key and
// its alias both appear, the earlier one counts: gradient_step 40 ahead of layer_difference 20
// gives 40.
TEST(TracingOptions, ReadIntoTheConfig) {
    struct Row {
        const char* name;
        // Preset names are trimmed, lowered and accepted with spaces or hyphens, as " Clean Logo "
        // and "smooth-photo" show.
        Args args;
        // A setting given beside a preset replaces the preset's value and leaves the rest: photo
        // sets the speckle filter to 10, an explicit 2 wins, and precision 8, difference 48 and
        // corner 180 stay. Path precision has two distinct low cases: "None" clears the optional,
        // "0" stores zero.
        TracingConfig expected;
    } rows[] = {
        {"none_is_balanced", {}, TracingConfig{}},
        {"preset_last_without_value", {"-tracekit_preset"}, TracingConfig{}},
        {"preset_empty_value", {"-tracekit_preset="}, TracingConfig{}},
        {"dashes_stripped_value_lowered", {"--tracekit_color_mode=BW"}, with([](auto& c) { c.color_mode = ColorMode::Binary; })},
        {"no_dash_pair", {"tracekit_mode", "polygon"}, with([](auto& c) { c.curve_mode = CurveMode::Polygon; })},
        {"space_inside_one_element_is_no_key", {"-tracekit_preset poster"}, TracingConfig{}},
        {"space_before_equals_is_no_key", {"tracekit_preset =poster"}, TracingConfig{}},
        {"first_of_key_and_alias_wins",
         {"-tracekit_gradient_step", "40", "-tracekit_layer_difference", "20"},
         with([](auto& c) { c.layer_difference = 40; })},
        {"alias_of_segment_length", {"-tracekit_segment_length", "5.5"}, with([](auto& c) { c.length_threshold = 5.5; })},
        {"preset_black_and_white_normalised", {"-tracekit_preset", "Black-And-White"},
         with([](auto& c) { c.color_mode = ColorMode::Binary; })},
        {"colour_mode_black_and_white_hyphens", {"-tracekit_color_mode", "Black-And-White"},
         with([](auto& c) { c.color_mode = ColorMode::Binary; })},
        {"bw_preset_then_colour", {"-tracekit_preset", "bw", "-tracekit_color_mode", "color"}, TracingConfig{}},
        {"poster_then_binary",
         {"-tracekit_preset", "poster", "-tracekit_color_mode", "binary"},
         with([](auto& c) { c.color_precision = 8, c.color_mode = ColorMode::Binary; })},
        {"logo_preset", {"-tracekit_preset", " Clean Logo "},
         with([](auto& c) { c.filter_speckle = 8, c.color_precision = 8, c.corner_threshold = 75; })},
        {"photo_preset_keeps_other_defaults", {"-tracekit_preset", "smooth-photo"},
         with([](auto& c) { c.filter_speckle = 10, c.color_precision = 8, c.layer_difference = 48, c.corner_threshold = 180; })},
        {"preset_then_own_number", {"-tracekit_preset", "photo", "-tracekit_filter_speckle", "2"},
         with([](auto& c) { c.filter_speckle = 2, c.color_precision = 8, c.layer_difference = 48, c.corner_threshold = 180; })},
        {"cutout_and_pixel", {"-tracekit_hierarchical", " CUTOUT", "-tracekit_mode", "Pixel"},
         with([](auto& c) { c.hierarchy = Hierarchy::Cutout, c.curve_mode = CurveMode::None; })},
        {"speckle_plus", {"-tracekit_filter_speckle", "+5"}, with([](auto& c) { c.filter_speckle = 5; })},
        {"speckle_bounds", {"-tracekit_filter_speckle", "16"}, with([](auto& c) { c.filter_speckle = 16; })},
        {"speckle_zero", {"-tracekit_filter_speckle", " 0 "}, with([](auto& c) { c.filter_speckle = 0; })},
        {"length_exponent", {"-tracekit_length_threshold", "1e1"}, with([](auto& c) { c.length_threshold = 10; })},
        {"length_lower_bound", {"-tracekit_length_threshold", "3.5"}, with([](auto& c) { c.length_threshold = 3.5; })},
        {"signed_plus_and_bounds", {"-tracekit_corner_threshold", "+0", "-tracekit_splice_threshold", "180"},
         with([](auto& c) { c.corner_threshold = 0, c.splice_threshold = 180; })},
        {"iterations", {"-tracekit_max_iterations", "20"}, with([](auto& c) { c.max_iterations = 20; })},
        {"path_precision_none", {"-tracekit_path_precision", "  None "}, with([](auto& c) { c.path_precision.reset(); })},
        {"path_precision_zero", {"-tracekit_path_precision", "0"}, with([](auto& c) { c.path_precision = 0u; })},
    };
    for (const auto& row : rows) {
        auto config = vector::read_tracing_config(row.args);
        ASSERT_TRUE(config) << row.name << ": " << config.error();
        // Compares whole configs, so a setting that changes a field it should leave alone also
        // fails the row.
        EXPECT_EQ(config.value(), row.expected) << row.name;
    }
}

// A value can fail at two stages, parsing and range, each with its own sentence. The speckle
// filter takes no minus sign, so "-0" is not a whole number, while colour precision parses "-0" as
// 0 and then fails its range of 1 to 8. For the layer difference, 2147483648 is one past the
// 32-bit signed maximum and does not parse; -2147483648 just fits and fails the range. NaN and
// infinity parse as numbers and are refused by the range check.
TEST(TracingOptions, RefuseWithTheSentence) {
    struct Row {
        const char* name;
        // The last row puts the bad iterations first, yet the curve mode is reported: settings are
        // checked in the reader's own order, not in the order of the arguments.
        Args args;
        // An unknown preset is quoted as passed, with its case and trailing space. The mode
        // settings are quoted after trimming and lowering, so " Bezier" appears as "bezier".
        const char* sentence;
    } rows[] = {
        {"unknown_preset_shown_as_passed", {"-tracekit_preset", "Fancy "}, "Unknown Tracekit preset: Fancy "},
        {"colour_mode_without_underscore_normalising", {"-tracekit_color_mode", "Black_And_White"},
         "Unknown Tracekit color mode: black_and_white"},
        {"empty_colour_mode", {"-tracekit_color_mode="}, "Unknown Tracekit color mode: "},
        {"colour_with_u", {"-tracekit_color_mode", "colour"}, "Unknown Tracekit color mode: colour"},
        {"empty_hierarchy", {"-tracekit_hierarchical", ""}, "Unknown Tracekit hierarchy mode: "},
        {"unknown_curve", {"-tracekit_mode", " Bezier"}, "Unknown Tracekit curve mode: bezier"},
        {"speckle_minus_zero", {"-tracekit_filter_speckle", "-0"}, "Tracekit speckle filter must be a whole number"},
        {"speckle_lone_plus", {"-tracekit_filter_speckle", "+"}, "Tracekit speckle filter must be a whole number"},
        {"speckle_empty", {"-tracekit_filter_speckle", " "}, "Tracekit speckle filter must be a whole number"},
        {"speckle_too_large_for_64_bits", {"-tracekit_filter_speckle", "18446744073709551616"},
         "Tracekit speckle filter must be a whole number"},
        {"speckle_above", {"-tracekit_filter_speckle", "17"}, "Tracekit speckle filter must be between 0 and 16"},
        {"precision_minus_zero_is_in_range_check", {"-tracekit_color_precision", "-0"},
         "Tracekit color precision must be between 1 and 8"},
        {"precision_fraction", {"-tracekit_color_precision", "6.0"}, "Tracekit color precision must be a number"},
        {"precision_lone_minus", {"-tracekit_color_precision", "-"}, "Tracekit color precision must be a number"},
        {"difference_out_of_i32", {"-tracekit_layer_difference", "2147483648"}, "Tracekit layer difference must be a number"},
        {"difference_negative_in_i32", {"-tracekit_layer_difference", "-2147483648"},
         "Tracekit layer difference must be between 1 and 255"},
        {"difference_above", {"-tracekit_gradient_step", "256"}, "Tracekit layer difference must be between 1 and 255"},
        {"corner_above", {"-tracekit_corner_threshold", "181"}, "Tracekit corner threshold must be between 0 and 180"},
        {"length_just_above", {"-tracekit_length_threshold", "10.0001"}, "Tracekit segment length must be between 3.5 and 10"},
        {"length_nan", {"-tracekit_length_threshold", "NaN"}, "Tracekit segment length must be between 3.5 and 10"},
        {"length_infinity", {"-tracekit_segment_length", "-inf"}, "Tracekit segment length must be between 3.5 and 10"},
        {"length_hex_is_no_number", {"-tracekit_length_threshold", "0x5"}, "Tracekit segment length must be a number"},
        {"length_word", {"-tracekit_length_threshold", "five"}, "Tracekit segment length must be a number"},
        {"length_bare_exponent", {"-tracekit_length_threshold", "5e"}, "Tracekit segment length must be a number"},
        {"iterations_zero", {"-tracekit_max_iterations", "0"}, "Tracekit max iterations must be between 1 and 20"},
        {"splice_negative", {"-tracekit_splice_threshold", "-1"}, "Tracekit splice threshold must be between 0 and 180"},
        {"path_precision_seven", {"-tracekit_path_precision", "7"}, "Tracekit path precision must be between 0 and 6"},
        {"path_precision_negative", {"-tracekit_path_precision", "-1"}, "Tracekit path precision must be a whole number"},
        {"value_may_start_with_dashes", {"-tracekit_preset", "--tracekit_mode"}, "Unknown Tracekit preset: --tracekit_mode"},
        {"first_failure_in_order", {"-tracekit_max_iterations", "0", "-tracekit_mode", "x"}, "Unknown Tracekit curve mode: x"},
    };
    for (const auto& row : rows) {
        auto config = vector::read_tracing_config(row.args);
        // Stops the test at the first list wrongly accepted, because a success has no error to
        // compare.
        ASSERT_FALSE(config) << row.name;
        EXPECT_EQ(config.error(), row.sentence) << row.name;
    }
}

// Only the last dot of the last path component counts, and the case is kept.
TEST(TracingOptions, FileExtension) {
    struct Row {
        const char* path;
        // No extension and an empty one differ: "/a/b/end." gives an empty string, while "noext"
        // and a name that only starts with a dot give no value.
        std::optional<std::string> extension;
    } rows[] = {
        {"/a/b/logo.PNG", "PNG"}, {"logo.tar.svgz", "svgz"}, {"/a/b/noext", std::nullopt},
        {"/a/.svg", std::nullopt}, {"/a.b/c", std::nullopt},   {"/a/b/end.", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(vector::file_extension(row.path), row.extension) << row.path;
}
