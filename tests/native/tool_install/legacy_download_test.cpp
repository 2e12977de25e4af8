// The older all-tools zip download against the loopback vendor host, in a
// private home: only an address and digest that the
// signed catalogue lists are ever fetched, a body with the wrong digest
// never reaches the tool folder, and a listed zip ends up unpacked with
// tools that really run (ffmpeg is Debian's, behind a script; the other two
// print versions no system program prints, so the answer proves they ran).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <mutex>

#include "../support/vendor_host.h"
#include "app/command_table.h"
#include "archive_fixture.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "tool_install/catalogue.h"
#include "tool_install/legacy_commands.h"

namespace {

namespace fs = std::filesystem;
using namespace archive_fixture;
using shell::Json;
using test_support::VendorHost;
using Server = VendorHost::Server;

// kBundle and kAsset go both into the published catalogue and into the addresses built by
// primary_path and fallback_path, so a changed name moves the listing and the served zip together.
const std::string kBundle = "tools-2026.11.0";
const std::string kAsset = "all-tools-linux.zip";
// Compared as a whole sentence, so a wrong address and a wrong digest must be refused in the same
// words.
const std::string kRefused = "This download is not in the signed tool catalogue";

using test_support::sha256_hex;

// The cast to unsigned char comes first because toupper is undefined for a negative char value.
std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// The three tools below one top folder, as the older zip holds them.
std::string tools_zip(const std::string& marker) {
    // The marker text is the one thing that varies between two zips from this helper, so a
    // different marker means different bytes and a different digest. The scripts are packed
    // without execute bits (0644), which lets a test see that installing them sets the bits.
    engine_support::TempDir dir;
    const fs::path zip = dir.path / "tools.zip";
    write_archive(zip,
                  {dir_at("tools/"), dir_at("tools/ffmpeg/"), dir_at("tools/ffmpeg/bin/"),
                   file_at("tools/ffmpeg/bin/ffmpeg", "#!/bin/sh\nexec /usr/bin/ffmpeg \"$@\"\n", 0644),
                   dir_at("tools/pandoc/"), file_at("tools/pandoc/pandoc", "#!/bin/sh\necho 'pandoc 3.1.9'\n", 0644),
                   dir_at("tools/magick/"),
                   file_at("tools/magick/magick", "#!/bin/sh\necho 'Version: ImageMagick 7.1.1-21'\n", 0644),
                   file_at("tools/marker.txt", marker)},
                  Kind::Zip);
    return read(zip);
}

// The data directory, catalogue, emission observer and environment variable set here are shared by
// the whole process, so SetUp and TearDown must stay a pair: what one installs the other takes
// back, or the next test starts with this one's state.
class LegacyDownload : public ::testing::Test {
protected:
    void SetUp() override {
        home_.keep("MORVANE_TEST_TOOLS_BUNDLE", host_.bundle_config());
        tool_install::set_data_directory((home_.root.path / "data").string());
        // A catalogue loaded by an earlier test in this process would otherwise answer for this
        // one's host.
        tool_install::reset_catalogue_for_tests();
        // The observer captures the fixture and appends under the lock, so reports may arrive on
        // another thread while the test reads them.
        shell::set_emission_observer([this](const shell::Emission& e) {
            std::lock_guard lock(mutex_);
            if (e.event == "download_progress") progress_.push_back(e.payload);
        });
    }
    void TearDown() override {
        // Removed first, since the observer holds a pointer to this fixture and must not be called
        // once the fixture is gone.
        shell::set_emission_observer({});
        tool_install::reset_catalogue_for_tests();
        tool_install::set_data_directory("");
        unsetenv("MORVANE_TEST_TOOLS_BUNDLE");
    }

    // The bundle folder sits beside the manifest: for a manifest at /a/b/list.json this gives
    // /a/b/tools-2026.11.0/all-tools-linux.zip.
    std::string primary_path() const {
        std::string m = host_.manifest_path();
        return m.substr(0, m.rfind('/')) + "/" + kBundle + "/" + kAsset;
    }
    std::string fallback_path() const {
        return host_.info().at("fallbackBasePath").get<std::string>() + "/" + kBundle + "/" + kAsset;
    }
    // Adds up both servers, so zero means that neither listed address was asked for the zip.
    size_t asset_requests() const {
        return host_.count(Server::Primary, primary_path()) + host_.count(Server::Fallback, fallback_path());
    }

