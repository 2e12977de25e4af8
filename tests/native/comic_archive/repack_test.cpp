// repack over RAR archives the tests write themselves, read back with
// Python's zipfile and tarfile and with bsdtar.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../conversion_jobs/engine_support.h"
#include "comic_archive/comic_archive.h"
#include "rar_builder.h"
#include "shell/json.h"

namespace fs = std::filesystem;
using rar_builder::Item;
using rar_builder::Version;

namespace {

// Returns what the command printed on standard output. The exit status is dropped and a failed
// start gives an empty string, so callers can only judge by the text.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// [[name, hex of the bytes, stored?], …] as Python's zipfile or tarfile sees it.
shell::Json python_listing(const fs::path& archive, const std::string& format) {
    std::string script =
        format == "cbz"
            ? "import json,sys,zipfile\n"
              "z=zipfile.ZipFile(sys.argv[1])\n"
              "print(json.dumps([[i.filename,z.read(i).hex(),i.compress_type==0] for i in z.infolist()]))\n"
            : "import json,sys,tarfile\n"
              "t=tarfile.open(sys.argv[1])\n"
              "print(json.dumps([[m.name,t.extractfile(m).read().hex(),m.isreg() and m.mode==0o644 and "
              "m.mtime==0] for m in t.getmembers()]))\n";
    // The script goes beside the archive and is overwritten by each call. Both paths are put in
    // single quotes for the shell, so they must not contain one themselves.
    fs::path py = archive.parent_path() / "read.py";
    std::ofstream(py) << script;
    std::string error;
    return shell::parse_json(run("python3 '" + py.string() + "' '" + archive.string() + "'"), &error);
}

// Lower-case hex, the same form as Python's bytes.hex(), so the listings compare as text: "one"
// gives 6f6e65. The unsigned char keeps bytes above 127 from becoming negative indexes.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// Each test of this fixture runs twice, once with a RAR 4 and once with a RAR 5 archive built from
// the same items.
class Repack : public ::testing::TestWithParam<Version> {
protected:
    fs::path write_rar(const std::vector<Item>& items, const std::string& name = "in.cbr") {
        fs::path path = dir_.path / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anyone reads the path.
        std::ofstream(path, std::ios::binary) << rar_builder::build(GetParam(), items);
        return path;
    }
    engine_support::TempDir dir_;
};

Item page(std::string name, std::string data) {
    Item item;
    item.name = std::move(name);
    item.data = std::move(data);
    return item;
}

}  // namespace

TEST_P(Repack, PagesInReadingOrderAndNothingElse) {
    std::vector<Item> items = {page("Page10.JPG", "ten"), page("page2.png", "two"), page("Thumbs.db", "junk"),
                               page("page1.jpg", "one"), page("sub\\page3.webp", "three"),
                               // What a Mac's archiver adds beside each picture.
                               page("__MACOSX/._page1.jpg", "fork"), page("__MACOSX/sub/._page3.webp", "fork"),
                               page("._page2.png", "fork")};
    // A directory named like a picture: it must be left out because of its kind, since its
    // extension would let it pass.
    Item folder = page("scans.jpg", "");
    folder.kind = Item::Kind::Directory;
    // The stored data of a link is its target's name, so taking it for a page would put text into
    // a picture file.
    Item link = page("cover.jpg", "page1.jpg");
    link.kind = Item::Kind::Link;
    Item windows = page("WINDOWS11.GIF", "eleven");  // attribute word 0x2020 looks like a Unix file type
    windows.windows = true;
    // In octal this is 020040, whose type bits would mean a character device if read as a Unix
    // mode. The page is kept only if the host field is looked at first.
    windows.windows_attributes = 0x2020;
    items.insert(items.begin() + 2, folder);
    items.push_back(link);
    items.push_back(windows);
    fs::path in = write_rar(items);
    // Numbered in reading order, written in archive order.
    shell::Json expected = shell::Json::array({
        {"0003.jpg", hex("ten"), true},
        {"0002.png", hex("two"), true},
        {"0001.jpg", hex("one"), true},
        {"0004.webp", hex("three"), true},
        {"0005.gif", hex("eleven"), true},
    });
    for (std::string format : {"cbz", "cbt"}) {
        fs::path out = dir_.path / ("out." + format);
        auto pages = comic_archive::repack(in, out, format);
        ASSERT_TRUE(pages) << format << ": " << pages.error();
        // Five of the eleven entries count as pages; the skipped ones use up no numbers.
        EXPECT_EQ(pages.value(), 5u) << format;
        EXPECT_EQ(python_listing(out, format), expected) << format;
        EXPECT_EQ(run("bsdtar -tf '" + out.string() + "'"), "0003.jpg\n0002.png\n0001.jpg\n0004.webp\n0005.gif\n")
            << format;
        EXPECT_EQ(run("bsdtar -xOf '" + out.string() + "' 0005.gif"), "eleven") << format;
        if (format == "cbt") {
            // A tar archive is made of 512-byte blocks, so any other size would mean missing
            // padding.
            EXPECT_EQ(fs::file_size(out) % 512, 0u);
        }
    }
}

