/*
 * Reads minisign keys and signatures and checks them, leaving the Ed25519 and BLAKE2b work to
 * OpenSSL. Text is first unwrapped and split into lines, then its base64 lines are decoded and cut
 * into fixed fields. The header check ties a signature to a key, a trusted comment and optionally
 * a version; the file check then covers the content, which is either the file's bytes or the
 * digest that Blake2b512 builds up. Parsing and checks share no state, and failures come back as a
 * Result or Status.
 */
#include "signature/signature.h"

#include <openssl/evp.h>

#include <vector>

namespace signature {
namespace {

constexpr const char* kBadKey = "The update key is invalid";
constexpr const char* kMalformed = "The update signature is malformed";
constexpr const char* kUntrustedPrefix = "untrusted comment:";
constexpr const char* kTrustedPrefix = "trusted comment: ";

std::string_view trim(std::string_view text) {
    const char* space = " \t\r\n\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    // Both positions are inclusive, hence the + 1: in " ab " they are 1 and 2, giving a length of
    // 2.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The views point into the caller's text, which must outlive them; both readers keep it in a local
// string. Blank lines in the middle are kept and count, while those at the end are dropped:
// "a\r\n\nb\n\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The configuration keeps key and signature files base64-encoded once more;
// plain text files are taken as they are.
std::string unwrap(std::string_view text) {
    std::string_view bare = trim(text);
    if (starts_with(bare, kUntrustedPrefix)) return std::string(bare);
    // A key line on its own is valid base64 too, but decodes to raw key bytes. Requiring the
    // comment prefix in the decoded text keeps such a line from being unwrapped once too often.
    if (auto decoded = decode_base64(bare); decoded && starts_with(*decoded, kUntrustedPrefix)) return *decoded;
    return std::string(bare);
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view input) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Whole groups of four keep the index i + 3 below in range. Empty input passes and gives an
    // empty string, not nullopt.
    if (input.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < input.size(); i += 4) {
        bool last = i + 4 == input.size();
        int pad = 0;
        // Padding counts only in the last group. With pad 2 the loop below zeroes positions 2 and
        // 3, with pad 1 just position 3.
        if (last && input[i + 3] == '=') pad = input[i + 2] == '=' ? 2 : 1;
        int v[4];
        for (int k = 0; k < 4; ++k) {
            if (k >= 4 - pad) {
                v[k] = 0;
                continue;
            }
            v[k] = value(input[i + k]);
            if (v[k] < 0) return std::nullopt;  // also "=" anywhere but the end
        }
        uint32_t triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Canonical: the bits a padded group drops must be zero.
        if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xF))) return std::nullopt;
        out.push_back(static_cast<char>((triple >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((triple >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(triple & 0xFF));
    }
    return out;
}

bool verify_ed25519(std::string_view key, std::string_view signature, std::string_view message) {
    // The lengths are checked first because the key and signature are passed on as raw bytes.
    if (key.size() != 32 || signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size()),
        EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so OpenSSL requires the digest type to be null here.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // The result can be 0 or negative on failure, so it is compared with 1 instead of being used
    // as a truth value.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

shell::Result<MinisignKey> read_minisign_key(std::string_view text) {
    std::string file = unwrap(text);
    auto lines = lines_of(file);
    if (!lines.empty() && starts_with(lines.front(), kUntrustedPrefix)) lines.erase(lines.begin());
    // Exactly one line may remain once the comment is gone, so a file with two keys is refused
    // rather than the first being picked.
    if (lines.size() != 1) return shell::fail(kBadKey);
    auto raw = decode_base64(trim(lines.front()));
    // "Ed", the key id, the key.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return shell::fail(kBadKey);
    // The 42 bytes are 2 for the algorithm, 8 for the id and 32 for the key.
    return MinisignKey{raw->substr(2, 8), raw->substr(10, 32)};
}

shell::Result<MinisignSignature> read_minisign_signature(std::string_view text) {
    std::string file = unwrap(text);
    auto lines = lines_of(file);
    if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) || !starts_with(lines[2], kTrustedPrefix))
        return shell::fail(kMalformed);
    auto raw = decode_base64(trim(lines[1]));
    auto global = decode_base64(trim(lines[3]));
    // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The lengths
    // are settled before any field is cut out.
    if (!raw || raw->size() != 74 || !global || global->size() != 64) return shell::fail(kMalformed);
    MinisignSignature s;
    std::string_view algorithm = std::string_view(*raw).substr(0, 2);
    if (algorithm == "ED") s.prehashed = true;
    else if (algorithm == "Ed") s.prehashed = false;
    else return shell::fail(kMalformed);
    s.key_id = raw->substr(2, 8);
    s.signature = raw->substr(10, 64);
    // The comment is not trimmed, because the global signature covers its exact bytes; a changed
    // space would make that check fail.
    s.trusted_comment = std::string(lines[2].substr(std::string_view(kTrustedPrefix).size()));
    s.global_signature = *global;
    return s;
}

shell::Status check_minisign_header(const MinisignSignature& s, const MinisignKey& key,
                                    const std::optional<std::string>& version) {
    if (s.key_id != key.id) return shell::fail("The update was signed with another key");
    // This comes before the version is looked for, so the comment's items are read only once the
    // comment has been verified.
    if (!verify_ed25519(key.key, s.global_signature, s.signature + s.trusted_comment))
        return shell::fail("The update signature's trusted comment is not authentic");
    if (!version) return shell::ok();
    std::optional<std::string> signed_for;
    int found = 0;
    std::string_view rest = s.trusted_comment;
    while (!rest.empty()) {
        auto start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        auto end = rest.find_first_of(" \t");
        std::string_view item = rest.substr(0, end);
        // For "timestamp:5 version:1.2.0" the second item raises found to 1 and sets signed_for to
        // "1.2.0". Items of other kinds are skipped.
        if (starts_with(item, "version:")) {
            ++found;
            signed_for = std::string(item.substr(8));
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // Refusing both none and several leaves no doubt about which version counts, and guarantees
    // that signed_for is set when it is dereferenced below.
    if (found != 1) return shell::fail("The update signature does not state its version");
    // Versions are compared as plain text, so "1.2" does not match "1.2.0".
    if (*signed_for != *version)
        return shell::fail("The update was signed for version " + *signed_for + ", not " + *version);
    return shell::ok();
}

shell::Status check_minisign_file(const MinisignSignature& s, const MinisignKey& key, std::string_view data) {
    // An empty digest, which Blake2b512::finish returns on failure, is also stopped here.
    if (s.prehashed && data.size() != 64) return shell::fail("The update signature does not match the file");
    if (!verify_ed25519(key.key, s.signature, data)) return shell::fail("The update signature does not match the file");
    return shell::ok();
}

Blake2b512::Blake2b512() : context_(EVP_MD_CTX_new()) {
    auto* ctx = static_cast<EVP_MD_CTX*>(context_);
    // After a failed setup the context is freed and set to null, so ok() is false, update() does
    // nothing and finish() returns an empty string.
    if (ctx && EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        context_ = nullptr;
    }
}

Blake2b512::~Blake2b512() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Blake2b512::update(std::string_view piece) {
    if (context_) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), piece.data(), piece.size());
}

// Ends the hash: OpenSSL allows no further update on a finalised context, so call this once, after
// the last piece.
std::string Blake2b512::finish() {
    if (!context_) return {};
    unsigned char raw[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), raw, &length) != 1) return {};
    return std::string(reinterpret_cast<char*>(raw), length);
}

}  // namespace signature
