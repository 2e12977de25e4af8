// The minisign checks against signatures made by Debian's minisign with keys
// made here: both signing forms, and each way a signature can be wrong.
#include "signature/signature.h"

#include <gtest/gtest.h>

#include "update_world.h"

namespace {

using update_world::base64;
using update_world::Key;

// Reads key and signature and checks them the way an update package is checked.
shell::Status verify(const std::string& bytes, const std::string& signature_text, const std::string& key_text,
                     const std::string& version) {
    // The key and signature are parsed first, then the header is checked, which needs no file
    // bytes, and the bytes come last. The first failure is returned, so a wrong key or version is
    // reported even when the bytes are wrong too.
    auto key = signature::read_minisign_key(key_text);
    if (!key) return key.take_error();
    auto s = signature::read_minisign_signature(signature_text);
    if (!s) return s.take_error();
    if (auto header = signature::check_minisign_header(s.value(), key.value(), version); !header) return header;
    // The legacy form signs the file's bytes themselves; the pre-hashed form signs their
    // BLAKE2b-512 hash. So check_minisign_file gets the bytes in one case and the digest in the
    // other.
    if (!s.value().prehashed) return signature::check_minisign_file(s.value(), key.value(), bytes);
    signature::Blake2b512 hash;
    // Fed in two pieces, as a download arrives.
    hash.update(std::string_view(bytes).substr(0, bytes.size() / 2));
    hash.update(std::string_view(bytes).substr(bytes.size() / 2));
    return signature::check_minisign_file(s.value(), key.value(), hash.finish());
}

// Text that is not base64 has no value to dereference, so pass only well-formed text.
std::string decoded(const std::string& text) { return *signature::decode_base64(text); }

// Splits a decoded minisign file into its four lines: untrusted comment, signature, trusted
// comment, global signature. Text after the last newline is dropped, so a line counts only with
// its line end.
std::vector<std::string> lines_of(const std::string& wrapped) {
    std::string file = decoded(wrapped);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(file.substr(start, end - start));
    return lines;
}

// Undoes lines_of: each line gets its newline back and the whole is encoded again.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return base64(out);
}

// Replaces line `index` (0-based) of a signature file given base64 once more.
std::string with_line(const std::string& wrapped, size_t index, const std::string& line) {
    auto lines = lines_of(wrapped);
    lines.at(index) = line;
    return joined(lines);
}

std::string without_last_line(const std::string& wrapped) {
    // The last line is the global signature, which covers the signature and the trusted comment.
    auto lines = lines_of(wrapped);
    lines.pop_back();
    return joined(lines);
}

TEST(Minisign, SignaturesOfBothFormsAndEveryWayToBeWrong) {
    Key key, other;
    const std::string bytes = "#!/bin/sh\necho new program\n";
    const std::string good = key.sign(bytes, "version:3.0.0");
    // The edited comment claims 3.0.1 and 3.0.1 is also asked for, so the version agrees and only
    // the comment's own signature can fail. The unknown algorithm row is 2 + 72 = 74 bytes long,
    // the length of a real signature line (2 algorithm, 8 key id, 64 signature), so its length is
    // not what refuses it.
    struct Row {
        const char* name;
        std::string file, signature, version;
        const char* failure;  // nullptr: verifies
    } rows[] = {
        {"prehashed", bytes, good, "3.0.0", nullptr},
        {"legacy_plain", bytes, key.sign(bytes, "version:3.0.0", true), "3.0.0", nullptr},
        {"other_items_beside_version", bytes, key.sign(bytes, "timestamp:1\tversion:3.0.0 file:x"), "3.0.0", nullptr},
        {"tampered_bytes", bytes + "#", good, "3.0.0", "The update signature does not match the file"},
        {"tampered_bytes_legacy", "#" + bytes, key.sign(bytes, "version:3.0.0", true), "3.0.0",
         "The update signature does not match the file"},
        {"other_key", bytes, other.sign(bytes, "version:3.0.0"), "3.0.0", "The update was signed with another key"},
        {"trusted_comment_edited", bytes, with_line(good, 2, "trusted comment: version:3.0.1"), "3.0.1",
         "The update signature's trusted comment is not authentic"},
        {"signed_for_other_version", bytes, good, "3.0.1", "The update was signed for version 3.0.0, not 3.0.1"},
        {"no_version_item", bytes, key.sign(bytes, "release 3.0.0"), "3.0.0",
         "The update signature does not state its version"},
        {"two_version_items", bytes, key.sign(bytes, "version:3.0.0 version:9.0.0"), "3.0.0",
         "The update signature does not state its version"},
        {"missing_global_line", bytes, without_last_line(good), "3.0.0",
         "The update signature is malformed"},
        {"unknown_algorithm", bytes, with_line(good, 1, base64("Xy" + std::string(72, 'a'))), "3.0.0",
         "The update signature is malformed"},
    };
    for (const auto& row : rows) {
        auto got = verify(row.file, row.signature, key.configured(), row.version);
        if (!row.failure) EXPECT_TRUE(got.ok()) << row.name << ": " << (got ? "" : got.error());
        else EXPECT_EQ(got ? std::string("verified") : got.error(), row.failure) << row.name;
    }
}

TEST(Minisign, KeyTextsAcceptedAndRefused) {
    Key key;
    std::string file = update_world::VendorHost::read_file(key.pub());
    // Skips the untrusted comment line; the rest is the bare key line with its line end, which the
    // reader must accept too.
    std::string line = file.substr(file.find('\n') + 1);
    for (const std::string& text : {file, base64(file), line}) {
        auto read = signature::read_minisign_key(text);
        ASSERT_TRUE(read.ok()) << text;
        EXPECT_EQ(read.value().key.size(), 32u);
    }
    // The line end is cut off before decoding. A raw key is 42 bytes: the letters Ed, an 8-byte
    // key id and the 32-byte key. Two of the refused texts below swap Ed for ED, or keep just 41
    // bytes.
    std::string raw = decoded(line.substr(0, line.find_first_of("\r\n")));
    for (const std::string& text : {std::string(), std::string("untrusted comment: only\n"), base64("ED" + raw.substr(2)),
                                    base64(raw.substr(0, 41))})
        EXPECT_EQ(signature::read_minisign_key(text).ok() ? "" : signature::read_minisign_key(text).error(),
                  "The update key is invalid")
            << text;
}

}  // namespace
