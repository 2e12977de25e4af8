// Receipts in a private home: layout, exact text, what reads as nothing,
// a home that is not known, time stamps and the download addresses.
#include "tool_install/receipts.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "../conversion_jobs/engine_support.h"

namespace fs = std::filesystem;
using tool_install::Receipt;

namespace {

// HOME points at a fresh folder until the object goes.
struct PrivateHome {
    engine_support::TempDir dir;
    // Stays empty when HOME was not set at all, which the destructor has to tell apart from HOME
    // set to an empty text.
    std::optional<std::string> saved;
    PrivateHome() {
        if (const char* old = getenv("HOME")) saved = old;
        setenv("HOME", dir.path.c_str(), 1);
    }
    // The body runs before the members are destroyed, so HOME is put back before `dir` goes.
    ~PrivateHome() { saved ? setenv("HOME", saved->c_str(), 1) : unsetenv("HOME"); }
    fs::path receipts() const { return dir.path / ".morvane/receipts"; }
};

Receipt ffmpeg() {
    return {"ffmpeg", "7.1", "tools-2026.11.0", "ffmpeg-linux.tar.gz", std::string(64, 'a'),
            "/home/u/.morvane/ffmpeg/bin/ffmpeg", "2026-12-26T18:15:09+00:00"};
}

// A file that cannot be opened reads as empty text, so a missing receipt shows up as a failed
// comparison.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Receipts, WrittenIntoAFreshHomeAsOneExactFile) {
    PrivateHome home;
    ASSERT_TRUE(tool_install::write_receipt(ffmpeg()));
    std::vector<std::string> names;
    // The whole listing is compared, so a temporary file left beside the receipt would fail the
    // test too.
    for (const auto& e : fs::directory_iterator(home.receipts())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"ffmpeg.json"});
    // The text is pinned byte for byte: two blanks of indent, the keys in this order, and no line
    // break after the closing brace.
    EXPECT_EQ(read(home.receipts() / "ffmpeg.json"),
              "{\n  \"tool\": \"ffmpeg\",\n  \"version\": \"7.1\",\n  \"bundle\": \"tools-2026.11.0\",\n"
              "  \"asset\": \"ffmpeg-linux.tar.gz\",\n  \"sha256\": \"" + std::string(64, 'a') + "\",\n"
              "  \"bin\": \"/home/u/.morvane/ffmpeg/bin/ffmpeg\",\n  \"installedAt\": \"2026-12-26T18:15:09+00:00\"\n}");
    auto back = tool_install::read_receipt("ffmpeg");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bin, ffmpeg().bin);
    EXPECT_EQ(back->installed_at, ffmpeg().installed_at);

    // A second write replaces the whole file; a left-over temporary file is never read.
    Receipt newer = ffmpeg();
    newer.version = "7.2";
    std::ofstream(home.receipts() / "magick.json.tmp") << "{broken";
    ASSERT_TRUE(tool_install::write_receipt(newer));
    EXPECT_EQ(tool_install::read_receipt("ffmpeg")->version, "7.2");
    EXPECT_FALSE(tool_install::read_receipt("magick"));
}

TEST(Receipts, WhatReadsAsNothing) {
    PrivateHome home;
    // Has to come before the folder is made below; PrivateHome itself creates nothing under HOME.
    EXPECT_FALSE(tool_install::read_receipt("ffmpeg")) << "no folder";
    fs::create_directories(home.receipts());
    // The text ends in a line break and "}", so dropping its last character leaves the object
    // open, and the second row can add one more key to it.
    std::string full = tool_install::receipt_text(ffmpeg());
    struct Row {
        const char* name;
        std::string text;
        bool reads;
    } rows[] = {
        {"whole", full, true},
        {"with an extra key and white space after", full.substr(0, full.size() - 1) + ",\n  \"extra\": 5\n}\n\n", true},
        {"without installedAt", full.substr(0, full.find(",\n  \"installedAt\"")) + "\n}", false},
        {"a number for text", [&] {
             // The search text includes both quotes, five characters in all, so "7.1" becomes the
             // bare number 7.1 and the whole stays valid JSON.
             std::string t = full;
             t.replace(t.find("\"7.1\""), 5, "7.1");
             return t;
         }(),
         false},
        {"not JSON", "{\"tool\": ", false},
        {"an array", "[]", false},
    };
    for (const auto& row : rows) {
        // The unnamed stream is destroyed at the end of this statement, which closes the file
        // before the next line reads it.
        std::ofstream(home.receipts() / "ffmpeg.json", std::ios::trunc) << row.text;
        EXPECT_EQ(tool_install::read_receipt("ffmpeg").has_value(), row.reads) << row.name;
    }
    // A tool id is a file name, never a path.
    std::ofstream(home.dir.path / ".morvane/outside.json") << full;
    // The planted file holds a whole, valid receipt, so only the id can be the reason for reading
    // nothing.
    EXPECT_FALSE(tool_install::read_receipt("../outside"));
    Receipt escaping = ffmpeg();
    escaping.tool = "../escaped";
    EXPECT_FALSE(tool_install::write_receipt(escaping));
    EXPECT_FALSE(fs::exists(home.dir.path / ".morvane/escaped.json"));
}

