/*
 * Checks how a Range header and a file size turn into one of three answers: the whole file, one
 * span of bytes, or unsatisfiable. Each table row goes through resolve, and the answer then goes
 * with the same size into content_range, so one row pins down both functions. No file or server is
 * involved.
 */
#include <gtest/gtest.h>

#include "shell/http_range.h"

using shell::http_range::RangeKind;

namespace {

struct Row {
    const char* name;
    const char* header;
    uint64_t size;
    RangeKind kind;
    // Both offsets are inclusive; the other kinds put zeros here, which the test does not compare.
    uint64_t first, last;     // for Partial
    const char* content_range;  // "" for Whole
};

// A header that is malformed, in another unit or lists several ranges falls back to Whole, while a
// well-formed one that selects no byte is Unsatisfiable. Ends past the file are cut: for size 100,
// 90-500 becomes 90-99 and the suffix -500 becomes 0-99.
const Row kRows[] = {
    {"no_header_serves_whole", "", 100, RangeKind::Whole, 0, 0, ""},
    {"open_end_from_resume_point", "bytes=40-", 100, RangeKind::Partial, 40, 99, "bytes 40-99/100"},
    {"closed_range", "bytes=0-9", 100, RangeKind::Partial, 0, 9, "bytes 0-9/100"},
    {"single_last_byte", "bytes=99-99", 100, RangeKind::Partial, 99, 99, "bytes 99-99/100"},
    {"last_past_end_is_cut", "bytes=90-500", 100, RangeKind::Partial, 90, 99, "bytes 90-99/100"},
    {"suffix_of_last_bytes", "bytes=-10", 100, RangeKind::Partial, 90, 99, "bytes 90-99/100"},
    {"suffix_longer_than_file", "bytes=-500", 100, RangeKind::Partial, 0, 99, "bytes 0-99/100"},
    {"unit_in_any_case_and_spaces", " Bytes = 5 - 6 ", 100, RangeKind::Partial, 5, 6, "bytes 5-6/100"},
    {"first_at_end_unsatisfiable", "bytes=100-", 100, RangeKind::Unsatisfiable, 0, 0, "bytes */100"},
    {"first_past_end_unsatisfiable", "bytes=150-200", 100, RangeKind::Unsatisfiable, 0, 0, "bytes */100"},
    {"empty_file_unsatisfiable", "bytes=0-", 0, RangeKind::Unsatisfiable, 0, 0, "bytes */0"},
    {"zero_suffix_unsatisfiable", "bytes=-0", 100, RangeKind::Unsatisfiable, 0, 0, "bytes */100"},
    {"last_before_first_ignored", "bytes=9-3", 100, RangeKind::Whole, 0, 0, ""},
    {"several_ranges_ignored", "bytes=0-1,5-6", 100, RangeKind::Whole, 0, 0, ""},
    {"other_unit_ignored", "items=0-1", 100, RangeKind::Whole, 0, 0, ""},
    {"no_dash_ignored", "bytes=5", 100, RangeKind::Whole, 0, 0, ""},
    {"bare_dash_ignored", "bytes=-", 100, RangeKind::Whole, 0, 0, ""},
    {"signs_ignored", "bytes=+5-", 100, RangeKind::Whole, 0, 0, ""},
    {"overflowing_number_ignored", "bytes=99999999999999999999-", 100, RangeKind::Whole, 0, 0, ""},
    {"letters_ignored", "bytes=a-1", 100, RangeKind::Whole, 0, 0, ""},
    {"deep_inside_two_gigabytes", "bytes=2000000000-2000000015", 2ull << 30, RangeKind::Partial, 2000000000, 2000000015,
     "bytes 2000000000-2000000015/2147483648"},
};

}  // namespace

TEST(HttpRange, HeaderTable) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const auto answer = shell::http_range::resolve(row.header, row.size);
        EXPECT_EQ(answer.kind, row.kind);
        if (row.kind == RangeKind::Partial) {
            EXPECT_EQ(answer.first, row.first);
            EXPECT_EQ(answer.last, row.last);
            // Inclusive ends need the extra one: 90-99 is 10 bytes.
            EXPECT_EQ(answer.length(), row.last - row.first + 1);
        }
        EXPECT_EQ(shell::http_range::content_range(answer, row.size), row.content_range);
    }
}
