// The asset scheme's pure parts: addresses both ways, the byte-range rule,
// the content types and the span stream the web view pulls from. Serving
// itself is tested through a real web view (tests/e2e/asset_scheme.test.mjs).
#include "shell/asset_scheme.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>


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
    // Each row is checked in both directions. Encoding goes byte by byte: the two UTF-8 bytes C3
    // A9 become %C3%A9. A literal percent sign becomes %25, so decoding gives back the same path.
    for (const auto& [path, address] : rows) {
        EXPECT_EQ(asset_scheme::address(path), address);
        EXPECT_EQ(asset_scheme::path_of(address), std::optional<std::string>(path)) << address;
    }
}

TEST(AssetScheme, PathOfRefusesOtherAddresses) {
    // In turn: another host, another scheme, an encoded NUL, no path, no host, and no URI at all.
    // The NUL matters because a C file call would end the path there and open another name.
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
    // Only the last extension of the last path part counts, in either case of letters: a.png.js is
    // judged as js, and the dot in the folder w.png is ignored. Scripts, pages and wasm get the
    // neutral type, so a file from disk is not labelled as something to run.
    for (const auto& [path, type] : rows) EXPECT_EQ(asset_scheme::content_type(path), type) << path;
}

TEST(AssetScheme, ScopeHoldsLiteralPathsAndFolders) {
    // The scope is shared by the whole process, so it is cleared before the test and again at its
    // end.
    asset_scheme::reset_for_tests();
    ASSERT_TRUE(asset_scheme::allow_file("/w/[ab]*?.png"));
    asset_scheme::allow_directory("/w/dropped");
    EXPECT_TRUE(asset_scheme::admits("/w/[ab]*?.png"));
    EXPECT_FALSE(asset_scheme::admits("/w/a.png"));
    // Read as a glob, the allowed name would match ax.png: a for the set, nothing for the star and
    // x for the question mark. The refusal shows that the name is compared literally.
    EXPECT_FALSE(asset_scheme::admits("/w/ax.png"));
    EXPECT_TRUE(asset_scheme::admits("/w/dropped/deep/er.mp4"));
    EXPECT_FALSE(asset_scheme::admits("/w/dropped")) << "a folder itself is no file to serve";
    // The folder has to match up to a slash; a plain prefix test would let droppedx in.
    EXPECT_FALSE(asset_scheme::admits("/w/droppedx/a.mp4"));
    // As text this path starts inside the folder, but it names /w/secret.png.
    EXPECT_FALSE(asset_scheme::admits("/w/dropped/../secret.png")) << "only normalised paths";
    EXPECT_FALSE(asset_scheme::allow_file("relative.png"));
    asset_scheme::reset_for_tests();
}


