// Signature checks of what the vendor publishes: bare Ed25519 (the tool
// catalogue) and the minisign format (program updates). Everything is done by
// OpenSSL's EVP; this module only reads the formats around it. Pure, no I/O.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace signature {

// Strict standard base64 (RFC 4648, "=" padding required, no stray bits).
std::optional<std::string> decode_base64(std::string_view text);

// True when `signature` (64 bytes) is `key`'s (32 raw bytes) over `message`.
bool verify_ed25519(std::string_view key, std::string_view signature, std::string_view message);

// A minisign public key: its 8-byte id and the raw Ed25519 key.
struct MinisignKey {
    std::string id;   // 8 bytes, as the signature names it
    std::string key;  // 32 bytes
};

// Accepts the key file's text ("untrusted comment: …" line, key line), the
// key line alone, or either of them standard-base64 encoded once more (the
// form the configuration stores). Fails with "The update key is invalid".
shell::Result<MinisignKey> read_minisign_key(std::string_view text);

struct MinisignSignature {
    bool prehashed = true;         // "ED": over BLAKE2b-512 of the file; "Ed": over the file itself
    std::string key_id;            // 8 bytes
    std::string signature;         // 64 bytes
    std::string trusted_comment;   // the text after "trusted comment: "
    std::string global_signature;  // 64 bytes, over signature + trusted comment
};

// The four-line signature file (or its text standard-base64 encoded once
// more). Fails with "The update signature is malformed".
shell::Result<MinisignSignature> read_minisign_signature(std::string_view text);

// The checks that need no file bytes, in this order: the key id matches
// ("The update was signed with another key"), the global signature over
// signature and trusted comment verifies ("The update signature's trusted
// comment is not authentic"), and, when `version` is given, the trusted
// comment holds exactly one "version:X" item with X equal to it ("The update
// was signed for version X, not Y").
shell::Status check_minisign_header(const MinisignSignature& signature, const MinisignKey& key,
                                    const std::optional<std::string>& version);

// The signature over the file: for "ED" `digest` must be its BLAKE2b-512
// (64 bytes); for "Ed" `message` must be the whole file. Fails with "The
// update signature does not match the file". Call check_minisign_header first.
shell::Status check_minisign_file(const MinisignSignature& signature, const MinisignKey& key,
                                  std::string_view digest_or_message);

// BLAKE2b-512 fed piece by piece, so a large file is hashed while it streams.
class Blake2b512 {
public:
    Blake2b512();
    ~Blake2b512();
    Blake2b512(const Blake2b512&) = delete;
    Blake2b512& operator=(const Blake2b512&) = delete;
    bool ok() const { return context_ != nullptr; }
    void update(std::string_view piece);
    std::string finish();  // 64 bytes; empty when the library failed

private:
    void* context_;  // EVP_MD_CTX
};

}  // namespace signature
