// The search for a free name beside a quick job's source stops after a fixed
// number of candidates: the last one is still taken, and only when it too
// exists does the search give up with its sentence.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"
#include "quick/reservations.h"

namespace fs = std::filesystem;

// Beside a quick job's source: "clip.mp4", then "clip 2.mp4" … "clip 9999.mp4".
TEST(ReservationLimit, QuickReservationTakesItsLastCandidateAndNoFurther) {
    for (bool last_taken : {false, true}) {
        SCOPED_TRACE(last_taken ? "every candidate taken" : "only the last candidate free");
        quick::reset_reservations_for_tests();
        quick_test::Scratch s;
        const std::string clip = s.file("clip.mov");
        s.file("clip.mp4");
        for (int n = 2; n <= 9998; ++n) s.file("clip " + std::to_string(n) + ".mp4");
        if (last_taken) s.file("clip 9999.mp4");
        s.file("clip 10000.mp4.keep");  // a neighbour that is no candidate
        auto got = quick::reserve_output("quick", clip, "mp4", quick::Naming::Converted, quick::OutputKind::File);
        if (last_taken) {
            ASSERT_FALSE(got.ok()) << got.value().path;
            EXPECT_EQ(got.error(), "Couldn't find a free name for the converted file");
            EXPECT_FALSE(fs::exists(s.path("clip 10000.mp4"))) << "nothing past the limit is tried";
        } else {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got.value().path, s.path("clip 9999.mp4"));
        }
        quick::reset_reservations_for_tests();
    }
}

