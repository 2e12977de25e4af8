#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>

#include "shell/assets.h"

namespace {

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
    std::regex reference(R"re((?:src|href)="(/[^"]+)")re");
    int references = 0;
    for (std::sregex_iterator it(index->begin(), index->end(), reference), end; it != end; ++it) {
        ++references;
        EXPECT_TRUE(shell::assets::get((*it)[1].str()).has_value()) << (*it)[1].str();
    }
    EXPECT_GE(references, 3) << "script, style sheet and icon";
}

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
        ASSERT_EQ(!entry.script_hash.empty(), script) << entry.path;
        if (!script) continue;
        ++scripts;
        auto bytes = shell::assets::get(entry.path);
        ASSERT_TRUE(bytes.has_value()) << entry.path;
        EXPECT_EQ(entry.script_hash, "'sha256-" + sha256_base64(*bytes) + "'") << entry.path;
        EXPECT_EQ(entry.script_hash.size(), 53u);
    }
    EXPECT_GT(scripts, 0);
    EXPECT_EQ(shell::assets::script_hashes().size(), static_cast<size_t>(scripts));
}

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
    for (const auto& row : rows) EXPECT_EQ(shell::assets::policy_from_html(row.html), row.policy) << row.name;
}

TEST(Assets, PagePolicyIsTheEmbeddedPagesOwnAndKeepsWorkersAndWasm) {
    const std::string& policy = shell::assets::page_policy();
    auto index = shell::assets::get("/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_NE(index->find("content=\"" + policy + "\""), std::string::npos) << policy;
    EXPECT_NE(policy.find("'wasm-unsafe-eval'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("worker-src 'self' blob:"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("'unsafe-eval'"), std::string::npos) << policy;
}
