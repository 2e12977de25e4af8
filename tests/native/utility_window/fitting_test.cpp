/*
 * Checks how a utility window's height is chosen: the calculation from content height and limits,
 * the minimum looked up by window name, and the refusal of a window that has no minimum. Results
 * carry either a value or an error text, and both are compared exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utility_window/utility_window.h"

using utility_window::fitting_height;

// The screen rows have a maximum of 1040 - 37 - 32 = 971, so content of 2000 is cut to 971, while
// 300.2 is raised to 460.
TEST(UtilityWindow, FittingHeight) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double content, minimum, maximum, expected;
    } rows[] = {
        {300.2, 460, 1040 - 37 - 32, 460},    // below the minimum
        {2000, 460, 1040 - 37 - 32, 971},     // capped by the screen
        {900, 460, 800, 800},                 // no monitor
        {500, 460, 100, 100},                 // the maximum wins over the minimum
        {0, 390, 800, 390},
        {-0.0, 390, 800, 390},
        {600.01, 390, 800, 601},              // rounded up
        {500, nan, 800, 800},                 // a NaN minimum gives way to the maximum
        {500, 460, nan, 500},
    };
    for (const Row& row : rows) {
        auto height = fitting_height(row.content, row.minimum, row.maximum);
        ASSERT_TRUE(height.ok()) << row.content;
        EXPECT_EQ(height.value(), row.expected) << row.content << " in [" << row.minimum << ", " << row.maximum << "]";
    }
    // A content height must be finite and not negative, unlike the limits, where the rows above
    // accept a NaN.
    for (double bad : {-5.0, nan, std::numeric_limits<double>::infinity()}) {
        auto height = fitting_height(bad, 460, 800);
        ASSERT_FALSE(height.ok()) << bad;
        EXPECT_EQ(height.error(), "Invalid window height");
    }
}

TEST(UtilityWindow, OnlyUtilityWindowsFit) {
    EXPECT_EQ(utility_window::minimum_height("update"), 460);
    EXPECT_EQ(utility_window::minimum_height("right-click-setup"), 390);
    EXPECT_FALSE(utility_window::minimum_height("main").has_value());
    // Refused before any window is looked at.
    auto fitted = utility_window::fit("main", 300);
    ASSERT_FALSE(fitted.ok());
    EXPECT_EQ(fitted.error(), "Only utility windows can fit their content");
}
