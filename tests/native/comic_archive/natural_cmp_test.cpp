#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comic_archive/comic_archive.h"

using comic_archive::natural_cmp;

namespace {
int sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

TEST(NaturalCmp, PairTable) {
    struct Row {
        const char* a;
        const char* b;
        int expected;
    } rows[] = {
        {"page2", "page10", -1},
        {"Page10", "page2", 1},
        {"page1", "Page1", 0},          // case folded
        {"img007", "img7", 0},          // leading zeros dropped
        {"img000", "img0", 0},
        {"img0", "img", 1},             // the longer text is greater
        {"img08", "img7", 1},           // value, not text
        {"page.jpg", "page1.jpg", -1},  // "." sorts before digits
        {"page-1", "page1", -1},        // so does "-"
        {"pagea", "page1", 1},          // letters after digits
        {"a/b.png", "a1/b.png", -1},    // "/" before digits
        {"99999999999999999999", "100000000000000000000", -1},  // longer than 64 bits
        {"12a", "12b", -1},
        {"", "", 0},
        {"", "a", -1},
        {"ÉCRAN2", "écran10", -1},       // full Unicode lower case
        {"Ω1", "ω1", 0},
        {"z", "é", -1},                   // code point, not bytes of a locale
    };
    for (const auto& row : rows) {
        EXPECT_EQ(sign(natural_cmp(row.a, row.b)), row.expected) << row.a << " vs " << row.b;
        EXPECT_EQ(sign(natural_cmp(row.b, row.a)), -row.expected) << row.b << " vs " << row.a;
    }
}

TEST(NaturalCmp, SortsAComicIntoReadingOrder) {
    std::vector<std::string> names = {"page2.jpg", "Page10.jpg", "page1.jpg", "page.jpg", "cover.jpg"};
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& x, const std::string& y) { return natural_cmp(x, y) < 0; });
    EXPECT_EQ(names, (std::vector<std::string>{"cover.jpg", "page.jpg", "page1.jpg", "page2.jpg", "Page10.jpg"}));
}