TEST_P(Repack, RefusalsLeaveNoOutput) {
    // Puts a good page in front of the altered one, so a repack that wrote pages while still
    // checking would already have made an output file. The changed entry being second makes the
    // missing file below a real test.
    auto one = [](auto change) {
        Item item = page("p1.jpg", "data");
        change(item);
        return std::vector<Item>{page("p0.jpg", "x"), item};
    };
    struct Row {
        const char* name;
        std::vector<Item> items;
        std::string format;
        std::string sentence;
    } rows[] = {
        {"encrypted", one([](Item& i) { i.encrypted = true; }), "cbz", "Password-protected comics are not supported"},
        {"split_before", one([](Item& i) { i.split_before = true; }), "cbz",
         "Multi-volume comics are not supported; combine the volumes first"},
        {"split_after", one([](Item& i) { i.split_after = true; }), "cbt",
         "Multi-volume comics are not supported; combine the volumes first"},
        {"page_over_128_mib", one([](Item& i) { i.unpacked_size = comic_archive::kMaxPageBytes + 1; }), "cbz",
         "A comic page exceeds the 128 MiB per-page limit"},
        {"no_pages", {page("notes.txt", "x"), page("Thumbs.db", "y")}, "cbz", "No images found in comic archive"},
        {"other_format", {page("p.jpg", "x")}, "cbr", "Unsupported native comic output"},
    };
    for (auto& row : rows) {
        fs::path in = write_rar(row.items);
        // All rows share this path, so a file left by one refusal would also show up in the rows
        // after it.
        fs::path out = dir_.path / "out.bin";
        auto result = comic_archive::repack(in, out, row.format);
        ASSERT_FALSE(result) << row.name;
        EXPECT_EQ(result.error(), row.sentence) << row.name;
        EXPECT_FALSE(fs::exists(out)) << row.name;
    }
}

TEST_P(Repack, PageAtTheLimitPassesTheListing) {
    // Exactly 128 MiB claimed over 4 bytes: past the listing, caught by the copy.
    Item item = page("p.jpg", "data");
    // The limit itself is allowed, while one byte more is refused in the test above.
    item.unpacked_size = comic_archive::kMaxPageBytes;
    fs::path out = dir_.path / "out.cbz";
    auto result = comic_archive::repack(write_rar({item}), out, "cbz");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error(), "A comic page exceeds the 128 MiB per-page limit");
    // The copy fails after the output has been opened, and repack leaves that file in place.
    // Callers have to remove it, unlike after a refusal by the listing.
    EXPECT_TRUE(fs::exists(out));
}

TEST_P(Repack, SizeOtherThanTheHeaderFails) {
    Item item = page("p.jpg", "data");
    // The header promises 9 bytes but only 4 are stored. The claim is far below the page limit, so
    // the mismatch can only be noticed while copying.
    item.unpacked_size = 9;
    auto result = comic_archive::repack(write_rar({item}), dir_.path / "out.cbt", "cbt");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Comic page size did not match its header");
}

INSTANTIATE_TEST_SUITE_P(Formats, Repack, ::testing::Values(Version::Rar4, Version::Rar5),
                         [](const auto& info) { return info.param == Version::Rar4 ? "Rar4" : "Rar5"; });

