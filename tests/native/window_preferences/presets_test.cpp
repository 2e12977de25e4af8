/*
 * Checks how a window size is matched to a preset, how a stored preset is turned into a size that
 * fits a screen, and how presets are read from JSON. The sizing tests walk tables of rows and
 * compare presets by their JSON names, so a failure prints readable text. The area that the last
 * test derives from a 1366 x 768 screen, 1334 x 704, is also fed to the restore table, so a change
 * of margins affects both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "window_preferences/presets.h"
#include "window_preferences/window_preferences.h"

using namespace window_preferences;

namespace {

const char* name(Preset p) { return info(p).json_name; }
// Maps an empty optional to "none", so rows that expect no match can go through the same string
// comparison.
const char* name(std::optional<Preset> p) { return p ? info(*p).json_name : "none"; }

}  // namespace

// Sizes are compared by ratio, not by difference: 601² is 361201, nearer to 500² by subtraction,
// yet 720² is only 1.435 times larger while 500² is 1.445 times smaller. The tipping point is 600,
// the geometric mean of 500 and 720.
TEST(Presets, NearestToAUserResize) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double width, height;
        const char* expected;
    } rows[] = {
        {1000, 700, "compact-landscape"},  // the aspect decides before the area
        {860, 305, "original"},
        {500, 500, "small-square"},        // same aspect as square: the area decides
        {700, 700, "square"},
        {601, 601, "square"},              // area closer to 720² than to 500²
        {400, 500, "small-square-tall"},   // before square-tall on the tie of aspects
        {2000, 300, "original"},
        {360, 540, "compact-portrait"},
        {0, 500, "none"},
        {-1, 500, "none"},
        {inf, 500, "none"},
        {std::nan(""), 500, "none"},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(name(nearest(row.width, row.height)), row.expected) << row.width << " x " << row.height;
}

// A preset that doesn't fit may give way to a smaller one of the same shape. If none fits, the
// stored one is scaled by the tighter side: 768 / 860 is about 0.893, and 305 times that gives
// 272.
TEST(Presets, RestoredSizeOnAScreen) {
    struct Row {
        Preset stored;
        std::optional<Area> area;
        const char* preset;
        int width, height;
    } rows[] = {
        {Preset::SmallSquare, Area{1920 - 32, 1040 - 64}, "small-square", 500, 500},  // first start
        {Preset::Square, Area{1334, 704}, "small-square", 500, 500},                  // 1366 x 768: square is too tall
        {Preset::Original, Area{1334, 704}, "original", 860, 305},
        {Preset::Original, Area{768, 336}, "original", 768, 272},  // nothing fits: scaled down
        {Preset::Square, Area{300, 1000}, "square", 300, 300},
        {Preset::Square, std::nullopt, "square", 720, 720},
        {Preset::Square, Area{0, 700}, "square", 720, 720},  // an unusable area counts as unknown
        {Preset::SquareTall, Area{std::nan(""), 700}, "square-tall", 640, 800},
    };
    for (const Row& row : rows) {
        Sized sized = restored_size(row.stored, row.area);
        EXPECT_STREQ(name(sized.preset), row.preset) << name(row.stored);
        EXPECT_EQ(sized.width, row.width) << name(row.stored);
        EXPECT_EQ(sized.height, row.height) << name(row.stored);
    }
}

// A preset is accepted as a plain string or as an object with exactly one key whose value is null.
TEST(Presets, StoredValues) {
    EXPECT_STREQ(name(preset_from_json("square-wide").value()), "square-wide");
    EXPECT_STREQ(name(preset_from_json(shell::Json{{"compact-portrait", nullptr}}).value()), "compact-portrait");
    for (const shell::Json& bad : {shell::Json("huge"), shell::Json(3), shell::Json(nullptr), shell::Json::object(),
                                   shell::Json{{"square", 1}}, shell::Json{{"square", nullptr}, {"original", nullptr}}}) {
        auto preset = preset_from_json(bad);
        // Must be an ASSERT, because the next line reads the error, which exists only on failure.
        ASSERT_FALSE(preset.ok()) << bad.dump();
        EXPECT_NE(preset.error().find("`small-square-tall`"), std::string::npos) << preset.error();
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(preset_from_json("huge").error().rfind("unknown variant `huge`", 0), 0u);
}

// The margins are 32 across and 64 down: 1366 - 32 = 1334 and 768 - 64 = 704. An unknown screen
// gives no area.
TEST(Presets, AvailableAreaLeavesRoomForDecorations) {
    EXPECT_FALSE(available_area(std::nullopt).has_value());
    auto area = available_area(shell::monitors::Screen{0, 0, 1366, 768, 1});
    ASSERT_TRUE(area.has_value());
    EXPECT_EQ(area->width, 1334);
    EXPECT_EQ(area->height, 704);
}
