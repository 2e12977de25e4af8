// The WebP container walk over files built byte by byte, the concat list,
// the free-space estimate and ImageMagick's disk limit.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "../conversion_jobs/engine_support.h"
#include "animated_image/animated_image.h"

using namespace animated_image;

namespace {

// Least significant byte first, as WebP stores its numbers: 250 becomes FA 00 00.
void put24(std::string& out, uint32_t v) {
    for (int i = 0; i < 3; ++i) out += char((v >> (8 * i)) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// The size field holds the payload's length without the padding byte, so a walk has to add that
// byte itself for odd sizes.
std::string chunk(const std::string& tag, const std::string& payload, bool pad = true) {
    std::string out = tag;
    put32(out, static_cast<uint32_t>(payload.size()));
    out += payload;
    if (pad && payload.size() % 2) out += '\0';
    return out;
}

// Five 24-bit fields and a flag byte make 16 bytes, with the duration at bytes 12 to 14. A
// payload_size of 15 cuts off only the flag byte, and 17 adds a zero.
std::string anmf(uint32_t duration, size_t payload_size = 16) {
    std::string payload;
    put24(payload, 0), put24(payload, 0), put24(payload, 0), put24(payload, 0), put24(payload, duration);
    payload += '\0';
    payload.resize(payload_size, '\0');
    return chunk("ANMF", payload);
}

// RIFF header and a VP8X chunk; its size field is kept wrong on purpose:
// the walk must not consult it.
std::string header(uint32_t width, uint32_t height, unsigned char flags = 0x12, const char* first = "VP8X") {
    // The result is 30 bytes long: 12 of RIFF header, 8 of chunk header and 10 of payload. The
    // default flags 0x12 include the animation bit 0x02, which 0x10 lacks.
    std::string out = "RIFF";
    put32(out, 4);
    out += "WEBP";
    std::string vp8x(1, char(flags));
    vp8x += std::string(3, '\0');
    // The format stores each side less one, so a width of 7 is written as 6.
    put24(vp8x, width - 1), put24(vp8x, height - 1);
    out += chunk(first, vp8x);
    return out;
}

std::string frames(const std::vector<uint32_t>& durations) {
    std::string out;
    for (uint32_t d : durations) out += anmf(d);
    return out;
}

// An error, when set, decides the case alone and found is not looked at.
struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> error;            // the failure expected
    std::optional<std::vector<uint32_t>> found;  // nullopt with no error: not animated
};

}  // namespace

TEST(AnimationInfo, ReadsOrRefusesBuiltContainers) {
    engine_support::TempDir dir;
    const std::string animated = header(7, 5) + frames({100, 1, 250});
    // A walk that forgot the padding byte would look for the second frame's tag one byte early and
    // miss the 60.
    std::string padded_odd = header(7, 5) + anmf(40, 17) + anmf(60);  // 17 bytes, one padding byte
    std::string past_end = header(7, 5) + anmf(40);
    // The chunk still declares 16 bytes while only 15 are left.
    past_end.resize(past_end.size() - 1);
    std::string many(header(7, 5)), too_many(header(7, 5));
    // One file holds exactly the permitted number of frames and the other a single frame more, so
    // both sides of the limit are tested.
    for (size_t i = 0; i < kMaxFrames; ++i) many += anmf(33);
    too_many = many + anmf(33);

    // Several rows come in pairs around a boundary: 29 and 30 bytes of header, frame payloads of
    // 15 and 16 bytes, and 7 and 8 trailing bytes. Eight bytes are enough for a chunk header, and
    // that one declares a payload byte which is not there.
    const std::vector<Case> cases = {
        {"29_bytes_not_examined", header(7, 5).substr(0, 29), {}, {}},
        {"30_bytes_header_only_has_no_frames", header(7, 5), "The animation contains no frames", {}},
        {"lossy_first_chunk", header(7, 5, 0x12, "VP8 ") + frames({100}), {}, {}},
        {"lossless_first_chunk", header(7, 5, 0x12, "VP8L") + frames({100}), {}, {}},
        {"no_animation_flag", header(7, 5, 0x10) + frames({100}), {}, {}},
        {"not_riff", "RIFX" + animated.substr(4), {}, {}},
        {"not_webp", animated.substr(0, 8) + "WAVE" + animated.substr(12), {}, {}},
        {"three_frames", animated, {}, std::vector<uint32_t>{100, 1, 250}},
        {"zero_ms_counts_as_one", header(7, 5) + frames({0, 0}), {}, std::vector<uint32_t>{1, 1}},
        {"largest_duration", header(7, 5) + frames({0xFFFFFF}), {}, std::vector<uint32_t>{0xFFFFFF}},
        {"odd_payload_is_padded", padded_odd, {}, std::vector<uint32_t>{40, 60}},
        {"anmf_of_15_bytes", header(7, 5) + anmf(40, 15), "Invalid or excessively large animation", {}},
        {"anmf_of_16_bytes", header(7, 5) + anmf(40, 16), {}, std::vector<uint32_t>{40}},
        {"chunk_one_byte_past_the_end", past_end, "Incomplete animated WebP file", {}},
        {"seven_trailing_bytes_ignored", animated + "ABCDEFG", {}, std::vector<uint32_t>{100, 1, 250}},
        {"eight_trailing_bytes_are_a_chunk", animated + "JUNK" + std::string("\x01\0\0\0", 4),
         "Incomplete animated WebP file", {}},
        {"other_chunks_skipped", header(7, 5) + chunk("ANIM", "012345") + anmf(5) + chunk("EXIF", "abc") + anmf(6), {},
         std::vector<uint32_t>{5, 6}},
        {"10000_frames", many, {}, std::vector<uint32_t>(kMaxFrames, 33)},
        {"10001_frames", too_many, "Invalid or excessively large animation", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path / c.name).string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before animation_info opens it.
        std::ofstream(path, std::ios::binary) << c.bytes;
        auto info = animation_info(path);
        if (c.error) {
            ASSERT_FALSE(info);
            EXPECT_EQ(info.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(info) << info.error();
        // Not animated is a success without a value, distinct from the failures above.
        if (!c.found) {
            EXPECT_FALSE(info.value().has_value());
            continue;
        }
        ASSERT_TRUE(info.value().has_value());
        EXPECT_EQ(info.value()->width, 7u);
        EXPECT_EQ(info.value()->height, 5u);
        EXPECT_EQ(info.value()->durations_ms, *c.found);
    }
}

TEST(AnimationInfo, CanvasSidesUseAllTwentyFourBits) {
    engine_support::TempDir dir;
    const std::string path = (dir.path / "wide.webp").string();
    // The width is stored as 0xFFFFFF, the largest 24-bit value, and reading it back adds one,
    // which no longer fits in 24 bits.
    std::ofstream(path, std::ios::binary) << header(1u << 24, 1) + frames({10});
    auto info = animation_info(path);
    ASSERT_TRUE(info && info.value());
    EXPECT_EQ(info.value()->width, 16'777'216u);
    EXPECT_EQ(info.value()->height, 1u);
}

TEST(AnimationInfo, MissingFileGivesTheSystemText) {
    engine_support::TempDir dir;
    auto info = animation_info((dir.path / "gone.webp").string());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "No such file or directory");
}

// Milliseconds become seconds with three decimals, so 1 is 0.001 and 12345 is 12.345.
TEST(AnimationInfo, ConcatListGivesEachFrameItsDuration) {
    EXPECT_EQ(concat_list({100, 1, 12345}),
              "ffconcat version 1.0\n"
              "file frame-000000.png\noption framerate 1000\nduration 0.100\n"
              "file frame-000001.png\noption framerate 1000\nduration 0.001\n"
              "file frame-000002.png\noption framerate 1000\nduration 12.345\n");
    // Numbering starts at 0, so the last of 1001 frames is 001000, a number that needs more than
    // three digits.
    const std::string long_list = concat_list(std::vector<uint32_t>(1001, 7));
    EXPECT_NE(long_list.find("file frame-001000.png\n"), std::string::npos);
}

// Each pixel of each frame counts 4 bytes, and the reserve is added on top: 1000 × 1000 × 100 × 4
// is 400,000,000, and the reserve of 67,108,864 makes 467,108,864. In the last row the product is
// 2^64 - 4, which still fits until the reserve is added.
TEST(AnimationInfo, NeededBytesCountsEveryFullFrameAndSaturates) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    struct Row {
        uint64_t width, height;
        size_t frames;
        uint64_t needed;
    } rows[] = {
        {1000, 1000, 100, 467'108'864},
        {1, 1, 1, 4 + kReserveBytes},
        {1u << 24, 1u << 24, 16'384, max},  // the product is 2^64
        {1u << 24, 1u << 24, 16, (1ull << 54) + kReserveBytes},
        {max / 4, 1, 1, max},  // only the reserve overflows
    };
    for (const Row& row : rows) {
        // The estimate depends on the number of durations, not on their values.
        AnimationInfo info{row.width, row.height, std::vector<uint32_t>(row.frames, 1)};
        EXPECT_EQ(needed_bytes(info), row.needed) << row.width << "x" << row.height << "x" << row.frames;
    }
}

// The cache takes 16 bytes per pixel and the PNGs are counted at 4. For 300 frames at 640 × 360
// the cache comes to 1054.7 MiB, rounded up to 1055, and the floor is 512. Known free space, less
// the PNGs, caps the result and is rounded down: 100 MiB less 192 bytes gives 99.
TEST(AnimationInfo, DiskLimitHoldsEveryFrameTwiceWithinTheFreeSpace) {
    constexpr uint64_t mib = 1024 * 1024;
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // 300 frames at 640×360: 1,105,920,000 bytes of cache, 276,480,000 of PNGs.
    const uint64_t pngs = 640ull * 360 * 4 * 300;
    // An empty free means the free space is unknown, and then only the cache size and the floor
    // decide. In the last two rows the cache size exceeds 64 bits: it saturates to 2^44 MiB when
    // free space is unknown, and gives 0 when the PNGs alone exceed the free space.
    struct Row {
        const char* name;
        uint64_t width, height;
        size_t frames;
        std::optional<uint64_t> free;
        uint64_t limit_mib;
    } rows[] = {
        {"short_animation_keeps_the_floor", 6, 4, 2, 1ull << 40, 512},
        {"just_under_the_floor", 1024, 1024, 32, std::nullopt, 512},
        {"just_over_the_floor", 1024, 1024, 33, std::nullopt, 528},
        {"long_animation_unknown_free", 640, 360, 300, std::nullopt, 1055},
        {"long_animation_plenty_free", 640, 360, 300, 1ull << 40, 1055},
        {"whole_mib_is_not_rounded_up", 65536, 1, 1024, std::nullopt, 1024},
        {"a_byte_over_rounds_up", 65537, 1, 1024, std::nullopt, 1025},
        {"free_space_bounds_it", 640, 360, 300, pngs + 600 * mib, 600},
        {"free_space_rounds_down", 640, 360, 300, pngs + 600 * mib - 1, 599},
        {"free_space_bounds_the_floor_too", 6, 4, 2, 100 * mib, 99},
        {"free_below_the_frames", 640, 360, 300, pngs - 1, 0},
        {"saturates_unknown_free", 1u << 24, 1u << 24, 10'000, std::nullopt, max / mib + 1},
        {"saturates_within_free", 1u << 24, 1u << 24, 10'000, 1ull << 40, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AnimationInfo info{row.width, row.height, std::vector<uint32_t>(row.frames, 40)};
        EXPECT_EQ(disk_limit_mib(info, row.free), row.limit_mib);
    }
}
