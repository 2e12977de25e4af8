// Writes small stored RAR 4 and RAR 5 archives for the tests: no RAR creator
// ships with Debian, and stored entries are all the reader needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rar_builder {

enum class Version { Rar4, Rar5 };

// One archive entry. The flags only change what the headers say: an encrypted item still has its
// data written in the clear, and a split item still has all its data in this archive.
struct Item {
    std::string name;
    std::string data;
    enum class Kind { File, Directory, Link } kind = Kind::File;
    bool windows = false;            // Windows host: `windows_attributes` instead of a Unix mode
    uint32_t windows_attributes = 0x20;
    bool encrypted = false;
    bool split_before = false, split_after = false;
    // Lets a header claim a size that differs from the stored bytes, so limits of many gigabytes
    // can be tested with tiny files.
    std::optional<uint64_t> unpacked_size;  // the header's size; default data.size()
};

// Bit-by-bit CRC-32 in its reflected form. The term 0u - (crc & 1) is all ones when the low bit is
// set and zero otherwise, so the polynomial is mixed in only for a set bit.
inline uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xffffffffu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Appends the low n bytes of v, least significant first: le(out, 0x1234, 2) writes 34 12. n must
// not exceed 8, since a shift by 64 is undefined.
inline void le(std::string& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Writes seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes
// AC 02. The loop tests at its end, so zero still takes one byte.
inline void vint(std::string& out, uint64_t v) {
    do {
        unsigned char c = v & 0x7f;
        v >>= 7;
        if (v) c |= 0x80;
        out.push_back(static_cast<char>(c));
    } while (v);
}

// The size counts the body alone, while the checksum covers the size field and the body. The size
// therefore has to be written before the checksum is taken.
inline std::string rar5_block(const std::string& body) {
    std::string sized;
    vint(sized, body.size());
    sized += body;
    std::string out;
    le(out, crc32(sized), 4);
    return out + sized;
}

inline uint32_t unix_mode(const Item& item) {
    switch (item.kind) {
        case Item::Kind::Directory: return 0040755;
        case Item::Kind::Link: return 0120777;
        default: return 0100644;
    }
}

// The signature and the main archive header.
inline std::string rar5_start() {
    // The length is given because the signature ends in a zero byte, which a plain C string would
    // lose.
    std::string out("Rar!\x1a\x07\x01\x00", 8);
    std::string main;
    vint(main, 1), vint(main, 0), vint(main, 0);
    return out + rar5_block(main);
}

// A file header for `packed` bytes of stored data with that CRC; the data
// follows it. item.data is not read, so a caller can stream large entries.
inline std::string rar5_file_header(const Item& item, uint64_t packed, uint32_t data_crc) {
    std::string extra;
    if (item.encrypted) {
        std::string record;
        vint(record, 1);  // encryption record: version, flags, KDF count, salt, IV
        vint(record, 0), vint(record, 0);
        record.push_back(15);
        record.append(32, '\0');
        vint(extra, record.size());
        extra += record;
    }
    std::string body;
    // Bit 0x02 announces data after the header and 0x01 an extra area; 0x08 and 0x10 mark data
    // continued from the previous volume and into the next.
    uint64_t flags = 0x02 | (extra.empty() ? 0 : 0x01) | (item.split_before ? 0x08 : 0) |
                     (item.split_after ? 0x10 : 0);
    vint(body, 2), vint(body, flags);
    // This field may appear only when flag 0x01 is set; otherwise a reader would take it for the
    // packed size and misread everything after it.
    if (!extra.empty()) vint(body, extra.size());
    vint(body, packed);
    vint(body, (item.kind == Item::Kind::Directory ? 0x01 : 0) | 0x04);
    vint(body, item.unpacked_size.value_or(packed));
    vint(body, item.windows ? item.windows_attributes : unix_mode(item));
    le(body, data_crc, 4);
    vint(body, 0);                     // version 0, stored
    vint(body, item.windows ? 0 : 1);  // host
    vint(body, item.name.size());
    // The extra area closes the header, so it comes after the name.
    body += item.name + extra;
    return rar5_block(body);
}

inline std::string rar5_end() {
    std::string end;
    vint(end, 5), vint(end, 0), vint(end, 0);
    return rar5_block(end);
}

inline std::string rar5(const std::vector<Item>& items) {
    std::string out = rar5_start();
    for (const auto& item : items) out += rar5_file_header(item, item.data.size(), crc32(item.data)) + item.data;
    return out + rar5_end();
}

inline std::string rar4_block(const std::string& after_crc) {
    std::string out;
    // RAR 4 block headers keep just the low 16 bits of the CRC-32.
    le(out, crc32(after_crc) & 0xffff, 2);
    return out + after_crc;
}

inline std::string rar4(const std::vector<Item>& items) {
    std::string out("Rar!\x1a\x07\x00", 7);
    std::string main;
    // The header size includes its own checksum: 2 + 1 + 2 + 2 + 6 = 13 bytes.
    main.push_back(0x73), le(main, 0, 2), le(main, 13, 2), le(main, 0, 6);
    out += rar4_block(main);
    for (const auto& item : items) {
        uint32_t flags = 0x8000 | (item.split_before ? 0x01 : 0) | (item.split_after ? 0x02 : 0) |
                         (item.encrypted ? 0x04 : 0) | (item.kind == Item::Kind::Directory ? 0xe0 : 0);
        std::string head;
        // The fixed fields, with the two checksum bytes that rar4_block adds, come to 32 bytes,
        // and the name follows. Adding a field here means changing that number.
        head.push_back(0x74), le(head, flags, 2), le(head, 32 + item.name.size(), 2);
        le(head, item.data.size(), 4);
        le(head, item.unpacked_size.value_or(item.data.size()), 4);
        head.push_back(item.windows ? 2 : 3);
        le(head, crc32(item.data), 4);
        le(head, 0x21, 4);  // 1980-01-01
        head.push_back(29), head.push_back(0x30);
        le(head, item.name.size(), 2);
        le(head, item.windows ? item.windows_attributes : unix_mode(item), 4);
        head += item.name;
        out += rar4_block(head) + item.data;
    }
    std::string end;
    end.push_back(0x7b), le(end, 0x4000, 2), le(end, 7, 2);
    return out + rar4_block(end);
}

inline std::string build(Version version, const std::vector<Item>& items) {
    return version == Version::Rar4 ? rar4(items) : rar5(items);
}

}  // namespace rar_builder
