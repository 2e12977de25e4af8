// The signed tool catalogue: signature and key handling on real Ed25519
// keys made here, the record rules, every asset's validation and its order,
// and the canonical form.
#include "tool_install/manifest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "shell/json.h"

namespace {

using tool_install::PlatformAsset;
using tool_install::verify_manifest;

// EVP_EncodeBlock also writes a closing NUL that its return value leaves out, hence the extra byte
// and the resize. A 32-byte key needs (32 + 2) / 3 * 4 + 1 = 45 bytes and ends as 44 characters; a
// 64-byte signature ends as 88.
std::string base64(const std::string& bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// A fresh key pair per test run: the catalogue is signed as the vendor would.
struct Signer {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    Signer() {
        EVP_PKEY* made = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(ctx.get());
        EVP_PKEY_keygen(ctx.get(), &made);
        key.reset(made);
    }
    std::string public_key() const {
        std::string raw(32, '\0');
        size_t len = raw.size();
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &len);
        return base64(raw);
    }
    std::string sign(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // No digest is named because Ed25519 does its own hashing. The whole message then goes
        // through the one-shot EVP_DigestSign, as this algorithm has no update and final steps.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
        std::string sig(64, '\0');
        size_t len = sig.size();
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return base64(sig);
    }
};

// A record that passes verification as it stands. Tests change, add or erase a field of it, so a
// refusal can be put down to that field.
shell::Json asset(const std::string& bin = "ffmpeg/bin/ffmpeg") {
    return {{"version", "7.1"},     {"asset", "ffmpeg-7.1-linux.tar.gz"}, {"sha256", std::string(64, 'a')},
            {"size", 1234},          {"format", "tar.gz"},                  {"bin", bin}};
}

shell::Json catalogue(shell::Json ffmpeg_asset = asset()) {
    return {{"schema", 1},
            {"bundle", "tools-2026.11.0"},
            {"tools",
             {{"ffmpeg",
               {{"name", "FFmpeg"},
                {"license", "LGPL"},
                {"homepage", "https://ffmpeg.example"},
                {"platforms", {{"linux_x86_64", ffmpeg_asset}}}}}}}};
}

struct Signed {
    Signer signer;
    // Signs whatever octets it is given with its own key, even broken ones, so the signature check
    // passes and a refusal comes from the record rules.
    shell::Result<tool_install::Manifest> verify(const std::string& octets) const {
        return verify_manifest(octets, signer.sign(octets), signer.public_key());
    }
    std::string error(const shell::Json& json) const {
        auto result = verify(json.dump());
        return result ? std::string("(accepted)") : result.error();
    }
};

}  // namespace

TEST(Manifest, SignatureAndKeyAreCheckedOverTheExactOctets) {
    Signer signer;
    const std::string octets = catalogue().dump();
    const std::string sig = signer.sign(octets), key = signer.public_key();
    // White space around the signature and the key is tolerated. The catalogue itself gets no such
    // trimming: the first row below adds one newline and the signature no longer fits.
    auto good = verify_manifest(octets, sig + "\n", "  " + key + "\n");
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good.value().tools.at("ffmpeg").platforms.at("linux_x86_64").bin, "ffmpeg/bin/ffmpeg");

    std::string url_safe = sig;
    for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    std::string other_sig = Signer().sign(octets);
    // The message tells how far the check got. Forty characters are ten full base64 groups, so
    // they decode, but to 30 bytes instead of 64, and count as invalid; 87 or 86 characters are
    // not a multiple of four and count as malformed. A 31-byte key also encodes to 44 characters,
    // so its length shows only after decoding.
    struct Row {
        const char* name;
        std::string octets, signature, key, error;
    } rows[] = {
        {"a trailing newline added to the catalogue", octets + "\n", sig, key, "The tools manifest signature is invalid"},
        {"another key's signature", octets, other_sig, key, "The tools manifest signature is invalid"},
        {"a truncated signature", octets, sig.substr(0, 40), key, "The tools manifest signature is invalid"},
        {"one character short", octets, sig.substr(0, sig.size() - 1), key, "The tools manifest signature is malformed"},
        {"padding missing", octets, sig.substr(0, sig.size() - 2), key, "The tools manifest signature is malformed"},
        {"the key of 31 bytes", octets, sig, base64(std::string(31, 'k')), "The tool download verification key is not configured"},
        {"no key at all", octets, sig, "", "The tool download verification key is not configured"},
    };
    for (const auto& row : rows) {
        auto result = verify_manifest(row.octets, row.signature, row.key);
        ASSERT_FALSE(result) << row.name;
        EXPECT_EQ(result.error(), row.error) << row.name;
    }
    // The key is fresh on each run, so the signature changes too, and roughly one in fifteen holds
    // neither character. url_safe is then the valid signature itself, and expecting a refusal
    // would fail.
    if (url_safe != sig) {  // a signature with neither "+" nor "/" has no URL-safe spelling
        EXPECT_EQ(verify_manifest(octets, url_safe, key).error(), "The tools manifest signature is malformed");
    }
}