TEST(RepackInput, NotARarArchive) {
    engine_support::TempDir dir;
    fs::path in = dir.path / "in.cbr";
    std::ofstream(in) << "PK\x03\x04 not a rar";
    auto result = comic_archive::repack(in, dir.path / "o.cbz", "cbz");
    ASSERT_FALSE(result);
    // Only the prefix is compared, because the reason after it differs between a file in another
    // format and a file that is absent.
    EXPECT_EQ(result.error().rfind("Could not open CBR: ", 0), 0u) << result.error();
    auto missing = comic_archive::repack(dir.path / "absent.cbr", dir.path / "o.cbz", "cbz");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Could not open CBR: ", 0), 0u) << missing.error();
    // Both calls above name this output, so one check covers the two failures.
    EXPECT_FALSE(fs::exists(dir.path / "o.cbz"));
}

// A named pipe under the input's name is refused at once rather than
// waited on: the open does not block and only a regular file is read.
TEST(RepackInput, NamedPipeIsRefusedWithoutWaiting) {
    engine_support::TempDir dir;
    fs::path in = dir.path / "vessa-temp-pipe.cbr";
    ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
    auto result = comic_archive::repack(in, dir.path / "o.cbz", "cbz");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not open CBR: Not a regular file");
    EXPECT_FALSE(fs::exists(dir.path / "o.cbz"));
}

namespace {

// Makes count entries numbered downwards: a count of 3 gives p3, p2, p1. Archive order is thus the
// exact reverse of reading order.
std::vector<Item> numbered(size_t count, const char* extension, const std::string& data = "") {
    std::vector<Item> items(count);
    for (size_t k = 0; k < count; ++k) {
        items[k].name = "p" + std::to_string(count - k) + extension;  // reverse order in the archive
        items[k].data = data;
    }
    return items;
}

}  // namespace

TEST(RepackLimits, EntryCountBoundary) {
    engine_support::TempDir dir;
    // 100,000 headers pass, one more fails; non-pages count too.
    std::vector<Item> items = numbered(comic_archive::kMaxEntries - 1, ".txt");
    // Together with the text files this makes exactly kMaxEntries, and as the only picture it is
    // the one page reported.
    items.push_back(page("cover.jpg", "c"));
    fs::path in = dir.path / "max.cbr";
    std::ofstream(in, std::ios::binary) << rar_builder::rar5(items);
    auto at_limit = comic_archive::repack(in, dir.path / "max.cbz", "cbz");
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit.value(), 1u);
    items.push_back(page("extra.txt", ""));
    std::ofstream(in, std::ios::binary | std::ios::trunc) << rar_builder::rar5(items);
    auto over = comic_archive::repack(in, dir.path / "over.cbz", "cbz");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "The comic contains too many entries");
    // The count is checked before the output is opened, so nothing is created.
    EXPECT_FALSE(fs::exists(dir.path / "over.cbz"));
}

