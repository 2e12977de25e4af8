#include <gtest/gtest.h>

#include <string>

#include "app/context.h"
#include "shell/assets.h"
#include "shell/permissions.h"

using namespace shell::permissions;

namespace {

const Authority& table() {
    static const Authority authority = [] {
        auto built = build_authority(shell::assets::config_file("permissions.json"));
        EXPECT_TRUE(built.ok()) << built.error();
        return std::move(built).value();
    }();
    return authority;
}

std::string decide(const std::string& key, const std::string& label) {
    auto admitted = admit(table(), key, label);
    return admitted ? "allowed" : admitted.error();
}

const char* const kAllKinds[] = {"main", "quick", "quick-job-0b6f3c1e-8d2a-4f55-9a7e-3c2d1b0a9f88", "settings",
                                 "log",  "update", "tool-setup", "right-click-setup"};

}  // namespace

TEST(Permissions, GrantTableByWindow) {
    const std::string job = "quick-job-0b6f3c1e-8d2a-4f55-9a7e-3c2d1b0a9f88";
    struct Row {
        const char* key;
        std::string label;
        bool allowed;
    } rows[] = {
        {"plugin:window|close", "main", true},          {"plugin:window|close", "settings", true},
        {"plugin:window|close", "update", true},        {"plugin:window|close", "right-click-setup", true},
        {"plugin:window|close", job, true},             {"plugin:window|close", "log", false},
        {"plugin:window|close", "tool-setup", false},   {"plugin:window|destroy", "settings", true},
        {"plugin:window|destroy", "main", false},       {"plugin:window|destroy", "quick", false},
        {"plugin:window|set_title", "main", false},     {"plugin:window|set_title", job, true},
        {"plugin:window|set_title", "log", true},       {"plugin:dialog|open", "tool-setup", true},
        {"plugin:dialog|open", "log", false},           {"plugin:dialog|open", "update", false},
        {"plugin:shell|open", "tool-setup", true},      {"plugin:fs|read_file", "settings", false},
        {"plugin:fs|read_file", job, true},             {"plugin:http|fetch", "main", true},
        {"plugin:http|fetch", "update", false},         {"plugin:opener|reveal_item_in_dir", "main", true},
        {"plugin:store|set", "right-click-setup", true}, {"plugin:os|locale", "log", true},
        // Granted to no window at all.
        {"plugin:fs|size", "main", false},              {"plugin:window|minimize", "quick", false},
        {"plugin:notification|notify", "main", false},  {"plugin:updater|check", "update", false},
        {"plugin:webview|create_webview_window", "main", false},
        // Labels the patterns do not cover.
        {"plugin:store|get", "quick-job", false},       {"plugin:store|get", "quick-jobx", false},
        {"plugin:store|get", "Main", false},            {"plugin:store|get", "stranger", false},
    };
    for (const auto& row : rows) {
        std::string expected = row.allowed ? "allowed" : std::string("Command ") + row.key + " not allowed by ACL";
        EXPECT_EQ(decide(row.key, row.label), expected) << row.key << " from " << row.label;
    }
}

TEST(Permissions, WorkerWindowsShareTheRightsOfQuick) {
    const std::string job = "quick-job-0b6f3c1e-8d2a-4f55-9a7e-3c2d1b0a9f88";
    for (const auto& [key, grants] : table().grants) {
        EXPECT_EQ(decide(key, job), decide(key, "quick")) << key;
        EXPECT_NE(decide(key, "stranger"), "allowed") << key;
    }
    // Every window may use the store and the locale.
    for (const char* label : kAllKinds) EXPECT_EQ(decide("plugin:store|load", label), "allowed") << label;
}

TEST(Permissions, UnknownServicesAndMalformedKeysAreNotFound) {
    EXPECT_EQ(decide("plugin:nothing|here", "main"), "Command plugin:nothing|here not found");
    EXPECT_EQ(decide("plugin:fs", "main"), "Command plugin:fs not found");
    EXPECT_EQ(decide("fs|stat", "main"), "Command fs|stat not found");
    // A known service with a command it does not have is a refusal, not a lookup.
    EXPECT_EQ(decide("plugin:fs|format_disk", "main"), "Command plugin:fs|format_disk not allowed by ACL");
}

