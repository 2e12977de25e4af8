#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "shell/assets.h"
#include "shell/http.h"
#include "shell/permissions.h"

namespace {

bool judge(const char* text) {
    sockaddr_storage storage{};
    if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr) == 1) {
        storage.ss_family = AF_INET;
    } else {
        EXPECT_EQ(inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr), 1) << text;
        storage.ss_family = AF_INET6;
    }
    return shell::http::is_public_address(reinterpret_cast<sockaddr*>(&storage));
}

}  // namespace

TEST(Http, AddressClassifier) {
    struct Row {
        const char* address;
        bool reachable;
    } rows[] = {
        {"93.184.216.34", true},  {"8.8.8.8", true},           {"2606:4700::1111", true},
        {"127.0.0.1", false},     {"127.255.0.9", false},      {"10.1.2.3", false},
        {"172.16.0.1", false},    {"172.31.255.255", false},   {"172.32.0.1", true},
        {"192.168.1.1", false},   {"169.254.169.254", false},  {"100.64.0.1", false},
        {"0.0.0.0", false},       {"224.0.0.1", false},        {"255.255.255.255", false},
        {"198.18.0.1", false},    {"192.0.2.5", false},        {"::1", false},
        {"::", false},            {"fe80::1", false},          {"fd12:3456::1", false},
        {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false}, {"::ffff:93.184.216.34", true},
        {"64:ff9b::a00:1", false}, {"2002:7f00:1::", false},   {"ff02::1", false},
    };
    for (const auto& row : rows) EXPECT_EQ(judge(row.address), row.reachable) << row.address;
}

TEST(Http, RefusesBeforeAnyConnection) {
    auto table = shell::permissions::build_authority(shell::assets::config_file("permissions.json"));
    ASSERT_TRUE(table.ok());
    auto admission = shell::permissions::admit(table.value(), "plugin:http|fetch", "main");
    ASSERT_TRUE(admission.ok());
    struct Row {
        const char* url;
        const char* error;
    } rows[] = {
        {"http://127.0.0.1:9/", "url not allowed: 127.0.0.1 is a local or private address"},
        {"http://localhost:9/x", "url not allowed: localhost is a local or private address"},
        {"https://[::1]:9/", "url not allowed: ::1 is a local or private address"},
        {"http://169.254.169.254/latest/meta-data", "url not allowed: 169.254.169.254 is a local or private address"},
        {"http://0x7f000001/", "url not allowed: 127.0.0.1 is a local or private address"},
        {"ftp://example.org/file", "url not allowed on the configured scope: ftp://example.org/file"},
        {"file:///etc/passwd", "url not allowed on the configured scope: file:///etc/passwd"},
        {"https://user:secret@example.org/", "addresses with credentials cannot be fetched: https://user:secret@example.org/"},
    };
    for (const auto& row : rows) {
        shell::http::FetchOptions options;
        options.url = row.url;
        auto fetched = shell::http::fetch(options, admission.value().scopes);
        ASSERT_FALSE(fetched.ok()) << row.url;
        EXPECT_EQ(fetched.error(), row.error);
    }
}

#ifdef MORVANE_TEST_COMMANDS
#include <cstdlib>
#include <filesystem>
#include <fstream>

// Test builds admit exactly the loopback ports a test names, on 127.0.0.1
// only; every other local address stays refused.
TEST(Http, TestBuildsAdmitOnlyTheNamedLoopbackPort) {
    auto table = shell::permissions::build_authority(shell::assets::config_file("permissions.json"));
    ASSERT_TRUE(table.ok());
    auto admission = shell::permissions::admit(table.value(), "plugin:http|fetch", "main");
    ASSERT_TRUE(admission.ok());
    auto dir = std::filesystem::temp_directory_path() / ("mrv-http-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "test-http.json";
    std::ofstream(file) << R"({"loopbackPorts": [9]})";
    ::setenv("MORVANE_TEST_HTTP", file.c_str(), 1);
    struct Row {
        const char* url;
        const char* error_start;
    } rows[] = {
        // Admitted: it gets as far as connecting (nothing listens on port 9).
        {"http://127.0.0.1:9/", "error sending request for url (http://127.0.0.1:9/)"},
        {"http://127.0.0.1:10/", "url not allowed: 127.0.0.1 is a local or private address"},
        {"http://localhost:9/", "url not allowed: localhost is a local or private address"},
        {"http://127.0.0.2:9/", "url not allowed: 127.0.0.2 is a local or private address"},
        {"http://10.0.0.1:9/", "url not allowed: 10.0.0.1 is a local or private address"},
    };
    for (const auto& row : rows) {
        shell::http::FetchOptions options;
        options.url = row.url;
        options.timeout_ms = 3000;
        auto fetched = shell::http::fetch(options, admission.value().scopes);
        ASSERT_FALSE(fetched.ok()) << row.url;
        EXPECT_EQ(fetched.error().rfind(row.error_start, 0), 0u) << row.url << ": " << fetched.error();
    }
    ::unsetenv("MORVANE_TEST_HTTP");
    auto refused = shell::http::fetch({"http://127.0.0.1:9/"}, admission.value().scopes);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "url not allowed: 127.0.0.1 is a local or private address");
    std::filesystem::remove_all(dir);
}
#endif