namespace {

// A temporary file together with a copy of its bytes in memory. The content is pseudo-random, so a
// shifted or repeated block shows up, and the seed is fixed, so a failure repeats.
struct SpanFile {
    std::string path;
    std::vector<unsigned char> bytes;
    explicit SpanFile(size_t size) {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/mrv-span-XXXXXX";
        // mkstemp replaces the X letters in place, so it needs a writable buffer with a closing
        // NUL; the final name is read back from it.
        std::vector<char> buffer(path.begin(), path.end());
        buffer.push_back(0);
        int fd = mkstemp(buffer.data());
        path = buffer.data();
        std::mt19937 random(7);
        bytes.resize(size);
        for (auto& b : bytes) b = static_cast<unsigned char>(random());
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    ~SpanFile() { unlink(path.c_str()); }
    // Each call opens a new descriptor with its own file position. The tests hand it to
    // span_stream and do not close it themselves.
    int open_read() const { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }
};

// Pulls the stream to its end as the web view does: asynchronous reads of
// `pull` bytes, each answered through the main loop; every `sync_every`-th
// read is a blocking one instead (0: none).
std::vector<unsigned char> pull_all(GInputStream* stream, size_t pull, int sync_every = 0) {
    std::vector<unsigned char> out;
    std::vector<unsigned char> buffer(pull);
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    // Counting starts at 1, so with sync_every 3 the third, sixth and ninth reads block and those
    // between them go through the loop.
    for (int n = 1;; n++) {
        gssize got = 0;
        if (sync_every && n % sync_every == 0) {
            got = g_input_stream_read(stream, buffer.data(), pull, nullptr, nullptr);
        } else {
            // The answer lives on the stack, which works because the loop below is left only after
            // the callback has filled it in. -2 is not a result a read can give, so an answer that
            // was never set fails the check.
            struct Answer { GMainLoop* loop; gssize got; } answer{loop, -2};
            g_input_stream_read_async(stream, buffer.data(), pull, G_PRIORITY_DEFAULT, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    auto* a = static_cast<Answer*>(data);
                    a->got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
                    g_main_loop_quit(a->loop);
                }, &answer);
            g_main_loop_run(loop);
            got = answer.got;
        }
        // Zero is the normal end. A negative result fails the test and also leaves the loop, so a
        // broken stream cannot keep it turning.
        EXPECT_GE(got, 0);
        if (got <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    return out;
}

}  // namespace

TEST(AssetScheme, SpanStreamHandsOutExactlyItsSpan) {
    // Spans across, inside and at the edges of the read-ahead block (512 KiB).
    SpanFile file((size_t{3} << 20) + 12345);
    struct Row { const char* name; uint64_t offset, length; size_t pull; int sync_every; };
    const Row rows[] = {
        {"whole_file_in_web_view_pulls", 0, file.bytes.size(), 8192, 0},
        {"offset_span_in_odd_pulls", 1001, (size_t{1} << 20) + 3, 4099, 0},
        {"span_smaller_than_one_pull", 77, 100, 8192, 0},
        {"pulls_larger_than_the_block", 5, (size_t{2} << 20) + 1, size_t{1} << 20, 0},
        {"blocking_reads_between_async_ones", 3, (size_t{1} << 20) + 99, 8192, 3},
        {"one_byte_pulls_over_a_block_edge", (size_t{512} << 10) - 40, 80, 1, 0},
        {"empty_span", 10, 0, 8192, 0},
    };
    // The block-edge row covers bytes 524248 to 524327, 40 on each side of 524288. The empty span
    // must end at its first read and give nothing.
    for (const auto& row : rows) {
        g_autoptr(GInputStream) stream = asset_scheme::span_stream(file.open_read(), row.offset, row.length);
        auto got = pull_all(stream, row.pull, row.sync_every);
        std::vector<unsigned char> want(file.bytes.begin() + row.offset, file.bytes.begin() + row.offset + row.length);
        // The size is compared first, so a wrong length can be told from wrong content.
        EXPECT_EQ(got.size(), want.size()) << row.name;
        EXPECT_TRUE(got == want) << row.name;
    }
}

TEST(AssetScheme, SpanStreamCountsOnlyWhatWasPulled) {
    SpanFile file(size_t{2} << 20);
    g_autoptr(GInputStream) stream = asset_scheme::span_stream(file.open_read(), 0, file.bytes.size());
    // The counter is shared by the process and keeps growing, so the test measures the difference
    // from here.
    auto before = asset_scheme::counters().bytes_read;
    std::vector<unsigned char> buffer(8192);
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    for (int i = 0; i < 3; i++) {
        g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, nullptr,
            [](GObject*, GAsyncResult*, gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); }, loop);
        g_main_loop_run(loop);
    }
    // Read ahead from disk is not what the web view pulled.
    EXPECT_EQ(asset_scheme::counters().bytes_read - before, 3u * 8192);
}

TEST(AssetScheme, SpanStreamOfAShrunkFileEndsShortWithTrueBytes) {
    SpanFile file(size_t{2} << 20);
    g_autoptr(GInputStream) stream = asset_scheme::span_stream(file.open_read(), 0, file.bytes.size());
    std::vector<unsigned char> first(8192);
    // One read before the file shrinks, so the stream is already under way and may hold bytes read
    // ahead.
    ASSERT_EQ(g_input_stream_read(stream, first.data(), first.size(), nullptr, nullptr), 8192);
    // 700000 is 524288 + 175712, so the new end falls in the middle of the second read-ahead block
    // and not on its edge.
    ASSERT_EQ(truncate(file.path.c_str(), 700000), 0);
    // pull_all also checks that the early end arrives as a plain zero and not as a read error.
    auto rest = pull_all(stream, 8192);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first.size(), 700000u) << "a short body, not made-up bytes";
    EXPECT_TRUE(std::equal(first.begin(), first.end(), file.bytes.begin()));
}
