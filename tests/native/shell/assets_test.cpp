/*
 * Checks the files built into the program: the entry page and what it links to, the script hashes,
 * the content types, the page's security policy and the icons. The hash test walks list() and
 * fetches each script by its path, which holds the listing and the lookup against each other. The
 * policy parser is tried on small HTML texts, and page_policy() is then compared with the embedded
 * page itself. Icons are decoded from the served bytes, while the ICO and ICNS files are read from
 * the folder MORVANE_ICONS_DIR. The tests only read, so they need no order.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/assets.h"

namespace {

// A SHA-256 digest of 32 bytes becomes 44 base64 characters, which with the closing NUL fit the
// buffer of 64. EVP_EncodeBlock returns the length without the NUL, so the string ends at the
// right place.
std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char encoded[64] = {};
    int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(n));
}

}  // namespace

TEST(Assets, EntryPageAndItsReferencesAreEmbedded) {
    auto index = shell::assets::get("/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_NE(index->find("<title>Morvane</title>"), std::string::npos);
    EXPECT_NE(index->find("id=\"root\""), std::string::npos);
    // Takes only src and href values that start with a slash, the form the lookup expects. The
    // first group is the path without its quotes.
    std::regex reference(R"re((?:src|href)="(/[^"]+)")re");
    int references = 0;
    for (std::sregex_iterator it(index->begin(), index->end(), reference), end; it != end; ++it) {
        ++references;
        EXPECT_TRUE(shell::assets::get((*it)[1].str()).has_value()) << (*it)[1].str();
    }
    // Without a minimum the loop above would also pass on a page where the pattern found nothing.
    EXPECT_GE(references, 3) << "script, style sheet and icon";
}

// Keys are compared as they stand: other letter case, a missing first slash, an added last slash
// and a dot-dot part each miss.
TEST(Assets, LookupIsExact) {
    EXPECT_FALSE(shell::assets::get("/INDEX.html").has_value());
    EXPECT_FALSE(shell::assets::get("index.html").has_value());
    EXPECT_FALSE(shell::assets::get("/index.html/").has_value());
    EXPECT_FALSE(shell::assets::get("/../index.html").has_value());
}

TEST(Assets, ScriptHashesMatchTheServedBytes) {
    int scripts = 0;
    for (const auto& entry : shell::assets::list()) {
        bool script = entry.path.ends_with(".js") || entry.path.ends_with(".mjs");
        // Holds both ways: a script must have a hash, and a file that is no script must not have
        // one.
        ASSERT_EQ(!entry.script_hash.empty(), script) << entry.path;
        if (!script) continue;
        ++scripts;
        auto bytes = shell::assets::get(entry.path);
        ASSERT_TRUE(bytes.has_value()) << entry.path;
        EXPECT_EQ(entry.script_hash, "'sha256-" + sha256_base64(*bytes) + "'") << entry.path;
        // The quoted source form is 8 characters for the opening quote and "sha256-", 44 of base64
        // and a closing quote, 53 in all.
        EXPECT_EQ(entry.script_hash.size(), 53u);
    }
    EXPECT_GT(scripts, 0);
    // Equal counts show that no script is left out of the list of hashes and nothing is added to
    // it.
    EXPECT_EQ(shell::assets::script_hashes().size(), static_cast<size_t>(scripts));
}

// Browsers refuse a module script without a JavaScript type, and streaming compilation of
// WebAssembly needs application/wasm. The last row has its dot in a folder name, which is no
// extension.
TEST(Assets, MimeTypesLetModulesWorkersAndWasmLoad) {
    EXPECT_EQ(shell::assets::mime_type("/assets/main.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(shell::assets::mime_type("/assets/pdf.worker.mjs"), "text/javascript; charset=utf-8");
    EXPECT_EQ(shell::assets::mime_type("/x.wasm"), "application/wasm");
    EXPECT_EQ(shell::assets::mime_type("/x.CSS"), "text/css; charset=utf-8");
    EXPECT_EQ(shell::assets::mime_type("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(shell::assets::mime_type("/dir.v2/file"), "application/octet-stream");
}

TEST(Assets, PolicyIsReadFromTheMetaOfAnHtmlText) {
    struct Row {
        const char* name;
        const char* html;
        const char* policy;
    };
    const Row rows[] = {
        {"plain", R"(<meta http-equiv="Content-Security-Policy" content="default-src 'self'; worker-src 'self' blob:">)",
         "default-src 'self'; worker-src 'self' blob:"},
        {"content_first_single_quotes", R"(<META content='script-src "self"' HTTP-EQUIV='content-security-policy' />)", R"(script-src "self")"},
        {"spaces_around_equals", R"(<meta http-equiv = "Content-Security-Policy"  content = "img-src data:">)", "img-src data:"},
        {"another_meta_first", R"(<meta charset="UTF-8"><meta name="x" content="no"><meta http-equiv="Content-Security-Policy" content="a">)", "a"},
        {"refresh_is_not_a_policy", R"(<meta http-equiv="refresh" content="0; url=/x">)", ""},
        {"name_inside_another_attribute", R"(<meta data-http-equiv="Content-Security-Policy" data-content="x">)", ""},
        {"unterminated_value", R"(<meta http-equiv="Content-Security-Policy" content="default-src)", ""},
        {"no_meta", "<title>x</title>", ""},
    };
    // Attribute names must match whole but in either letter case, so data-http-equiv does not
    // count. A value ends at the kind of quote that opened it, which lets the other kind stand
    // inside. An unterminated value gives an empty policy instead of the rest of the text.
    for (const auto& row : rows) EXPECT_EQ(shell::assets::policy_from_html(row.html), row.policy) << row.name;
}

TEST(Assets, PagePolicyIsTheEmbeddedPagesOwnAndKeepsWorkersAndWasm) {
    const std::string& policy = shell::assets::page_policy();
    auto index = shell::assets::get("/index.html");
    ASSERT_TRUE(index.has_value());
    // The policy must appear in the page word for word, so the two cannot drift apart.
    EXPECT_NE(index->find("content=\"" + policy + "\""), std::string::npos) << policy;
    EXPECT_NE(policy.find("'wasm-unsafe-eval'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("worker-src 'self' blob:"), std::string::npos) << policy;
    // The quotes are part of the search: 'wasm-unsafe-eval' has its opening quote before "wasm",
    // so it does not match here.
    EXPECT_EQ(policy.find("'unsafe-eval'"), std::string::npos) << policy;
}

// The program's icon, rendered from its SVG at build time: each size is a
// picture of that size with an opaque middle and the tile's rounded corner
// left clear, and "/app-icon.png" is the largest of them.
TEST(Assets, RenderedIconsHaveTheirSizesAndAPicture) {
    struct Row {
        const char* path;
        int size;
    };
    for (const Row& row : {Row{"/icons/32x32.png", 32}, Row{"/icons/128x128.png", 128}, Row{"/icons/128x128@2x.png", 256},
                           Row{"/app-icon.png", 256}}) {
        auto bytes = shell::assets::get(row.path);
        ASSERT_TRUE(bytes.has_value()) << row.path;
        g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr));
        // Closing ends the decoding and reports a picture that was cut short, so it comes before
        // the pixels are read.
        ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr)) << row.path;
        // The picture belongs to the loader and is not released here; it stays valid as long as
        // the loader does.
        GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(picture), row.size) << row.path;
        EXPECT_EQ(gdk_pixbuf_get_height(picture), row.size) << row.path;
        ASSERT_TRUE(gdk_pixbuf_get_has_alpha(picture));
        const guchar* pixels = gdk_pixbuf_get_pixels(picture);
        int stride = gdk_pixbuf_get_rowstride(picture);
        // With alpha a pixel has four bytes, the last of them alpha. Rows are stepped by the
        // stride because they may be padded. With a stride of 128, pixel (16, 16) has its alpha at
        // 16 * 128 + 16 * 4 + 3 = 2115.
        auto alpha = [&](int x, int y) { return pixels[y * stride + x * 4 + 3]; };
        EXPECT_EQ(alpha(row.size / 2, row.size / 2), 255) << row.path;
        EXPECT_EQ(alpha(0, 0), 0) << row.path;
    }
    EXPECT_EQ(shell::assets::get("/app-icon.png"), shell::assets::get("/icons/128x128@2x.png"));
}

// The two bundle icons of other desktops hold the same three PNG pictures:
// the ICO's directory points at each one, the ICNS's lengths add up.
TEST(Assets, IcoAndIcnsHoldTheRenderedPictures) {
    // A file that cannot be opened gives an empty string, which the size checks below catch before
    // any byte is indexed.
    auto read = [](const std::string& name) {
        std::ifstream file(std::string(MORVANE_ICONS_DIR) + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    // Little-endian, as ICO stores its numbers: the loop starts at the last byte, so 03 00 gives
    // 3.
    auto le = [](const std::string& b, size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
        return v;
    };
    // Big-endian, as ICNS stores its lengths: the first byte is the highest.
    auto be = [](const std::string& b, size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
        return v;
    };
    const std::string png_signature("\x89PNG\r\n\x1a\n", 8);
    std::string ico = read("icon.ico");
    ASSERT_GE(ico.size(), 6u + 3 * 16);
    EXPECT_EQ(le(ico, 2, 2), 1u);
    ASSERT_EQ(le(ico, 4, 2), 3u);
    // The directory keeps a width in one byte, so 256 is written as 0.
    const int widths[] = {32, 128, 0};
    for (int i = 0; i < 3; ++i) {
        // The header takes 6 bytes and each entry 16, so the entries start at 6, 22 and 38.
        size_t entry = 6 + 16 * size_t(i);
        EXPECT_EQ(static_cast<unsigned char>(ico[entry]), widths[i]);
        uint32_t size = le(ico, entry + 8, 4), offset = le(ico, entry + 12, 4);
        // The offset is widened before the sum, so two large 32-bit values cannot wrap round and
        // pass.
        ASSERT_LE(size_t(offset) + size, ico.size());
        EXPECT_EQ(ico.substr(offset, 8), png_signature);
    }
    std::string icns = read("icon.icns");
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(icns.substr(0, 4), "icns");
    EXPECT_EQ(be(icns, 4), icns.size());
    std::vector<std::string> types;
    // An element's length includes its own 8 bytes of type and length, so adding it leads straight
    // to the next element.
    for (size_t at = 8; at + 8 <= icns.size(); at += be(icns, at + 4)) {
        types.push_back(icns.substr(at, 4));
        EXPECT_EQ(icns.substr(at + 8, 8), png_signature);
        // 16 is the element's header plus the PNG signature. The check also stops a length of zero
        // from holding the loop in one place.
        ASSERT_GE(be(icns, at + 4), 16u);
    }
    // These types stand for 32, 128 and 256 pixels, the sizes of the ICO in the same order.
    EXPECT_EQ(types, (std::vector<std::string>{"icp5", "ic07", "ic08"}));
}