TEST(Receipts, InvalidUtf8InTheProgramPathIsReplaced) {
    PrivateHome home;
    Receipt odd = ffmpeg();
    odd.bin = "/home/u\xff/ffmpeg";
    ASSERT_TRUE(tool_install::write_receipt(odd));
    // The byte FF cannot occur in UTF-8. It comes back as the three bytes EF BF BD, the
    // replacement character U+FFFD, and the rest of the path is kept.
    EXPECT_EQ(tool_install::read_receipt("ffmpeg")->bin, "/home/u\xef\xbf\xbd/ffmpeg");
}

TEST(Receipts, NoHomeFolder) {
    // Without HOME the account's own entry still gives a home; a child
    // switched to an account id that has no entry has none at all.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become an account without a home";
    // Giving up root cannot be undone, so it happens in a child process that reports through its
    // exit status.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsetenv("HOME");
        // The group goes first, because after setuid the process may no longer change it. Status 2
        // means the setting could not be arranged, which the parent turns into a skip.
        if (setgid(54321) != 0 || setuid(54321) != 0 || getpwuid(54321) != nullptr) _exit(2);
        bool ok = !tool_install::receipts_dir() && tool_install::write_receipt(ffmpeg()).error() == "No home folder" &&
                  !tool_install::read_receipt("ffmpeg");
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "account id 54321 exists here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "writing must fail with \"No home folder\" and reading answer nothing";
}

TEST(Receipts, TimeStampsAndDownloadAddresses) {
    using namespace std::chrono;
    sys_seconds at = sys_days{2026y / 12 / 26} + 18h + 15min + 9s;
    struct Row {
        system_clock::duration fraction;
        const char* text;
    } rows[] = {
        {0ns, "2026-12-26T18:15:09+00:00"},
        {milliseconds(120), "2026-12-26T18:15:09.120+00:00"},
        {microseconds(1), "2026-12-26T18:15:09.000001+00:00"},
        {nanoseconds(5), "2026-12-26T18:15:09.000000005+00:00"},
    };
    // A fraction takes three, six or nine digits, the fewest that are exact: 120 ms gives .120, 1
    // µs gives .000001, and zero gives no fraction at all.
    for (const auto& row : rows) EXPECT_EQ(tool_install::rfc3339_utc(at + row.fraction), row.text);

    auto urls = tool_install::asset_urls("https://host.example/right-click/tools/manifest.json",
                                         "https://code.example/o/r/releases/download/", "tools-2026.11.0",
                                         "ffmpeg-linux.tar.gz");
    EXPECT_EQ(urls[0], "https://host.example/right-click/tools/tools-2026.11.0/ffmpeg-linux.tar.gz");
    EXPECT_EQ(urls[1], "https://code.example/o/r/releases/download/tools-2026.11.0/ffmpeg-linux.tar.gz");
    // Without a slash the manifest's folder is empty, which leaves "/b/a"; the base loses both
    // closing slashes and gets a single one back.
    EXPECT_EQ(tool_install::asset_urls("no-slash", "base//", "b", "a")[0], "/b/a");
    EXPECT_EQ(tool_install::asset_urls("no-slash", "base//", "b", "a")[1], "base/b/a");
}
