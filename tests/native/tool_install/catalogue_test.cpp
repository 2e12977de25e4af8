// Catalogue loading against the real loopback vendor host: the disk copy,
// the network path with its two addresses and time budget, the background
// refresh and its event, shared refreshes, and the client's refusals. Each
// test has its own host (own CA, own signing key) and its own data folder.
#include "tool_install/catalogue.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../support/vendor_host.h"
#include "shell/app.h"
#include "tool_install/http_client.h"

namespace {

using namespace std::chrono_literals;
using test_support::VendorHost;
using Server = VendorHost::Server;
using Clock = std::chrono::steady_clock;

// A catalogue as the vendor publishes it; `spacing` changes the bytes, not the content.
std::string catalogue_text(const std::string& bundle, const std::string& version, int spacing = -1) {
    // The digest, size and addresses are made up: these tests load the catalogue and download no
    // asset.
    shell::Json asset = {{"version", version},
                         {"asset", "ffmpeg-" + version + "-linux.tar.gz"},
                         {"sha256", std::string(64, 'b')},
                         {"size", 4096},
                         {"format", "tar.gz"},
                         {"bin", "ffmpeg/bin/ffmpeg"}};
    shell::Json json = {{"schema", 1},
                        {"bundle", bundle},
                        {"releaseUrl", "https://example.invalid/release"},
                        {"sourcesUrl", "https://example.invalid/sources"},
                        {"tools",
                         {{"ffmpeg",
                           {{"name", "FFmpeg"},
                            {"license", "LGPL-2.1"},
                            {"homepage", "https://example.invalid/ffmpeg"},
                            {"platforms", {{"linux_x86_64", asset}}}}}}}};
    // The default of -1 gives one compact line, while 2 indents. Both parse to the same catalogue,
    // but a signature made for one does not fit the other.
    return json.dump(spacing);
}

std::string ffmpeg_version(const tool_install::Manifest& m) {
    return m.tools.at("ffmpeg").platforms.at("linux_x86_64").version;
}

// Turns success and failure into one string, so a single comparison covers both and a mismatch
// prints the real reason. A success reads like "(catalogue tools-2026.11.0 7.1)"; the parentheses
// tell it from an error sentence.
std::string outcome(const shell::Result<tool_install::Manifest>& r) {
    return r ? "(catalogue " + r.value().bundle + " " + ffmpeg_version(r.value()) + ")" : r.error();
}

// Needs a start taken from the steady clock, which does not jump when the system time is changed.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class ToolCatalogue : public ::testing::Test {
protected:
    // The data folder and the configuration are in place before the catalogue state is reset, so
    // the first load of a test starts from nothing and sees this test's host.
    void SetUp() override {
        std::string base = (std::filesystem::temp_directory_path() / "mrv-catalogue-XXXXXX").string();
        // mkdtemp replaces the X's in the string's own buffer, so base holds the real folder name
        // from here on.
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        // A name inside the new folder that is not created here. Tests can therefore tell from its
        // existence whether something was written.
        data_ = base + "/co.morvane.converter";
        tool_install::set_data_directory(data_);
        use_config(host_.bundle_config());
        tool_install::reset_catalogue_for_tests();
        // Events can come from the background refresh, on another thread than the test's, so what
        // the observer records is guarded by the mutex.
        shell::set_emission_observer([this](const shell::Emission& e) {
            std::lock_guard lock(events_mutex_);
            events_.push_back(e.event);
            if (e.event == tool_install::kCatalogueChangedEvent) {
                // Inside this lambda a failed ASSERT leaves only the observer; the test is marked
                // as failed but goes on.
                ASSERT_FALSE(e.label.has_value());
                EXPECT_TRUE(e.payload.is_null());
                // What a window that reloads on the event would be answered.
                auto seen = tool_install::load_manifest(false);
                // Keeps what a load answered during the event. The mutex is held meanwhile, so
                // that load must not emit an event itself on this thread: the observer would wait
                // for its own lock.
                version_seen_at_event_ = seen ? ffmpeg_version(seen.value()) : seen.error();
            }
        });
    }
    // The reset comes first because it ends a running refresh. Otherwise the refresh could still
    // use the observer, which captures this fixture, or write into the folder while it is being
    // removed.
    void TearDown() override {
        tool_install::reset_catalogue_for_tests();
        shell::set_emission_observer({});
        unsetenv("MORVANE_TEST_TOOLS_BUNDLE");
        tool_install::set_data_directory("");
        std::error_code ignored;
        // data_ is one level below the folder from mkdtemp, so its parent is what has to go. The
        // error code keeps a failed removal from throwing.
        std::filesystem::remove_all(std::filesystem::path(data_).parent_path(), ignored);
    }

    void use_config(const std::string& file) { setenv("MORVANE_TEST_TOOLS_BUNDLE", file.c_str(), 1); }