TEST(RepackLimits, SeventyThousandPagesNeedZip64) {
    engine_support::TempDir dir;
    fs::path in = dir.path / "many.cbr";
    // A classic ZIP directory stores its entry count in 16 bits, at most 65,535, so 70,000 pages
    // need the Zip64 records.
    std::ofstream(in, std::ios::binary) << rar_builder::rar5(numbered(70'000, ".png", "px"));
    for (std::string format : {"cbz", "cbt"}) {
        fs::path out = dir.path / ("many." + format);
        auto pages = comic_archive::repack(in, out, format);
        ASSERT_TRUE(pages) << pages.error();
        EXPECT_EQ(pages.value(), 70'000u);
        // testzip reads every entry and compares its checksum, returning None if all match; the
        // tar reader lists names only.
        std::string reader =
            format == "cbz" ? "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nn=z.namelist()\n"
                              "assert z.testzip() is None\n"
                            : "import sys,tarfile\nn=tarfile.open(sys.argv[1]).getnames()\n";
        // The set comparison together with the length rules out gaps and duplicates. The format
        // %04d is a minimum width, so page 70000 keeps all five digits.
        reader += "print(len(n), n[0], n[-1], set(n) == {'%04d.png' % k for k in range(1, 70001)})\n";
        std::ofstream(dir.path / "count.py") << reader;
        // Archive order is p70000 … p1, so the first entry is the last page.
        EXPECT_EQ(run("python3 '" + (dir.path / "count.py").string() + "' '" + out.string() + "'"),
                  "70000 70000.png 0001.png True\n")
            << format;
        EXPECT_EQ(run("bsdtar -tf '" + out.string() + "' | wc -l"), "70000\n") << format;
    }
}

TEST(RepackLimits, TotalSizeBoundary) {
    engine_support::TempDir dir;
    // Headers claim 128 MiB each over no data: the listing alone decides.
    auto claimed = [](size_t count) {
        std::vector<Item> items = numbered(count, ".jpg");
        // 128 pages of 128 MiB are exactly 16 GiB, and one page more goes over, without any real
        // data on disk.
        for (auto& item : items) item.unpacked_size = comic_archive::kMaxPageBytes;
        items.push_back(page("big.bin", ""));  // not a page: not counted
        // If this entry counted, the first archive would claim 129 times 128 MiB and already be
        // refused.
        items.back().unpacked_size = comic_archive::kMaxPageBytes;
        return items;
    };
    fs::path in = dir.path / "big.cbr";
    std::ofstream(in, std::ios::binary) << rar_builder::rar5(claimed(128));
    auto at_limit = comic_archive::repack(in, dir.path / "a.cbz", "cbz");
    ASSERT_FALSE(at_limit);
    // This error comes from the copy, where the first page's empty data meets a claim of 128 MiB,
    // so it proves that the listing let the total through.
    EXPECT_EQ(at_limit.error(), "Comic page size did not match its header") << "16 GiB exactly passes the listing";
    std::ofstream(in, std::ios::binary | std::ios::trunc) << rar_builder::rar5(claimed(129));
    auto over = comic_archive::repack(in, dir.path / "b.cbz", "cbz");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "The comic exceeds the 16 GiB expanded-size limit");
    EXPECT_FALSE(fs::exists(dir.path / "b.cbz"));
}

// The repack reads the archive twice, first to list and number the pages, then to copy them. The
// callback runs between the two, and rewriting the file there must be noticed, or pages could get
// numbers that belong to other entries.
TEST(RepackSecondPass, FileChangedBetweenThePasses) {
    engine_support::TempDir dir;
    std::vector<Item> original = {page("a.jpg", "one"), page("notes.txt", "n"), page("b.jpg", "two")};
    auto renamed = original, resized = original, longer = original, shorter = original;
    renamed[1].name = "notes2.txt";  // even a non-page counts
    // The name stays the same and the size goes from 3 to 5 bytes, so comparing names alone would
    // miss it.
    resized[2].data = "three";
    longer.push_back(page("c.jpg", "x"));
    shorter.pop_back();
    struct Row {
        const char* name;
        std::vector<Item> replacement;
    } rows[] = {{"renamed", renamed}, {"resized", resized}, {"one_more", longer}, {"one_fewer", shorter}};
    fs::path in = dir.path / "in.cbr";
    for (const auto& row : rows) {
        // The previous row's callback replaced the file, so every row has to start by writing the
        // original again.
        std::ofstream(in, std::ios::binary | std::ios::trunc) << rar_builder::rar5(original);
        auto result = comic_archive::repack(in, dir.path / "out.cbz", "cbz", [&] {
            // The temporary stream closes before the callback returns, so the second pass sees the
            // whole new archive.
            std::ofstream(in, std::ios::binary | std::ios::trunc) << rar_builder::rar5(row.replacement);
        });
        ASSERT_FALSE(result) << row.name;
        EXPECT_EQ(result.error(), "The comic changed during conversion; please retry") << row.name;
    }
    std::ofstream(in, std::ios::binary | std::ios::trunc) << rar_builder::rar5(original);
    auto same = comic_archive::repack(in, dir.path / "out.cbz", "cbz", [&] {
        // The file is written again with identical bytes and the repack succeeds, so rewriting
        // alone is no change; the entries have to differ.
        std::ofstream(in, std::ios::binary | std::ios::trunc) << rar_builder::rar5(original);
    });
    ASSERT_TRUE(same) << same.error();
    // a.jpg and b.jpg are counted; notes.txt takes part in the comparison of the passes but is no
    // page.
    EXPECT_EQ(same.value(), 2u);
}
