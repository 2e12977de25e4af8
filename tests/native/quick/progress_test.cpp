/*
 * Checks how ffmpeg's text output becomes a position in the job. A tracker starts only for a
 * worker whose first input was reserved beforehand with reserve_output. It is then fed one line at
 * a time and must see a duration before it accepts time readings. Reservations are process-wide,
 * so the tracker tests reset them at both ends.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "quick/progress.h"
#include "quick/reservations.h"

using namespace quick;

// Exactly three fields are needed: 00:01:23.45 is 60 + 23.45 = 83.45, and 1:02:03 is 3600 + 120 +
// 3 = 3723. Outer spaces and an exponent are accepted, while inner spaces, hex, inf and nan are
// not. A minus sign before zero hours changes nothing.
TEST(FfmpegTimestamp, Parse) {
    struct Row {
        const char* text;
        std::optional<double> seconds;
    } rows[] = {
        {"00:01:23.45", 83.45}, {"1:02:03", 3723.0},     {"  00:00:01.5 ", 1.5},  {"01:23", std::nullopt},
        {"1:2:3:4", std::nullopt}, {"N/A", std::nullopt}, {"00: 00:01", std::nullopt}, {"00:00:inf", std::nullopt},
        {"00:00:nan", std::nullopt}, {"::", std::nullopt}, {"00:00:1e1", 10.0},   {"-00:00:01", 1.0},
        {"00:00:0x10", std::nullopt},
    };
    for (const auto& row : rows) {
        auto got = parse_timestamp(row.text);
        // Must stop the test on a mismatch, because the values are dereferenced next.
        ASSERT_EQ(got.has_value(), row.seconds.has_value()) << row.text;
        if (got) {
            EXPECT_NEAR(*got, *row.seconds, 1e-9) << row.text;
        }
    }
}

TEST(FfmpegProgressTracker, OnlyForReservedSourcesOfWorkers) {
    reset_reservations_for_tests();
    quick_test::Scratch s;
    const std::string clip = s.file("clip.mov");
    // Without this reservation the first start below would give no tracker, since the source is
    // looked up under the worker's label.
    ASSERT_TRUE(reserve_output("quick", clip, "mp4", Naming::Converted, OutputKind::File).ok());
    EXPECT_TRUE(FfmpegProgress::start("quick", {"-y", "-i", clip, "out.mp4"}).has_value());
    EXPECT_FALSE(FfmpegProgress::start("main", {"-i", clip, "out.mp4"}).has_value()) << "not a worker";
    EXPECT_FALSE(FfmpegProgress::start("quick", {"-y", "-i"}).has_value()) << "-i last";
    EXPECT_FALSE(FfmpegProgress::start("quick", {"-i", "/tmp/vessa-temp-copy.mov", "-i", clip}).has_value())
        << "only the first input is looked up";
    reset_reservations_for_tests();
}

TEST(FfmpegProgressTracker, DurationOnceThenTimeReadings) {
    reset_reservations_for_tests();
    quick_test::Scratch s;
    const std::string clip = s.file("clip.mov");
    ASSERT_TRUE(reserve_output("quick", clip, "mp4", Naming::Converted, OutputKind::File).ok());
    auto tracker = FfmpegProgress::start("quick", {"-i", clip, "out.mp4"});
    ASSERT_TRUE(tracker);
    tracker->line("frame=1 time=00:00:01.00 bitrate=N/A");
    EXPECT_FALSE(tracker->position()) << "no reading before a duration is known";
    tracker->line("  Duration: N/A, start: 0");
    tracker->line("Duration: 00:00:00.00, start: 0");
    EXPECT_FALSE(tracker->duration()) << "N/A and 0 are not durations";
    tracker->line("  Duration: 00:00:10.00, start: 0.000000, bitrate: 1 kb/s");
    // Comparing an optional with a number also fails when it is empty, so this checks both
    // presence and value.
    EXPECT_EQ(tracker->duration(), 10.0);
    tracker->line("Duration: 00:01:00.00, start: 0");
    EXPECT_EQ(tracker->duration(), 10.0) << "a second input's duration does not replace it";
    // The line carries two readings, 2.5 and 9 seconds, to show which one is taken.
    tracker->line("frame=  50 fps=25 time=00:00:02.50 bitrate=1kbits/s time=00:00:09.00");
    EXPECT_EQ(tracker->position(), 2.5) << "the first time= token counts";
    tracker->line("frame=  60 time=N/A");
    EXPECT_EQ(tracker->position(), 2.5) << "an unreadable token is ignored";
    reset_reservations_for_tests();
}