TEST(Permissions, AdmissionsCarryTheirScopes) {
    auto read_file = admit(table(), "plugin:fs|read_file", "main");
    ASSERT_TRUE(read_file.ok());
    ASSERT_EQ(read_file.value().scopes.size(), 2u) << "command scope 2, then the global fs scope";
    EXPECT_EQ(read_file.value().scopes[0], &table().command_scopes.at(2));
    EXPECT_EQ(read_file.value().scopes[1], &table().global_scopes.at("fs"));

    auto stat = admit(table(), "plugin:fs|stat", "main");
    ASSERT_TRUE(stat.ok());
    ASSERT_EQ(stat.value().scopes.size(), 1u);
    EXPECT_EQ(stat.value().scopes[0], &table().global_scopes.at("fs"));

    auto fetch = admit(table(), "plugin:http|fetch", "quick");
    ASSERT_TRUE(fetch.ok());
    ASSERT_EQ(fetch.value().scopes.size(), 1u) << "http has no global scope";
    EXPECT_TRUE(url_allowed("https://example.org:8443/a/b?c#d", fetch.value().scopes));
    EXPECT_TRUE(url_allowed("http://example.org", fetch.value().scopes));
    EXPECT_FALSE(url_allowed("ftp://example.org/file", fetch.value().scopes));
    EXPECT_FALSE(url_allowed("file:///etc/passwd", fetch.value().scopes));

    auto open_url = admit(table(), "plugin:opener|open_url", "main");
    ASSERT_TRUE(open_url.ok());
    for (const char* url : {"mailto:someone@example.org", "tel:+49301234", "https://example.org/x", "http://a"})
        EXPECT_TRUE(url_allowed(url, open_url.value().scopes)) << url;
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "ssh://host"})
        EXPECT_FALSE(url_allowed(url, open_url.value().scopes)) << url;
}

TEST(Permissions, DenyEntriesWinOverAllowEntries) {
    ScopeLists lists{{{{"url", "https://*"}}}, {{{"url", "https://blocked.example/*"}}}};
    std::vector<const ScopeLists*> scopes{&lists};
    EXPECT_TRUE(url_allowed("https://fine.example/x", scopes));
    EXPECT_FALSE(url_allowed("https://blocked.example/x", scopes));

    // A refused-command row beats a grant for the same window.
    auto built = build_authority(R"({
        "windowGroups": {"all": ["*"], "main": ["main"]},
        "services": ["store"],
        "grants": [{"service": "store", "windows": ["all"], "commands": ["set"]}],
        "refused": [{"service": "store", "windows": ["main"], "commands": ["set"]}]})");
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_TRUE(admit(built.value(), "plugin:store|set", "settings").ok());
    EXPECT_EQ(admit(built.value(), "plugin:store|set", "main").error(), "Command plugin:store|set not allowed by ACL");
}

TEST(Permissions, LabelGlobs) {
    struct Row {
        const char* pattern;
        const char* label;
        bool matches;
    } rows[] = {{"quick-job-*", "quick-job-", true}, {"quick-job-*", "quick-job-x", true}, {"quick-job-*", "quick-job", false},
                {"quick-job-*", "xquick-job-1", false}, {"*", "", true}, {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},
                {"log?", "logs", true}, {"log?", "log", false}, {"main", "main2", false}};
    for (const auto& row : rows)
        EXPECT_EQ(LabelGlob::compile(row.pattern).value().matches(row.label), row.matches) << row.pattern << " " << row.label;
    for (const char* bad : {"", "quick-[", "main{1,2}", "a\\*"}) EXPECT_FALSE(LabelGlob::compile(bad).ok()) << bad;
}

TEST(Permissions, ABrokenTableFailsTheContextBuild) {
    std::string config(shell::assets::config_file("app.json"));
    ASSERT_TRUE(app::build_context(config).ok());
    struct Row {
        const char* table;
        const char* why;
    } rows[] = {
        {R"({"windowGroups": {"g": ["quick-[job"]}, "services": [], "grants": []})", "invalid window-label pattern"},
        {R"({"windowGroups": {}, "services": ["fs"], "grants": [{"service": "fs", "windows": ["nobody"], "commands": ["stat"]}]})",
         "unknown window group"},
        {R"({"windowGroups": {"g": ["main"]}, "services": ["fs"], "grants": [{"service": "fs", "windows": ["g"], "commands": ["stat"], "scope": 9}]})",
         "unknown scope 9"},
        {R"({"windowGroups": {"g": ["main"]}, "services": [], "grants": [{"service": "fs", "windows": ["g"], "commands": ["stat"]}]})",
         "unknown service fs"},
        {"[1, 2", "invalid permission table"},
    };
    for (const auto& row : rows) {
        auto built = app::build_context(config, row.table);
        ASSERT_FALSE(built.ok()) << row.table;
        EXPECT_NE(built.error().find(row.why), std::string::npos) << built.error();
    }
}

TEST(Permissions, OnlyTheCoreEmitsInItsAreas) {
    for (const char* native : {"main://open-files", "quick://jobs", "tools://install-progress", "settings://snapshot",
                               "update-window://closed", "vessa://drag-drop", "store://change", "ffmpeg-log",
                               "download_progress"})
        EXPECT_TRUE(is_native_event(table(), native)) << native;
    for (const char* page : {"mrv-portable-quick-editor", "converter://ping", "mainly://x", "log"})
        EXPECT_FALSE(is_native_event(table(), page)) << page;
}