// A second spelling of the same bytes is refused. Q is 010000 and R is 010001: two characters
// carry 12 bits for one byte, so the last four must be zero, and QR== leaves 0001. In the same way
// J, 001001, leaves 01 in QUJ=. Padding is required and may stand only at the end.
TEST(Manifest, StrictBase64) {
    struct Row {
        const char* text;
        std::optional<std::string> bytes;
    } rows[] = {
        {"", std::string()},         {"QQ==", std::string("A")}, {"QUI=", std::string("AB")}, {"QUJD", std::string("ABC")},
        {"QR==", std::nullopt},      // stray bits in the last character
        {"QUJ=", std::nullopt},      {"QQ", std::nullopt},       {"QQ=", std::nullopt},       {"Q===", std::nullopt},
        {"QQ==QQ==", std::nullopt},  {"Q-_A", std::nullopt},     {"QU I", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(tool_install::decode_base64_strict(row.text), row.bytes) << row.text;
}

TEST(Manifest, RecordRules) {
    Signed s;
    shell::Json schema2 = catalogue();
    // 2 is a well-formed number that this reader does not support, which has its own message. -1
    // and the text "1" do not fit the field's type, so they are reported as malformed.
    schema2["schema"] = 2;
    EXPECT_EQ(s.error(schema2), "This version of Morvane cannot read tools manifest schema 2");
    shell::Json negative = catalogue();
    negative["schema"] = -1;
    EXPECT_EQ(s.error(negative), "The tools manifest is malformed: invalid value: integer `-1`, expected u32");
    shell::Json as_text = catalogue();
    as_text["schema"] = "1";
    EXPECT_EQ(s.error(as_text), "The tools manifest is malformed: invalid type: string \"1\", expected u32");

    shell::Json no_bin = asset();
    no_bin.erase("bin");
    EXPECT_EQ(s.error(catalogue(no_bin)), "The tools manifest is malformed: missing field `bin`");

    // A key given twice is refused, not silently the last one.
    std::string doubled = catalogue().dump();
    // The second name is put into the text because a Json object holds a key only once. 15 is the
    // length of the matched "name":"FFmpeg", and the search relies on dump writing no spaces.
    doubled.replace(doubled.find("\"name\":\"FFmpeg\""), 15, "\"name\":\"FFmpeg\",\"name\":\"Other\"");
    auto twice = s.verify(doubled);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "The tools manifest is malformed: duplicate field `name`");

    auto trailing = s.verify(catalogue().dump() + " {}");
    ASSERT_FALSE(trailing);
    // rfind with position 0 tests for a prefix, so the rest of the message is left open. More JSON
    // after the catalogue is refused, while trailing white space is allowed.
    EXPECT_EQ(trailing.error().rfind("The tools manifest is malformed: ", 0), 0u) << trailing.error();
    EXPECT_TRUE(s.verify(catalogue().dump() + " \n"));

    // Optional fields default to empty; unknown keys are dropped.
    shell::Json extra = catalogue();
    extra["future"] = {1, 2};
    extra["tools"]["ffmpeg"]["platforms"]["linux_x86_64"]["flavour"] = "x";
    auto accepted = s.verify(extra.dump());
    ASSERT_TRUE(accepted) << accepted.error();
    const auto& m = accepted.value();
    EXPECT_EQ(m.release_url, "");
    EXPECT_TRUE(m.tools.at("ffmpeg").verify_args.empty());
    EXPECT_EQ(m.tools.at("ffmpeg").notes, "");
    EXPECT_EQ(m.tools.at("ffmpeg").platforms.at("linux_x86_64").origin, "");
    EXPECT_EQ(tool_install::canonical_json(m), tool_install::canonical_json(s.verify(catalogue().dump()).value()));
}

TEST(Manifest, EveryAssetIsValidatedInOrder) {
    Signed s;
    const std::string unsafe = "Unsafe path for ffmpeg on linux_x86_64";
    // Empty parts, a "." in the middle and a closing slash are tolerated. A path that starts with
    // a slash or a "." part, holds "..", or names no file is refused, even where it would stay
    // inside the folder, as ffmpeg/../x does.
    struct Row {
        std::string bin;
        bool safe;
    } bins[] = {
        {"ffmpeg/bin/ffmpeg", true}, {"ffmpeg//bin/./ffmpeg/", true}, {"ffmpeg", true},
        {"/usr/bin/ffmpeg", false},  {"../ffmpeg", false},            {"ffmpeg/../x", false},
        {"./ffmpeg", false},         {"", false},                     {".", false},
    };
    for (const auto& row : bins) EXPECT_EQ(s.error(catalogue(asset(row.bin))), row.safe ? "(accepted)" : unsafe) << row.bin;

    for (const char* name : {"dir/ffmpeg.tar.gz", "dir\\ffmpeg.tar.gz"}) {
        shell::Json a = asset();
        a["asset"] = name;
        EXPECT_EQ(s.error(catalogue(a)), unsafe) << name;
    }
    shell::Json direct = asset();
    direct["downloadUrl"] = "https://vendor.example/ffmpeg.tar.gz";
    EXPECT_EQ(s.error(catalogue(direct)), "Direct downloads require a supported vendor installer");
    shell::Json old_os = asset();
    // Only the form of the version is judged here. 12.4 passes for linux_x86_64 although
    // minimum_os_problem reports that the requirement cannot be checked there.
    old_os["minimumOS"] = "12.x";
    EXPECT_EQ(s.error(catalogue(old_os)), "Invalid minimum operating-system version for ffmpeg on linux_x86_64");
    old_os["minimumOS"] = "12.4";
    EXPECT_EQ(s.error(catalogue(old_os)), "(accepted)");

    // Another system's bad asset rejects the whole catalogue, and the first
    // in key order is the one named.
    shell::Json both = catalogue();
    // Tools are walked in key order, and platforms within each tool. aarch64_darwin sorts before
    // linux_x86_64 and zz_other, so its ../x is the one reported. Once aaa is added it comes
    // before ffmpeg, and its copied aarch64_darwin asset comes before its own bad linux_x86_64
    // one.
    both["tools"]["ffmpeg"]["platforms"]["aarch64_darwin"] = asset("../x");
    both["tools"]["ffmpeg"]["platforms"]["zz_other"] = asset("/abs");
    EXPECT_EQ(s.error(both), "Unsafe path for ffmpeg on aarch64_darwin");
    both["tools"]["aaa"] = both["tools"]["ffmpeg"];
    both["tools"]["aaa"]["platforms"]["linux_x86_64"] = asset("/abs");
    EXPECT_EQ(s.error(both), "Unsafe path for aaa on aarch64_darwin");
}

TEST(Manifest, VendorInstallerRule) {
    PlatformAsset magick;
    magick.version = "7.1.1-40";
    magick.asset = "ImageMagick-7.1.1-40-Q16-x64-dll.exe";
    magick.sha256 = std::string(64, 'c');
    magick.size = 10;
    magick.format = "windows-inno";
    magick.bin = "magick/magick.exe";
    magick.download_url = "https://vendor.example/installer.exe";
    const std::string refused = "Invalid original vendor installer for magick on windows_x86_64";
    EXPECT_EQ(tool_install::validate_asset("magick", "windows_x86_64", magick), std::nullopt);
    EXPECT_EQ(tool_install::validate_asset("magick", "linux_x86_64", magick),
              "Invalid original vendor installer for magick on linux_x86_64");
    // Each row breaks one rule on a copy of the valid record; a plain function pointer is enough
    // because the lambdas capture nothing. The limits are tried from both sides: 197 + 4 = 201
    // characters and a version of 65 fail here, 196 + 4 = 200 and 64 pass below.
    struct Row {
        const char* name;
        void (*change)(PlatformAsset&);
    } rows[] = {
        {"http", [](PlatformAsset& a) { a.download_url = "http://vendor.example/i.exe"; }},
        {"fragment", [](PlatformAsset& a) { a.download_url = "https://vendor.example/i.exe#x"; }},
        {"user name", [](PlatformAsset& a) { a.download_url = "https://me@vendor.example/i.exe"; }},
        {"no address", [](PlatformAsset& a) { a.download_url.reset(); }},
        {"upper-case digest", [](PlatformAsset& a) { a.sha256 = std::string(64, 'C'); }},
        {"short digest", [](PlatformAsset& a) { a.sha256 = std::string(63, 'c'); }},
        {"201 characters", [](PlatformAsset& a) { a.asset = std::string(197, 'a') + ".exe"; }},
        {"leading dot", [](PlatformAsset& a) { a.asset = ".setup.exe"; }},
        {"leading dash", [](PlatformAsset& a) { a.asset = "-setup.exe"; }},
        {"wrong ending", [](PlatformAsset& a) { a.asset = "setup.msi"; }},
        {"wrong bin", [](PlatformAsset& a) { a.bin = "magick/convert.exe"; }},
        {"size 0", [](PlatformAsset& a) { a.size = 0; }},
        {"version of 65", [](PlatformAsset& a) { a.version = std::string(65, '1'); }},
    };
    for (const auto& row : rows) {
        PlatformAsset a = magick;
        row.change(a);
        EXPECT_EQ(tool_install::validate_asset("magick", "windows_x86_64", a), refused) << row.name;
    }
    PlatformAsset longest = magick;
    longest.asset = std::string(196, 'a') + ".exe";
    longest.version = std::string(64, '1');
    EXPECT_EQ(tool_install::validate_asset("magick", "windows_x86_64", longest), std::nullopt) << "200 and 64 characters";
    // Only the format is set. A tar.gz asset without a download address is not held to the
    // installer's limits on size, digest, version and file name.
    PlatformAsset plain;
    plain.format = "tar.gz";
    EXPECT_EQ(tool_install::validate_asset("ffmpeg", "linux_x86_64", plain), std::nullopt) << "size 0 is fine here";
}

TEST(Manifest, OperatingSystemVersions) {
    using V = std::array<uint32_t, 3>;
    // One to three numeric parts, with the missing ones filled with zero, so 14 becomes 14.0.0.
    // Each part must fit in 32 bits: 4294967295 is the largest, and 4294967296 is refused instead
    // of wrapping round to 0. An empty part or a fourth one gives nullopt.
    struct Row {
        const char* text;
        std::optional<V> parts;
    } rows[] = {
        {"14", V{14, 0, 0}},      {"14.2", V{14, 2, 0}},   {"14.2.1", V{14, 2, 1}}, {"4294967295", V{4294967295u, 0, 0}},
        {"", std::nullopt},       {"14.", std::nullopt},   {".2", std::nullopt},    {"v14", std::nullopt},
        {"14.2.1.0", std::nullopt}, {"+14", std::nullopt}, {"4294967296", std::nullopt}, {"1 4", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(tool_install::numeric_os_version(row.text), row.parts) << row.text;
    EXPECT_EQ(tool_install::minimum_os_problem("linux_x86_64", std::nullopt, std::nullopt), std::nullopt);
    // The form is judged before the platform: 12.x is called invalid, while 12.4 is readable and
    // gets as far as the platform being unable to check it.
    EXPECT_EQ(tool_install::minimum_os_problem("linux_x86_64", "12.x", std::nullopt),
              "The tool's minimum operating-system version is invalid.");
    EXPECT_EQ(tool_install::minimum_os_problem("linux_x86_64", "12.4", std::nullopt),
              "This tool's operating-system requirement cannot be checked on this platform.");
}

TEST(Manifest, CanonicalFormKeepsTheRecordOrder) {
    Signed s;
    shell::Json a = asset();
    a["minimumOS"] = "12";
    auto m = s.verify(catalogue(a).dump(2));  // pretty-printed: the canonical form does not care
    ASSERT_TRUE(m) << m.error();
    // Fields come out in a fixed order without spaces, whatever the input looked like. Absent
    // texts are written as "", absent installTo and app as null, and an absent downloadUrl not at
    // all. minimumOS stays the text 12 and is not widened to 12.0.0. The literal is split so that
    // the 64-character digest can be put in.
    EXPECT_EQ(tool_install::canonical_json(m.value()),
              R"({"schema":1,"bundle":"tools-2026.11.0","releaseUrl":"","sourcesUrl":"","tools":{"ffmpeg":{"name":"FFmpeg",)"
              R"("license":"LGPL","homepage":"https://ffmpeg.example","verifyArgs":[],"notes":"","severity":"","platforms":)"
              R"({"linux_x86_64":{"version":"7.1","asset":"ffmpeg-7.1-linux.tar.gz","sha256":")" +
                  std::string(64, 'a') +
                  R"(","size":1234,"format":"tar.gz","bin":"ffmpeg/bin/ffmpeg","installTo":null,"app":null,"origin":"",)"
                  R"("minimumOS":"12"}}}}})");
}

TEST(Manifest, TheEmbeddedBundleConfiguration) {
    auto config = tool_install::bundle_config();
    EXPECT_EQ(config.default_bundle, "tools-2026.11.0");
    auto key = tool_install::decode_base64_strict(config.public_key);
    ASSERT_TRUE(key);
    // An Ed25519 public key is 32 bytes. With one of 31, verify_manifest would refuse every
    // catalogue and say that no key is configured.
    EXPECT_EQ(key->size(), 32u);
    EXPECT_NE(config.manifest_url.find("/right-click/tools/manifest.json"), std::string::npos);
    EXPECT_EQ(config.manifest_url.rfind("https://", 0), 0u);
    EXPECT_FALSE(tool_install::parse_bundle_config(R"({"manifestUrl":"x"})"));
}