    // Signs and publishes a catalogue whose one asset is the zip with `digest`.
    void publish_catalogue(const std::string& digest, uint64_t size) {
        // Digest and size are taken as given and not worked out from what the host serves, so a
        // test can list one zip and serve another.
        Json asset{{"version", "1.0"}, {"asset", kAsset}, {"sha256", digest}, {"size", size},
                   {"format", "zip"},  {"bin", "ffmpeg/bin/ffmpeg"}};
        Json catalogue{{"schema", 1},
                       {"bundle", kBundle},
                       {"releaseUrl", "https://example.invalid/release"},
                       {"sourcesUrl", "https://example.invalid/sources"},
                       {"tools",
                        {{"ffmpeg",
                          {{"name", "FFmpeg"},
                           {"license", "test"},
                           {"homepage", "https://example.invalid/"},
                           {"platforms", {{"linux_x86_64", asset}}}}}}}};
        host_.publish(Server::Primary, host_.manifest_path(), catalogue.dump());
    }
    // The zip on both servers, listed with its own digest.
    std::string publish_zip(const std::string& marker) {
        const std::string zip = tools_zip(marker);
        // The same bytes go to both servers, so the one listed digest fits whichever address is
        // used.
        host_.publish_raw(Server::Primary, primary_path(), zip);
        host_.publish_raw(Server::Fallback, fallback_path(), zip);
        publish_catalogue(sha256_hex(zip), zip.size());
        return zip;
    }

    // Returns a copy made under the lock, so callers can walk it without holding up the observer.
    std::vector<Json> progress() {
        std::lock_guard lock(mutex_);
        return progress_;
    }

    PrivateHome home_;
    VendorHost host_;
    std::mutex mutex_;
    std::vector<Json> progress_;
};

}  // namespace

TEST_F(LegacyDownload, EitherListedAddressDownloadsUnpacksAndRunsTheTools) {
    const std::string zip = publish_zip("first");
    // The fallback address with the digest in capitals: letter case is no difference.
    auto answer = tool_install::download_dependencies(host_.url(Server::Fallback, fallback_path()), upper(sha256_hex(zip)));
    ASSERT_TRUE(answer) << answer.error();
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // line depends on the installed ffmpeg and is left open.
    EXPECT_EQ(answer.value().rfind("FFmpeg: ffmpeg version ", 0), 0u) << answer.value();
    // The script itself prints "Version: ImageMagick 7.1.1-21", so the label before it in the
    // answer is just "Magick" without a colon.
    EXPECT_NE(answer.value().find("; Pandoc: pandoc 3.1.9; Magick Version: ImageMagick 7.1.1-21"), std::string::npos)
        << answer.value();
    // The zip's top folder is dropped: tools/marker.txt in the archive lands as marker.txt
    // directly in the tool folder.
    EXPECT_EQ(read(home_.tools() / "marker.txt"), "first");
    struct stat st{};
    ASSERT_EQ(stat((home_.tools() / "ffmpeg/bin/ffmpeg").c_str(), &st), 0);
    // The entry was packed as 0644, so the execute bits come from the install step. The mask
    // leaves out the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(host_.count(Server::Fallback, fallback_path()), 1u);
    EXPECT_EQ(host_.count(Server::Primary, primary_path()), 0u) << "only the address asked for is fetched";
    // No archive, partial file or staging folder stays behind.
    EXPECT_TRUE(fs::is_empty(home_.tools() / ".downloads"));
    for (const auto& e : fs::directory_iterator(home_.tools()))
        EXPECT_EQ(e.path().filename().string().rfind(".zip-staging-", 0), std::string::npos) << e.path();
    auto reports = progress();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), Json(100.0)) << "the last report is the whole body";
    for (const auto& p : reports) EXPECT_TRUE(p.is_number() && p.get<double>() >= 0 && p.get<double>() <= 100) << p;

    // The primary address, through the registered command, replaces what is there.
    const std::string second = publish_zip("second");
    // publish_zip has just replaced the listing, and a catalogue still held in memory would carry
    // the digest of the "first" zip.
    tool_install::reset_catalogue_for_tests();
    fs::remove_all(home_.root.path / "data");  // else the verified disk copy, with the old digest, answers first
    app::register_all_commands();
    const auto* command = shell::commands::find_command("download_dependencies");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->mode, shell::commands::Mode::Async) << "it downloads and runs programs: never on the event loop";
    // check_args answers with a value when the arguments are wrong, so has_value means the call
    // was turned down.
    EXPECT_TRUE(shell::commands::check_args(*command, Json{{"url", "https://x/"}}).has_value()) << "sha256 is required";
    // The body is called directly on this thread, so the test needs no event loop although the
    // command is marked Async.
    auto via = command->body({Json{{"url", host_.url(Server::Primary, primary_path())}, {"sha256", sha256_hex(second)}},
                              "main", command->name});
    ASSERT_TRUE(via) << via.error();
    EXPECT_EQ(via.value().get<std::string>().rfind("FFmpeg: ", 0), 0u);
    EXPECT_EQ(read(home_.tools() / "marker.txt"), "second");
    EXPECT_EQ(host_.count(Server::Primary, primary_path()), 1u);
}

