// The asset scheme's pure parts: addresses both ways, the byte-range rule
// and the content types. Serving itself is tested through a real web view
// (tests/e2e/asset_scheme.test.mjs).
#include "shell/asset_scheme.h"

#include <gtest/gtest.h>

#include "shell/byte_range.h"

using namespace shell;

// The same rows as the page's (web/src/bridge/asset.test.ts).
TEST(AssetScheme, AddressesEncodeEveryByteButUnreservedAndSlash) {
    const std::pair<const char*, const char*> rows[] = {
        {"/home/a/clip.mp4", "asset://localhost/home/a/clip.mp4"},
        {"/tmp/a b/x~y_z-1.png", "asset://localhost/tmp/a%20b/x~y_z-1.png"},
        {"/w/*?#%.png", "asset://localhost/w/%2A%3F%23%25.png"},
        {"/w/it's (1)!.jpg", "asset://localhost/w/it%27s%20%281%29%21.jpg"},
        {"/w/\xC3\xA9t\xC3\xA9/\xC3\x9F.gif", "asset://localhost/w/%C3%A9t%C3%A9/%C3%9F.gif"},
        {"/w/a+b&c=d;e,f:g@h$.webm", "asset://localhost/w/a%2Bb%26c%3Dd%3Be%2Cf%3Ag%40h%24.webm"},
    };
    for (const auto& [path, address] : rows) {
        EXPECT_EQ(asset_scheme::address(path), address);
        EXPECT_EQ(asset_scheme::path_of(address), std::optional<std::string>(path)) << address;
    }
}

TEST(AssetScheme, PathOfRefusesOtherAddresses) {
    for (const char* uri : {"asset://elsewhere/etc/hosts", "morvane://localhost/index.html", "asset://localhost/a%00b",
                            "asset://localhost", "asset:relative/x", "not a uri"})
        EXPECT_EQ(asset_scheme::path_of(uri), std::nullopt) << uri;
    // A query or fragment is not part of the path.
    EXPECT_EQ(asset_scheme::path_of("asset://localhost/w/a.mp4?t=1#x"), std::optional<std::string>("/w/a.mp4"));
}

TEST(AssetScheme, NothingIsServedAsAScriptOrDocument) {
    const std::pair<const char*, const char*> rows[] = {
        {"/w/a.MP4", "video/mp4"},          {"/w/a.png", "image/png"},
        {"/w/a.m4a", "audio/mp4"},          {"/w/a.pdf", "application/pdf"},
        {"/w/a.js", "application/octet-stream"},   {"/w/a.mjs", "application/octet-stream"},
        {"/w/a.html", "application/octet-stream"}, {"/w/a.wasm", "application/octet-stream"},
        {"/w/a.png.js", "application/octet-stream"}, {"/w.png/readme", "application/octet-stream"},
        {"/w/png", "application/octet-stream"},
    };
    for (const auto& [path, type] : rows) EXPECT_EQ(asset_scheme::content_type(path), type) << path;
}

TEST(AssetScheme, ScopeHoldsLiteralPathsAndFolders) {
    asset_scheme::reset_for_tests();
    ASSERT_TRUE(asset_scheme::allow_file("/w/[ab]*?.png"));
    asset_scheme::allow_directory("/w/dropped");
    EXPECT_TRUE(asset_scheme::admits("/w/[ab]*?.png"));
    EXPECT_FALSE(asset_scheme::admits("/w/a.png"));
    EXPECT_FALSE(asset_scheme::admits("/w/ax.png"));
    EXPECT_TRUE(asset_scheme::admits("/w/dropped/deep/er.mp4"));
    EXPECT_FALSE(asset_scheme::admits("/w/dropped")) << "a folder itself is no file to serve";
    EXPECT_FALSE(asset_scheme::admits("/w/droppedx/a.mp4"));
    EXPECT_FALSE(asset_scheme::admits("/w/dropped/../secret.png")) << "only normalised paths";
    EXPECT_FALSE(asset_scheme::allow_file("relative.png"));
    asset_scheme::reset_for_tests();
}

TEST(ByteRange, DecidesOneRangeAgainstTheSize) {
    using byte_range::Verdict;
    struct Row {
        std::optional<std::string_view> header;
        uint64_t size;
        Verdict verdict;
        uint64_t first, length;
    };
    const uint64_t two_gb = 2ull << 30;
    const Row rows[] = {
        {std::nullopt, 100, Verdict::Whole, 0, 0},
        {"bytes=0-", 100, Verdict::Partial, 0, 100},
        {"bytes=10-19", 100, Verdict::Partial, 10, 10},
        {"bytes=99-99", 100, Verdict::Partial, 99, 1},
        {"bytes=90-500", 100, Verdict::Partial, 90, 10},
        {"bytes=-30", 100, Verdict::Partial, 70, 30},
        {"bytes=-300", 100, Verdict::Partial, 0, 100},
        {"bytes=100-", 100, Verdict::Unsatisfiable, 0, 0},
        {"bytes=100-200", 100, Verdict::Unsatisfiable, 0, 0},
        {"bytes=-0", 100, Verdict::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, Verdict::Unsatisfiable, 0, 0},
        {" bytes=5-6 ", 100, Verdict::Partial, 5, 2},
        {"bytes=2000000000-2000000015", two_gb, Verdict::Partial, 2000000000, 16},
        {"bytes=20-10", 100, Verdict::Whole, 0, 0},
        {"bytes=0-1,5-6", 100, Verdict::Whole, 0, 0},
        {"items=0-1", 100, Verdict::Whole, 0, 0},
        {"bytes=a-1", 100, Verdict::Whole, 0, 0},
        {"bytes=-", 100, Verdict::Whole, 0, 0},
        {"bytes=+1-2", 100, Verdict::Whole, 0, 0},
        {"bytes=99999999999999999999-", 100, Verdict::Whole, 0, 0},
        {"bytes=5", 100, Verdict::Whole, 0, 0},
    };
    for (const auto& row : rows) {
        auto decision = byte_range::decide(row.header, row.size);
        std::string name(row.header.value_or("(none)"));
        EXPECT_EQ(decision.verdict, row.verdict) << name;
        if (row.verdict == Verdict::Partial) {
            EXPECT_EQ(decision.span.first, row.first) << name;
            EXPECT_EQ(decision.span.length, row.length) << name;
        }
    }
}
