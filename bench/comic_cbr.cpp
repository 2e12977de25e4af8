// Writes a stored RAR 5 comic for the repacking bench, one page at a time so
// that a 2 GB archive never sits in memory: the test suite's RAR builder
// gives the headers, zlib the data checksums. Pages are random bytes (they
// stand for already compressed pictures), named page1.jpg … in order.
//   comic_cbr OUTPUT [pages, default 512] [MiB a page, default 4]
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../tests/native/comic_archive/rar_builder.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: comic_cbr OUTPUT [pages] [MiB a page]\n");
        return 2;
    }
    const unsigned pages = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 512;
    const size_t page_bytes = (argc > 3 ? static_cast<size_t>(std::atoi(argv[3])) : 4) << 20;
    FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    auto put = [&](const std::string& bytes) { return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size(); };
    bool ok = put(rar_builder::rar5_start());
    std::mt19937_64 random(16);
    std::vector<uint64_t> words(page_bytes / sizeof(uint64_t));
    for (unsigned n = 1; ok && n <= pages; ++n) {
        for (auto& word : words) word = random();
        const auto* data = reinterpret_cast<const Bytef*>(words.data());
        const uint32_t crc = static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), data, page_bytes));
        rar_builder::Item item;
        item.name = "page" + std::to_string(n) + ".jpg";
        ok = put(rar_builder::rar5_file_header(item, page_bytes, crc)) &&
             std::fwrite(data, 1, page_bytes, out) == page_bytes;
    }
    ok = ok && put(rar_builder::rar5_end());
    if (std::fclose(out) != 0 || !ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
