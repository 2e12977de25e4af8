/*
 * Checks the context built from the embedded app.json, the semantic version parser, and the D-Bus
 * names derived from an application identifier. The first test compares the built context with
 * literal values, so an edit to app.json has to be matched here. The others pass literals straight
 * to the functions and need no files.
 */
#include <gtest/gtest.h>

#include "app/context.h"
#include "shell/assets.h"
#include "shell/single_instance.h"

TEST(Context, EmbeddedConfigurationBuilds) {
    auto built = app::build_context(shell::assets::config_file("app.json"));
    // Every check below reads the built value, so a failed build has to end the test here.
    ASSERT_TRUE(built.ok()) << built.error();
    const auto& context = built.value();
    EXPECT_EQ(context.product_name, "Morvane");
    EXPECT_EQ(context.identifier, "co.morvane.converter");
    EXPECT_EQ(context.version, "2.1.2");
    EXPECT_EQ(context.package.version.major, 2u);
    EXPECT_EQ(context.package.version.minor, 1u);
    EXPECT_EQ(context.package.version.patch, 2u);
    EXPECT_EQ(context.package.description, "Morvane - the all in one, securely local file converter");
    ASSERT_EQ(context.windows.size(), 1u);
    const auto& main = context.windows[0];
    EXPECT_EQ(main.config.label, "main");
    EXPECT_EQ(main.config.url, "index.html");
    EXPECT_EQ(main.config.title, "Morvane");
    EXPECT_EQ(main.config.width, 860);
    EXPECT_EQ(main.config.height, 340);
    EXPECT_FALSE(main.create) << "the shell opens no window by itself";
    EXPECT_TRUE(context.updater["requireSignedVersion"].get<bool>());
    std::string endpoint = context.updater["endpoints"][0];
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/api/desktop/update?target={{target}}&arch={{arch}}&current={{current_version}}"));
    // Compares the length alone, which catches a key cut short or carrying extra characters.
    EXPECT_EQ(context.updater["pubkey"].get<std::string>().size(), 152u);
}

TEST(Context, BrokenLiteralsFailTheBuild) {
    EXPECT_FALSE(app::build_context("not json").ok());
    // Valid JSON from here on: this literal has a two-part version, the next lacks productName.
    EXPECT_FALSE(app::build_context(R"({"productName":"M","identifier":"x","version":"2.1"})").ok());
    EXPECT_FALSE(app::build_context(R"({"identifier":"x","version":"2.1.2"})").ok());
}

TEST(Context, SemanticVersions) {
    struct Row {
        // The refused rows cover a wrong number of parts, a leading zero, a letter, empty text, an
        // empty pre-release after the hyphen and a leading minus.
        const char* text;
        bool ok;
    } rows[] = {{"2.1.2", true},  {"0.0.0", true},   {"1.0.0-rc.1+b5", true}, {"2.1", false}, {"2.1.2.3", false},
                {"02.1.2", false}, {"2.x.2", false}, {"", false},             {"1.0.0-", false}, {"-1.0.0", false}};
    for (const auto& row : rows) EXPECT_EQ(app::parse_semantic_version(row.text).ok(), row.ok) << row.text;
    auto v = app::parse_semantic_version("1.0.0-rc.1+b5").value();
    EXPECT_EQ(v.pre_release, "rc.1");
    EXPECT_EQ(v.build, "b5");
}

TEST(SingleInstance, BusNameAndPathFollowTheIdentifier) {
    EXPECT_EQ(shell::single_instance::bus_name("co.morvane.converter"), "co.morvane.converter.SingleInstance");
    EXPECT_EQ(shell::single_instance::object_path("co.morvane.converter"), "/co/morvane/converter/SingleInstance");
    // D-Bus object paths allow no hyphen, so it becomes an underscore, while each dot starts a new
    // path element.
    EXPECT_EQ(shell::single_instance::object_path("a-b.c"), "/a_b/c/SingleInstance");
}