    // A bundle configuration like the host's with some keys changed.
    void use_config_with(const shell::Json& changes) {
        // Starts from the host's own configuration each time, so changes from one table row do not
        // carry over to the next.
        shell::Json config = shell::parse_json(VendorHost::read_file(host_.bundle_config()), nullptr);
        // A null value is stored as a JSON null; the key is not removed.
        for (const auto& [key, value] : changes.items()) config[key] = value;
        std::string file = host_.dir() + "/changed-bundle.json";
        VendorHost::write_file(file, config.dump());
        use_config(file);
    }

    std::string manifest_file() const { return data_ + "/tools-manifest.json"; }
    std::string signature_file() const { return data_ + "/tools-manifest.json.sig"; }

    // Takes the signature separately and does not check it, so a test can store a pair that does
    // not match.
    void seed_cache(const std::string& text, const std::string& signature) {
        VendorHost::write_file(manifest_file(), text);
        VendorHost::write_file(signature_file(), signature);
    }
    // The matching pair: signed with this host's key over exactly these bytes.
    void seed_cache(const std::string& text) { seed_cache(text, host_.sign(text)); }

    size_t changed_events() {
        std::lock_guard lock(events_mutex_);
        return std::count(events_.begin(), events_.end(), tool_install::kCatalogueChangedEvent);
    }
    std::string version_seen_at_event() {
        std::lock_guard lock(events_mutex_);
        return version_seen_at_event_;
    }
    void wait_for_background() { ASSERT_TRUE(tool_install::wait_for_background_refresh_for_tests(20s)); }

    // Starts with the fixture, before SetUp asks it for its configuration.
    VendorHost host_;
    std::string data_;
    // Guards events_ and version_seen_at_event_, which the observer writes and the two getters
    // read.
    std::mutex events_mutex_;
    std::vector<std::string> events_;
    std::string version_seen_at_event_;
};

const std::string kBundle = "tools-2026.11.0";  // the host's defaultBundle

}  // namespace

TEST_F(ToolCatalogue, ColdStartWithNothingListeningNamesBothAddresses) {
    const std::string primary = host_.manifest_url(), fallback = host_.fallback_manifest_url(kBundle);
    host_.stop();
    auto result = tool_install::load_manifest(false);
    ASSERT_FALSE(result);
    const std::string& e = result.error();
    const std::string head = "Couldn't load tool downloads (" + primary + ": ";
    // rfind with position 0 looks at the start only, so this asks whether the error begins with
    // head.
    EXPECT_EQ(e.rfind(head, 0), 0u) << e;
    // The failures are joined in the order of the attempts, the primary's first, with "; " between
    // them.
    auto second = e.find("; " + fallback + ": ");
    EXPECT_NE(second, std::string::npos) << e;
    EXPECT_EQ(e.back(), ')') << e;
    EXPECT_EQ(e.find("timed out"), std::string::npos) << "a refused connection fails at once: " << e;
    // A failed load must not leave a cache file behind.
    EXPECT_FALSE(std::filesystem::exists(manifest_file()));

    // That run went to the network itself, so no background refresh follows,
    // not even once a valid disk copy and a live host are there.
    VendorHost later;
    // There is deliberately no reset here: the state left by the failed load has to carry over,
    // because it is what this half tests. The new host has its own CA and key, so the
    // configuration must change with it.
    use_config(later.bundle_config());
    const std::string text = catalogue_text(kBundle, "7.0");
    // Signed by the new host, since its key is the one that the configuration now names.
    seed_cache(text, later.sign(text));
    // A different version, so a refresh that ran after all would show both as a request and as a
    // changed event.
    later.publish(Server::Primary, later.manifest_path(), catalogue_text(kBundle, "7.1"));
    auto from_disk = tool_install::load_manifest(false);
    EXPECT_EQ(outcome(from_disk), "(catalogue tools-2026.11.0 7.0)");
    wait_for_background();
    // The wait above can return at once when nothing is running. This pause gives a refresh that
    // starts late the time to show itself in the request log.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(later.requests().empty());
    EXPECT_EQ(changed_events(), 0u);
}