TEST_F(LegacyDownload, AnythingTheCatalogueDoesNotListIsRefusedBeforeAnyRequest) {
    const std::string zip = publish_zip("never");
    const std::string digest = sha256_hex(zip);
    const std::string primary = host_.url(Server::Primary, primary_path());
    std::string other_digest = digest;
    // Changes one digit and keeps the length: a leading 0 becomes 1 and anything else becomes 0,
    // so the result is still hex and surely different.
    other_digest[0] = other_digest[0] == '0' ? '1' : '0';
    std::string http = primary;
    http.replace(0, 5, "http");
    // The unlisted address really serves the listed zip, so neither a missing file nor a wrong
    // body can explain the refusal.
    host_.publish_raw(Server::Primary, primary_path() + ".other", zip);
    const struct {
        const char* why;
        std::string url, sha256;
    } cases[] = {
        {"an address the catalogue does not list", primary + ".other", digest},
        {"a listed address with another digest", primary, other_digest},
        {"a listed address with a shortened digest", primary, digest.substr(0, 63)},
        {"a listed address with an empty digest", primary, ""},
        {"the listed address over plain http", http, digest},
        {"the asset's file name alone", kAsset, digest},
    };
    for (const auto& c : cases) {
        auto answer = tool_install::download_dependencies(c.url, c.sha256);
        // An assertion and not an expectation, because error() is read next and needs a failed
        // answer.
        ASSERT_FALSE(answer) << c.why;
        EXPECT_EQ(answer.error(), kRefused) << c.why;
    }
    EXPECT_EQ(asset_requests(), 0u);
    // asset_requests counts just the two listed paths, so the unlisted one is counted separately.
    EXPECT_EQ(host_.count(Server::Primary, primary_path() + ".other"), 0u);
    EXPECT_FALSE(fs::exists(home_.tools() / "marker.txt"));
    // No progress report either: the refusal comes before the download starts to report.
    EXPECT_TRUE(progress().empty());
}

TEST_F(LegacyDownload, WithoutACatalogueNothingIsFetched) {
    const std::string zip = tools_zip("never");
    host_.publish_raw(Server::Primary, primary_path(), zip);
    // The zip is served and its digest is right; the manifest alone answers 404, so the missing
    // catalogue is what stops the download.
    host_.set_rules({{"primary", {{host_.manifest_path(), {{"status", 404}}}}}});
    auto answer = tool_install::download_dependencies(host_.url(Server::Primary, primary_path()), sha256_hex(zip));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("Couldn't load tool downloads (", 0), 0u) << answer.error();
    EXPECT_EQ(asset_requests(), 0u);
    EXPECT_FALSE(fs::exists(home_.tools() / "marker.txt"));
}

TEST_F(LegacyDownload, ABodyWithAnotherDigestLeavesTheToolFolderAsItWas) {
    // What was unpacked before stays exactly as it is.
    put(home_.tools() / "marker.txt", "before");
    // The zip holds this path too, so a half-finished install would show up as changed content.
    put(home_.tools() / "pandoc/pandoc", "old pandoc", fs::perms(0755));
    const auto before = snapshot(home_.tools());
    const std::string listed = tools_zip("listed");
    const std::string served = tools_zip("served");  // a sound zip, only not the listed one
    host_.publish_raw(Server::Primary, primary_path(), served);
    // The request matches the catalogue and passes that check, so the failure must come from the
    // body. Both markers are six letters long, so the packed files have equal lengths and a size
    // check alone may not notice the swap.
    publish_catalogue(sha256_hex(listed), listed.size());
    const std::string url = host_.url(Server::Primary, primary_path());
    auto answer = tool_install::download_dependencies(url, sha256_hex(listed));
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find(url), std::string::npos) << "the sentence names the address: " << answer.error();
    // One request: a mismatch is not tried again at the same address.
    EXPECT_EQ(host_.count(Server::Primary, primary_path()), 1u);
    // The download works in .downloads, so its path is passed along here and its content is
    // checked on its own below.
    EXPECT_EQ(snapshot(home_.tools(), home_.tools() / ".downloads"), before);
    EXPECT_TRUE(fs::is_empty(home_.tools() / ".downloads")) << "the mismatched body is deleted";
}