TEST_F(ToolCatalogue, PrimaryNotFoundThenFallbackHangingUsesTheFallbacksShare) {
    // Both hosts have a valid catalogue, so each failure below comes from the rules and not from a
    // missing file.
    host_.publish(Server::Primary, host_.manifest_path(), catalogue_text(kBundle, "7.1"));
    host_.publish(Server::Fallback, host_.fallback_manifest_path(kBundle), catalogue_text(kBundle, "7.2"));
    struct Row {
        const char* name;
        shell::Json rule;
    };
    // The late answer comes after the fallback's 4 s share but within the
    // whole 8 s: given what was left of the budget, it would have been taken.
    const std::vector<Row> rows = {
        {"never_answers", {{"hang", true}}},
        {"answers_after_its_share", {{"delayMs", 6500}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tool_install::reset_catalogue_for_tests();
        // The 404 is set for the catalogue's own path and not for its signature, so the error is
        // bound to name the catalogue's address.
        host_.set_rules({{"primary", {{host_.manifest_path(), {{"status", 404}}}}}, {"fallback", {{"*", row.rule}}}});
        // The request log grows over the rows, so each row compares with the count it started
        // from.
        const size_t before = host_.count(Server::Fallback, host_.fallback_manifest_path(kBundle));
        auto start = Clock::now();
        auto result = tool_install::load_manifest(false);
        double took = seconds_since(start);
        EXPECT_EQ(outcome(result), "Couldn't load tool downloads (" + host_.manifest_url() + ": HTTP 404 Not Found; " +
                                       host_.fallback_manifest_url(kBundle) + ": timed out)");
        // Half a second less than the 4 s share, to leave room for timers. An attempt given up
        // early would fall below it.
        EXPECT_GT(took, 3.5) << "the fallback had its share";
        // Exactly one more request for each of the two files: a timeout is not followed by another
        // try.
        EXPECT_EQ(host_.count(Server::Fallback, host_.fallback_manifest_path(kBundle)), before + 1);
        EXPECT_EQ(host_.count(Server::Fallback, host_.fallback_manifest_path(kBundle) + ".sig"), before + 1);
    }
}

TEST_F(ToolCatalogue, PrimaryHangingUsesItsShareThenTheFallbackAnswers) {
    host_.publish(Server::Fallback, host_.fallback_manifest_path(kBundle), catalogue_text(kBundle, "7.2"));
    // There is no rule for the fallback, so it serves its published catalogue normally.
    host_.set_rules({{"primary", {{"*", {{"hang", true}}}}}});
    auto start = Clock::now();
    auto result = tool_install::load_manifest(false);
    double took = seconds_since(start);
    // Had the primary held the whole 8 s, the fallback would not have been asked.
    EXPECT_EQ(outcome(result), "(catalogue tools-2026.11.0 7.2)");
    // A lower bound only: it shows that the primary was waited for, while the success above shows
    // that time was left for the fallback.
    EXPECT_GT(took, 3.5) << "the primary had its share";
}

TEST_F(ToolCatalogue, CatalogueAndSignatureAreRequestedTogether) {
    host_.publish(Server::Primary, host_.manifest_path(), catalogue_text(kBundle, "7.1"));
    host_.publish(Server::Fallback, host_.fallback_manifest_path(kBundle), catalogue_text(kBundle, "7.2"));
    // Neither primary answer ever comes: one after the other, the second
    // would never have been asked before the attempt's share ran out.
    host_.set_rules({{"primary", {{"*", {{"hang", true}}}}}});
    EXPECT_EQ(outcome(tool_install::load_manifest(false)), "(catalogue tools-2026.11.0 7.2)");
    // A request counts when it arrives, answered or not, so 1 and 1 mean that both were sent while
    // neither had an answer.
    EXPECT_EQ(host_.count(Server::Primary, host_.manifest_path()), 1u);
    EXPECT_EQ(host_.count(Server::Primary, host_.manifest_path() + ".sig"), 1u);
    // The log holds the requests to both servers, signatures included, so the header is checked on
    // each of them.
    for (const auto& r : host_.requests()) EXPECT_EQ(r.user_agent, "Morvane/2.1.2") << r.path;
}

TEST_F(ToolCatalogue, StatusSentencesNameTheAddressAndTheReason) {
    struct Row {
        int status;
        std::string reads;
    } rows[] = {
        {404, "HTTP 404 Not Found"},
        {410, "HTTP 410 Gone"},
        {500, "HTTP 500 Internal Server Error"},
        {503, "HTTP 503 Service Unavailable"},
        {302, "HTTP 302 Found"},  // a redirect without a Location is not followed anywhere
        {599, "HTTP 599"},        // no standard phrase
    };
    for (const auto& row : rows) {
        tool_install::reset_catalogue_for_tests();
        // The rule goes before the published file: the catalogue is there, yet the primary answers
        // with the row's status.
        host_.set_rules({{"primary", {{host_.manifest_path(), {{"status", row.status}}}}}, {"fallback", {{"*", {{"status", 404}}}}}});
        host_.publish(Server::Primary, host_.manifest_path(), catalogue_text(kBundle, "7.1"));
        auto result = tool_install::load_manifest(true);
        // The fallback's two requests both fail; either may be named.
        std::string fallback = host_.fallback_manifest_url(kBundle);
        // The primary's part is fixed up to the "; ", because its rule covers the catalogue's path
        // alone.
        std::string head = "Couldn't load tool downloads (" + host_.manifest_url() + ": " + row.reads + "; ";
        EXPECT_EQ(outcome(result).rfind(head, 0), 0u) << row.status << ": " << outcome(result);
        EXPECT_TRUE(outcome(result) == head + fallback + ": HTTP 404 Not Found)" ||
                    outcome(result) == head + fallback + ".sig: HTTP 404 Not Found)")
            << outcome(result);
    }
    // Asked directly, for codes that no row sends. A code without a phrase gives just the number,
    // with no space left at the end.
    EXPECT_EQ(tool_install::http::status_text(418), "HTTP 418 I'm a teapot");
    EXPECT_EQ(tool_install::http::status_text(0), "HTTP 0");
}

TEST_F(ToolCatalogue, DiskCopyIsAnsweredAtOnceAndAnUnchangedHostEmitsNothing) {
    const std::string on_disk = catalogue_text(kBundle, "7.1");
    seed_cache(on_disk);
    // Same content, other bytes: the cache files are rewritten, no event.
    const std::string published = catalogue_text(kBundle, "7.1", 2);
    host_.publish(Server::Primary, host_.manifest_path(), published);
    // Three seconds are long enough to look at the files before the refresh ends, and still within
    // the attempt's 4 s, so the refresh succeeds.
    host_.set_rules({{"primary", {{"*", {{"delayMs", 3000}}}}}});

    auto result = tool_install::load_manifest(false);
    EXPECT_EQ(outcome(result), "(catalogue tools-2026.11.0 7.1)");
    // The refresh rewrites the file once the held-back answer came: still
    // the old bytes, so the disk copy did not wait for the network.
    EXPECT_EQ(VendorHost::read_file(manifest_file()), on_disk);

    // First make sure that the refresh has reached the host, then wait for its end; the checks
    // after that see a finished refresh and not one that has yet to begin.
    ASSERT_TRUE(host_.wait_for(Server::Primary, host_.manifest_path()));
    wait_for_background();
    EXPECT_EQ(changed_events(), 0u);
    EXPECT_EQ(VendorHost::read_file(manifest_file()), published);
    // Catalogue and signature are replaced as a pair. New bytes with the old signature would be
    // refused at the next start.
    EXPECT_EQ(VendorHost::read_file(signature_file()),
              VendorHost::read_file(host_.file_of(Server::Primary, host_.manifest_path() + ".sig")));

    // Later loads answer from memory: no new request, no second refresh.
    size_t asked = host_.requests().size();
    EXPECT_EQ(outcome(tool_install::load_manifest(false)), "(catalogue tools-2026.11.0 7.1)");
    // With the file gone, the next answer can only come from memory.
    std::filesystem::remove(manifest_file());
    EXPECT_EQ(outcome(tool_install::load_manifest(false)), "(catalogue tools-2026.11.0 7.1)");
    wait_for_background();
    EXPECT_EQ(host_.requests().size(), asked);
}

TEST_F(ToolCatalogue, ChangedHostEmitsOneEventAfterMemoryWasReplaced) {
    // The disk has 7.0 and the host 7.1, so every answer shows where it came from.
    seed_cache(catalogue_text(kBundle, "7.0"));
    const std::string published = catalogue_text(kBundle, "7.1");
    host_.publish(Server::Primary, host_.manifest_path(), published);

    // Still the old version: the first load answers from disk and leaves the fetch to the
    // background.
    EXPECT_EQ(outcome(tool_install::load_manifest(false)), "(catalogue tools-2026.11.0 7.0)");
    wait_for_background();
    EXPECT_EQ(changed_events(), 1u);
    // The observer loaded the catalogue while handling the event. Had the event gone out before
    // memory was replaced, that load would have answered 7.0, and a window reloading on the event
    // would keep showing old data.
    EXPECT_EQ(version_seen_at_event(), "7.1");
    EXPECT_EQ(outcome(tool_install::load_manifest(false)), "(catalogue tools-2026.11.0 7.1)");
    EXPECT_EQ(VendorHost::read_file(manifest_file()), published);

    // A forced load finding the same catalogue again: still one event.
    EXPECT_EQ(outcome(tool_install::load_manifest(true)), "(catalogue tools-2026.11.0 7.1)");
    // One request from the background refresh and one from the forced load, which asks the host
    // even though a catalogue is in memory.
    EXPECT_EQ(host_.count(Server::Primary, host_.manifest_path()), 2u);
    wait_for_background();
    EXPECT_EQ(changed_events(), 1u);
}

TEST_F(ToolCatalogue, OverlappingLoadsShareOneFetchAndItsOutcome) {
    struct Row {
        const char* name;
        bool published;
        bool refresh;
    } rows[] = {
        {"forced, success", true, true},
        {"forced, failure shared too", false, true},
        {"nothing known, not forced", true, false},
    };
    // Each row starts with no memory, no disk copy, nothing published on the primary and an empty
    // request log. The second row needs this most, as it would otherwise find the first row's
    // catalogue.
    for (const auto& row : rows) {
        tool_install::reset_catalogue_for_tests();
        std::filesystem::remove_all(data_);
        std::filesystem::remove_all(host_.dir() + "/primary");
        std::filesystem::remove(host_.dir() + "/requests.log");
        if (row.published) host_.publish(Server::Primary, host_.manifest_path(), catalogue_text(kBundle, "7.1"));
        // Holds the fetch open for 800 ms, so the second caller arrives while it is still running
        // and can join it.
        host_.set_rules({{"primary", {{"*", {{"delayMs", 800}}}}}});
        // A starting gate: each thread counts itself in and spins until both are there, so neither
        // load gets a head start from the creation of the threads.
        std::atomic<int> ready{0};
        std::string answers[2];
        std::thread callers[2];
        for (int i = 0; i < 2; ++i)
            callers[i] = std::thread([&, i] {
                ready.fetch_add(1);
                while (ready.load() < 2) std::this_thread::yield();
                // Each thread writes to its own slot, and the slots are read after join, so no
                // lock is needed.
                answers[i] = outcome(tool_install::load_manifest(row.refresh));
            });
        for (auto& t : callers) t.join();
        EXPECT_EQ(answers[0], answers[1]) << row.name;
        EXPECT_EQ(answers[0].rfind(row.published ? "(catalogue" : "Couldn't load tool downloads (", 0), 0u)
            << row.name << ": " << answers[0];
        // Two callers but one request: the second waited for the first one's fetch instead of
        // sending its own.
        EXPECT_EQ(host_.count(Server::Primary, host_.manifest_path()), 1u) << row.name;
        if (!row.published) {
            // A recorded failure is not served to a request that began after it.
            auto again = tool_install::load_manifest(false);
            EXPECT_FALSE(again) << row.name;
            // The second request shows that this load went to the network again and did not repeat
            // the stored failure.
            EXPECT_EQ(host_.count(Server::Primary, host_.manifest_path()), 2u) << row.name;
        }
    }
}

TEST_F(ToolCatalogue, FallbackAddressUsesTheKnownBundleAndOneSlash) {
    struct Row {
        const char* name;
        std::string disk_bundle;  // empty: no disk copy, the default bundle
        std::string base_suffix;  // added to the configured fallback base
    } rows[] = {
        {"bundle of the disk copy", "tools-2027.01.0", ""},
        {"default bundle, base ending in //", "", "//"},
        {"bundle of the disk copy, base ending in ///", "tools-2027.02.0", "///"},
    };
    // Read once from the unchanged configuration, so the suffixes of the rows do not pile up.
    const std::string base = shell::parse_json(VendorHost::read_file(host_.bundle_config()), nullptr)
                                 .at("fallbackBaseUrl")
                                 .get<std::string>();
    // The primary refuses everything, so each catalogue fetched in this test comes from the
    // fallback.
    host_.set_rules({{"primary", {{"*", {{"status", 404}}}}}});
    for (const auto& row : rows) {
        tool_install::reset_catalogue_for_tests();
        std::filesystem::remove(host_.dir() + "/requests.log");
        std::filesystem::remove_all(data_);
        // With the suffix "//", plain joining would put several slashes in a row into the
        // requested path; the loop over the requests below looks for that.
        use_config_with({{"fallbackBaseUrl", base + row.base_suffix}});
        std::string bundle = row.disk_bundle.empty() ? kBundle : row.disk_bundle;
        // The stored bundle differs from the default one, so asking for the default's path would
        // miss the catalogue published in the next statement.
        if (!row.disk_bundle.empty()) seed_cache(catalogue_text(bundle, "7.0"));
        host_.publish(Server::Fallback, host_.fallback_manifest_path(bundle), catalogue_text(bundle, "7.3"));

        // A disk copy is answered first and the background refresh fetches;
        // without one, the load itself goes to the network.
        auto first = tool_install::load_manifest(false);
        // 7.3 is what the fallback serves and 7.0 what the disk holds, so the version tells which
        // of the two answered.
        EXPECT_EQ(outcome(first), "(catalogue " + bundle + (row.disk_bundle.empty() ? " 7.3)" : " 7.0)")) << row.name;
        wait_for_background();
        EXPECT_EQ(outcome(tool_install::load_manifest(false)), "(catalogue " + bundle + " 7.3)") << row.name;
        // Still one request after two loads: the second was answered from memory.
        EXPECT_EQ(host_.count(Server::Fallback, host_.fallback_manifest_path(bundle)), 1u) << row.name;
        size_t fallback_requests = 0;
        for (const auto& r : host_.requests()) {
            if (r.server != "fallback") continue;
            ++fallback_requests;
            EXPECT_EQ(r.path.find("//"), std::string::npos) << row.name << ": " << r.path;
        }
        EXPECT_EQ(fallback_requests, 2u) << row.name;  // the catalogue and its ".sig"
    }
}

TEST_F(ToolCatalogue, SignatureWithTrailingNewlineIsAcceptedAndCachedAsReceived) {
    const std::string published = catalogue_text(kBundle, "7.1");
    // The last argument is added to the signature file, so the host serves the signature with a
    // newline at its end.
    host_.publish(Server::Primary, host_.manifest_path(), published, "\n");
    EXPECT_EQ(outcome(tool_install::load_manifest(false)), "(catalogue tools-2026.11.0 7.1)");
    const std::string sent = VendorHost::read_file(host_.file_of(Server::Primary, host_.manifest_path() + ".sig"));
    // Makes sure that the newline was really served; without it the comparisons after this would
    // prove nothing about it.
    ASSERT_EQ(sent.back(), '\n');
    // Stored with the newline, not trimmed, so reading the disk copy has to accept it too.
    EXPECT_EQ(VendorHost::read_file(signature_file()), sent);
    EXPECT_EQ(VendorHost::read_file(manifest_file()), published);

    // The pair on disk serves the next run without any network.
    host_.stop();
    tool_install::reset_catalogue_for_tests();
    EXPECT_EQ(outcome(tool_install::load_manifest(false)), "(catalogue tools-2026.11.0 7.1)");
    wait_for_background();
    // Neither the first load from the network nor the failed refresh counts as a change.
    EXPECT_EQ(changed_events(), 0u);
}

TEST_F(ToolCatalogue, ABadCandidateFallsThroughToTheNext) {
    const std::string fallback_path = host_.fallback_manifest_path(kBundle);
    // A refused signature is named without an address, unlike a failed request. In "ok\xc3(" the
    // bytes at 0 and 1 are plain letters; 0xc3 at offset 2 opens a two-byte character, but "("
    // cannot continue it, so offset 2 is reported.
    struct Row {
        const char* name;
        shell::Json rules;
        std::string primary_sig;  // replaces the primary's ".sig" when not empty
        std::string expected;
    } rows[] = {
        {"signature of other bytes on the primary",
         {{"primary", {{host_.manifest_path() + ".sig", {{"wrongSignature", true}}}}}}, "",
         "(catalogue tools-2026.11.0 7.4)"},
        {"signature not UTF-8 on the primary", shell::Json::object(), "\xff\xfe\n", "(catalogue tools-2026.11.0 7.4)"},
        {"both signatures of other bytes",
         {{"primary", {{"*", {{"wrongSignature", true}}}}}, {"fallback", {{"*", {{"wrongSignature", true}}}}}}, "",
         "Couldn't load tool downloads (The tools manifest signature is invalid; The tools manifest signature is "
         "invalid)"},
        {"not UTF-8, then other bytes",
         {{"fallback", {{"*", {{"wrongSignature", true}}}}}}, "ok\xc3(",
         "Couldn't load tool downloads (The tools manifest signature is not UTF-8 text (invalid byte at offset 2); "
         "The tools manifest signature is invalid)"},
    };
    for (const auto& row : rows) {
        tool_install::reset_catalogue_for_tests();
        std::filesystem::remove_all(data_);
        // Publishing again also writes a fresh primary signature, which removes the broken one an
        // earlier row may have left.
        host_.publish(Server::Primary, host_.manifest_path(), catalogue_text(kBundle, "7.1"));
        host_.publish(Server::Fallback, fallback_path, catalogue_text(kBundle, "7.4"));
        // Has to come after publish, which would overwrite the replaced signature.
        if (!row.primary_sig.empty())
            host_.publish_raw(Server::Primary, host_.manifest_path() + ".sig", row.primary_sig);
        host_.set_rules(row.rules);
        // 7.1 on the primary and 7.4 on the fallback: a 7.4 shows that the primary's catalogue was
        // dropped, although it had been downloaded.
        EXPECT_EQ(outcome(tool_install::load_manifest(false)), row.expected) << row.name;
        // Nothing of a refused candidate is kept.
        if (row.expected.rfind("(catalogue", 0) == 0)
            EXPECT_EQ(VendorHost::read_file(manifest_file()), catalogue_text(kBundle, "7.4")) << row.name;
        else
            EXPECT_FALSE(std::filesystem::exists(manifest_file())) << row.name;
    }
}

TEST_F(ToolCatalogue, OnlyHttpsFromTrustedCertificates) {
    host_.publish(Server::Primary, host_.manifest_path(), catalogue_text(kBundle, "7.1"));
    host_.publish(Server::Fallback, host_.fallback_manifest_path(kBundle), catalogue_text(kBundle, "7.5"));
    // Uses the primary's real port, so something is listening there and the failure comes from the
    // scheme, not from a refused connection.
    const std::string plain = "http://127.0.0.1:" + std::to_string(host_.info().at("primaryPort").get<int>()) +
                              host_.manifest_path();
    // A request count of 0 means that the client gave up before it sent a request. The redirect to
    // plain http has 1, because the first request went out over https and just the second step was
    // refused.
    struct Row {
        const char* name;
        shell::Json config_changes;
        shell::Json primary_rules;
        std::string failure_part;  // in the primary's failure, after "{url}: "; empty: it answers
        size_t primary_requests;   // what the host saw of the catalogue's address
    } rows[] = {
        {"a CA that signed nothing here", {{"caFile", host_.other_ca_file()}}, shell::Json::object(),
         "SSL certificate problem", 0},
        {"the system's roots only", {{"caFile", nullptr}}, shell::Json::object(), "SSL certificate problem", 0},
        {"plain http refused before connecting", {{"manifestUrl", plain}}, shell::Json::object(),
         "Protocol \"http\" not supported", 0},
        {"a redirect to plain http refused", shell::Json::object(),
         {{host_.manifest_path(), {{"redirect", plain}}}}, "Protocol \"http\" not supported", 1},
        {"a redirect to https followed", shell::Json::object(),
         {{host_.manifest_path(), {{"redirect", host_.fallback_manifest_url(kBundle)}}}}, "", 1},
    };
    for (const auto& row : rows) {
        tool_install::reset_catalogue_for_tests();
        // Clears the log, so the count in each row is an absolute number.
        std::filesystem::remove(host_.dir() + "/requests.log");
        use_config_with(row.config_changes);
        // The fallback is switched off: the primary's failure is the one in view.
        shell::Json rules = {{"primary", row.primary_rules}};
        if (!row.failure_part.empty()) rules["fallback"] = {{"*", {{"status", 404}}}};
        host_.set_rules(rules);
        auto result = tool_install::load_manifest(true);
        EXPECT_EQ(host_.count(Server::Primary, host_.manifest_path()), row.primary_requests) << row.name;
        if (row.failure_part.empty()) {
            EXPECT_EQ(outcome(result), "(catalogue tools-2026.11.0 7.5)") << row.name;
            continue;
        }
        ASSERT_FALSE(result) << row.name;
        // The row with a plain manifestUrl reports that address, the others the host's own.
        std::string url = row.config_changes.contains("manifestUrl") ? plain : host_.manifest_url();
        const std::string& e = result.error();
        // Catalogue and signature are requested together and both can fail, so either address may
        // be the one named.
        bool names_primary = e.rfind("Couldn't load tool downloads (" + url + ": ", 0) == 0 ||
                             e.rfind("Couldn't load tool downloads (" + url + ".sig: ", 0) == 0;
        EXPECT_TRUE(names_primary) << row.name << ": " << e;
        // Cuts off the fallback's part. With a wrong CA the fallback fails on its certificate as
        // well, and its text would satisfy the search even if the primary had failed for another
        // reason.
        std::string primary_part = e.substr(0, e.find("; "));
        EXPECT_NE(primary_part.find(row.failure_part), std::string::npos) << row.name << ": " << e;
    }
}

TEST_F(ToolCatalogue, AFailedRefreshNeverReplacesAKnownCatalogue) {
    const std::string on_disk = catalogue_text(kBundle, "7.0");
    // Kept in a variable so that the file can be compared with it byte for byte at the end.
    const std::string signature = host_.sign(on_disk);
    seed_cache(on_disk, signature);
    // Both candidates fail at once, so the refresh ends without waiting for a timeout.
    host_.set_rules({{"primary", {{"*", {{"status", 503}}}}}, {"fallback", {{"*", {{"status", 404}}}}}});

    EXPECT_EQ(outcome(tool_install::load_manifest(false)), "(catalogue tools-2026.11.0 7.0)");
    wait_for_background();  // it failed quietly
    // Shows that the refresh did ask the host, so the missing event is not due to a refresh that
    // never ran.
    EXPECT_EQ(host_.count(Server::Primary, host_.manifest_path()), 1u);
    EXPECT_EQ(changed_events(), 0u);

    // A forced load with the host gone answers what is known, no failure.
    host_.stop();
    // Even a forced load counts as a success here: the known catalogue goes before the network's
    // failure. An error is returned only when nothing is known, as in the cold start test.
    EXPECT_EQ(outcome(tool_install::load_manifest(true)), "(catalogue tools-2026.11.0 7.0)");
    EXPECT_EQ(outcome(tool_install::load_manifest(false)), "(catalogue tools-2026.11.0 7.0)");
    EXPECT_EQ(VendorHost::read_file(manifest_file()), on_disk);
    EXPECT_EQ(VendorHost::read_file(signature_file()), signature);

    // The same with nothing in memory: the disk copy is the known one.
    tool_install::reset_catalogue_for_tests();
    // Memory is empty after the reset, so the forced load has to read and verify the disk copy
    // before it can fall back on it.
    EXPECT_EQ(outcome(tool_install::load_manifest(true)), "(catalogue tools-2026.11.0 7.0)");
    EXPECT_EQ(changed_events(), 0u);
}

TEST_F(ToolCatalogue, TamperedOrHalfDiskCopiesAreIgnored) {
    const std::string good = catalogue_text(kBundle, "7.0");
    const std::string sig = host_.sign(good);
    // A second host, needed just for its different signing key.
    VendorHost other;
    std::string tampered = good;
    // Turns a 7.0 into 8.0. The text keeps its length and is still valid JSON, so the signature is
    // the one thing that gives the change away.
    tampered[tampered.find("7.0")] = '8';
    struct Row {
        const char* name;
        std::optional<std::string> manifest, signature;  // nullopt: file absent
    } rows[] = {
        {"one byte of the catalogue changed", tampered, sig},
        {"a newline added to the catalogue", good + "\n", sig},
        {"signed by another key", good, other.sign(good)},
        {"signature file missing", good, std::nullopt},
        {"catalogue file missing", std::nullopt, sig},
        {"signature not UTF-8", good, sig + "\xff"},
        {"signature empty", good, ""},
        {"a folder where the catalogue belongs", "(folder)", sig},
    };
    host_.publish(Server::Primary, host_.manifest_path(), catalogue_text(kBundle, "7.1"));
    for (const auto& row : rows) {
        tool_install::reset_catalogue_for_tests();
        std::filesystem::remove_all(data_);
        std::filesystem::create_directories(data_);
        // "(folder)" is a marker and not file contents: a directory takes the catalogue's place,
        // so opening the path works differently from a missing file.
        if (row.manifest == "(folder)") std::filesystem::create_directories(manifest_file());
        else if (row.manifest) VendorHost::write_file(manifest_file(), *row.manifest);
        if (row.signature) VendorHost::write_file(signature_file(), *row.signature);
        // Asked directly first, then through load_manifest below, so a failure shows whether the
        // check or its use is at fault.
        EXPECT_FALSE(tool_install::verified_cached_manifest(tool_install::cache_paths(), host_.public_key()))
            << row.name;
        size_t before = host_.count(Server::Primary, host_.manifest_path());
        // Ignored: the load goes to the network.
        EXPECT_EQ(outcome(tool_install::load_manifest(false)), "(catalogue tools-2026.11.0 7.1)") << row.name;
        EXPECT_EQ(host_.count(Server::Primary, host_.manifest_path()), before + 1) << row.name;
        // With a wait of 0 ms this is true only if nothing is running: a load that went to the
        // network itself starts no background refresh.
        EXPECT_TRUE(tool_install::wait_for_background_refresh_for_tests(0ms)) << row.name;
    }
    std::filesystem::remove_all(data_);
    // The counterpart to the rows: the same pair undamaged is accepted, so the refusals above were
    // due to the damage.
    seed_cache(good, sig);
    EXPECT_TRUE(tool_install::verified_cached_manifest(tool_install::cache_paths(), host_.public_key()));
    // No paths means no disk copy, and not an error.
    EXPECT_FALSE(tool_install::verified_cached_manifest(std::nullopt, host_.public_key()));
}

TEST_F(ToolCatalogue, NoDataDirectoryStillLoadsAndWritesNothing) {
    // Undoes what SetUp chose. Without a data directory there are no cache paths, and the load has
    // to manage with memory and network.
    tool_install::set_data_directory("");
    EXPECT_FALSE(tool_install::cache_paths());
    host_.publish(Server::Primary, host_.manifest_path(), catalogue_text(kBundle, "7.1"));
    EXPECT_EQ(outcome(tool_install::load_manifest(false)), "(catalogue tools-2026.11.0 7.1)");
    // SetUp did not create this folder, so finding it here would mean that the load had written to
    // the old place.
    EXPECT_FALSE(std::filesystem::exists(data_));
}

TEST_F(ToolCatalogue, ARunningRefreshCanBeCancelled) {
    seed_cache(catalogue_text(kBundle, "7.0"));
    // The primary takes the requests but does not answer, so the refresh stays busy until its
    // share runs out or it is cancelled.
    host_.set_rules({{"primary", {{"*", {{"hang", true}}}}}});
    EXPECT_EQ(outcome(tool_install::load_manifest(false)), "(catalogue tools-2026.11.0 7.0)");
    // Waits until the request has arrived, so that the reset below hits a running transfer and not
    // a refresh that has yet to start.
    ASSERT_TRUE(host_.wait_for(Server::Primary, host_.manifest_path()));
    EXPECT_FALSE(tool_install::wait_for_background_refresh_for_tests(200ms)) << "the hanging attempt is still running";
    auto start = Clock::now();
    // Cancels the refresh and also waits for it to end, so the time measured covers both.
    tool_install::reset_catalogue_for_tests();
    // A cancel is looked at every 50 ms; waited out, the attempt ends at its 4 s.
    EXPECT_LT(seconds_since(start), 3.0) << "not the attempt's 4 s";
    // Nothing may still be running once the reset has returned; TearDown relies on the same when
    // it removes the folder.
    EXPECT_TRUE(tool_install::wait_for_background_refresh_for_tests(0ms));
    // A cancel ends the whole refresh. Treated as an ordinary failure of the primary, it would
    // have sent the refresh on to the fallback.
    EXPECT_EQ(host_.count(Server::Fallback, host_.fallback_manifest_path(kBundle)), 0u) << "nor the next candidate";
    EXPECT_EQ(changed_events(), 0u);
}
