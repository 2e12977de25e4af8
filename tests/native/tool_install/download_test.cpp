// Downloading a tool archive from the real loopback vendor host: the order of
// the addresses, which failures try the next one and which end everything,
// the size boundary, the digest, cancelling a moving and a stalled transfer,
// broken connections, failed writes and the spacing of the reports.
#include "tool_install/download.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../conversion_jobs/engine_support.h"
#include "../support/vendor_host.h"

namespace {

using namespace std::chrono_literals;
using test_support::VendorHost;
using Server = VendorHost::Server;
using Clock = std::chrono::steady_clock;
using tool_install::InstallProgress;

using test_support::sha256_hex;

// Octets that differ with the seed, so two bodies of one length differ.
std::string body_of(size_t size, char seed = 'a') {
    std::string bytes(size, '\0');
    // The result depends only on the position and the seed, so a longer body with the same seed
    // begins with the shorter one. The remainder is at most 22, which keeps seed 'a' within 'a' to
    // 'w': the first bytes are a, h, o, v, f. Adding i / 251 shifts the pattern, so it does not
    // simply repeat every 23 bytes.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (i * 7 + i / 251) % 23);
    return bytes;
}

// One published report with the moment it reached the test, so that both the content and the
// spacing can be checked afterwards.
struct Report {
    InstallProgress progress;
    Clock::time_point at;
};

// Gives every test its own host, folder, cancel flag and list of reports. A test puts bodies or
// rules on the host, passes request_for() to download_asset and then looks at the outcome, the
// partial file, the request counts and the reports.
class AssetDownload : public ::testing::Test {
protected:
    const std::string kPath = "/tools-2026.11.0/ffmpeg-7.1-linux.tar.gz";

    // Only the path is composed here. The file does not exist until a download or the test itself
    // makes it.
    void SetUp() override { partial_ = (folder_.path / "ffmpeg-7.1-linux.tar.gz.partial").string(); }

    std::string primary() const { return host_.url(Server::Primary, kPath); }
    std::string fallback() const { return host_.url(Server::Fallback, kPath); }

    // The catalogue's view of `right`: its size and digest.
    tool_install::DownloadRequest request_for(const std::string& right) {
        tool_install::DownloadRequest r;
        // This order is what the tests pin: the primary is asked first, and error sentences list
        // the addresses in the same order.
        r.urls = {primary(), fallback()};
        r.partial = partial_;
        r.asset.asset = "ffmpeg-7.1-linux.tar.gz";
        r.asset.sha256 = sha256_hex(right);
        // Size and digest both come from `right`, whatever the host really serves. A test makes a
        // bad download by publishing another body, or by changing these fields afterwards.
        r.asset.size = right.size();
        r.progress = {"ffmpeg", 0, 1, "downloading", 0, right.size(), "", 0};
        r.ca_file = host_.ca_file();
        // The callback holds `this`, so a request must not be used after its fixture is gone. The
        // time is taken on arrival, under the same lock that reports() takes.
        r.publish = [this](const InstallProgress& p) {
            std::lock_guard lock(mutex_);
            reports_.push_back({p, Clock::now()});
        };
        // Read again at each call, so a flag set by another thread or from inside `publish` is
        // seen while the transfer is under way.
        r.cancelled = [this] { return cancel_.load(); };
        return r;
    }

    // Hands out a copy made under the lock, so the caller can walk through it freely.
    std::vector<Report> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    // Turns a status into text, so one comparison covers success and the exact error sentence, and
    // a failing test prints the real error.
    std::string outcome(const shell::Status& s) { return s ? "ok" : s.error(); }
    // The count covers the whole test, not one row. Loops that need a row's own requests take the
    // count before the call and subtract it.
    size_t asked(Server server) const { return host_.count(server, kPath); }

    VendorHost host_;
    engine_support::TempDir folder_;
    std::string partial_;
    std::atomic<bool> cancel_{false};
    std::mutex mutex_;
    std::vector<Report> reports_;
};

}  // namespace

TEST_F(AssetDownload, FirstAddressNotFoundThenTheSecondDelivers) {
    const std::string right = body_of(300'000);
    // Nothing is published on the primary, so it answers 404 and the download has to move on.
    host_.publish_raw(Server::Fallback, kPath, right);
    auto result = tool_install::download_asset(request_for(right));
    EXPECT_EQ(outcome(result), "ok");
    EXPECT_EQ(VendorHost::read_file(partial_), right);
    EXPECT_EQ(asked(Server::Primary), 1u);
    EXPECT_EQ(asked(Server::Fallback), 1u);
    for (const auto& r : host_.requests()) EXPECT_EQ(r.user_agent, "Morvane/2.1.2");
    auto seen = reports();
    ASSERT_FALSE(seen.empty());
    // A successful download ends with a "verifying" report that carries the full byte count, even
    // when the body was too quick for any "downloading" report.
    EXPECT_EQ(seen.back().progress.phase, "verifying");
    EXPECT_EQ(seen.back().progress.received, right.size());
    EXPECT_EQ(seen.back().progress.size, right.size());
    EXPECT_EQ(seen.back().progress.tool, "ffmpeg");
}

TEST_F(AssetDownload, EveryAddressFailingIsNamedInOrder) {
    // This body is never published. It only supplies a size and a digest that no answer in the
    // rows can match.
    const std::string right = body_of(1000);
    struct Row {
        const char* name;
        shell::Json rules;
        std::string expected;  // after "Couldn't download ffmpeg-7.1-linux.tar.gz ("
    };
    const std::vector<Row> rows = {
        {"both_not_found", shell::Json::object(),
         primary() + ": HTTP 404 Not Found; " + fallback() + ": HTTP 404 Not Found)"},
        {"server_error_then_teapot",
         {{"primary", {{"*", {{"status", 503}}}}}, {"fallback", {{"*", {{"status", 418}}}}}},
         primary() + ": HTTP 503 Service Unavailable; " + fallback() + ": HTTP 418 I'm a teapot)"},
        {"status_without_phrase", {{"primary", {{"*", {{"status", 299}}}}}, {"fallback", {{"*", {{"status", 599}}}}}},
         // 299 is a success status: its short body is judged by the digest.
         primary() + ": checksum mismatch; " + fallback() + ": HTTP 599)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Setting rules replaces the earlier ones as a whole, so no status from one row reaches
        // the next. The empty object of the first row leaves both servers at their plain 404.
        host_.set_rules(row.rules);
        auto result = tool_install::download_asset(request_for(right));
        EXPECT_EQ(outcome(result), "Couldn't download ffmpeg-7.1-linux.tar.gz (" + row.expected);
    }
}

TEST_F(AssetDownload, WrongDigestThenRightRestartsTheReportsAtZero) {
    // Both bodies have the catalogue's length, so only the digest can tell them apart.
    const std::string right = body_of(1'200'000), wrong = body_of(1'200'000, 'b');
    host_.publish_raw(Server::Primary, kPath, wrong);
    host_.publish_raw(Server::Fallback, kPath, right);
    // The delay makes each body last long enough for "downloading" reports. With 19 pieces, 25 ms
    // apart, a body takes about 450 ms, while a report is due after a little more than 150 ms.
    host_.set_rules({{"primary", {{"*", {{"pieceDelayMs", 25}}}}}, {"fallback", {{"*", {{"pieceDelayMs", 25}}}}}});
    auto result = tool_install::download_asset(request_for(right));
    EXPECT_EQ(outcome(result), "ok");
    EXPECT_EQ(VendorHost::read_file(partial_), right) << "the second address starts from an empty file";

    auto seen = reports();
    // Runs of equal phases are folded into one entry, because the number of "downloading" reports
    // depends on the machine's speed. Three "downloading" and one "verifying" become two entries.
    std::vector<std::string> phases;
    for (const auto& r : seen)
        if (phases.empty() || phases.back() != r.progress.phase) phases.push_back(r.progress.phase);
    EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "verifying", "downloading", "verifying"}));
    size_t first_verifying = 0;
    while (seen[first_verifying].progress.phase != "verifying") ++first_verifying;
    EXPECT_EQ(seen[first_verifying].progress.received, wrong.size());
    // The report right after the first "verifying" belongs to the second address. Had the count
    // gone on from the first body, it would be above 1,200,000 here instead of below 600,000.
    const auto& restart = seen[first_verifying + 1].progress;
    EXPECT_LT(restart.received, right.size() / 2) << "the second address counts from 0 again";
    // The failed digest leaves no trace in the reports: the size stays the catalogue's and the
    // message stays empty throughout.
    for (const auto& r : seen) {
        EXPECT_EQ(r.progress.size, right.size());
        EXPECT_EQ(r.progress.message, "");
    }
}

TEST_F(AssetDownload, BodyPastSizePlus1024EndsEverythingAtThatEdge) {
    const std::string right = body_of(200'000);
    struct Row {
        const char* name;
        // Signed, because one row serves a body shorter than the catalogue says.
        long extra;             // octets beyond the catalogue size
        bool catalogue_digest;  // the catalogue lists this body's digest
        // Empty stands for the sentence about both addresses, which is put together in the loop.
        std::string expected;
        size_t fallback_asked;
    };
    // The catalogue size is 200,000, so 201,024 bytes are still accepted and 201,025 are not. The
    // first row lists the served body's own digest, which shows that the length alone ends the
    // download, and that it ends without asking the fallback. Within the limit the length does not
    // matter: 195,000 bytes with the right digest are "ok".
    const std::vector<Row> rows = {
        {"size_plus_1025_stops_before_the_second_address", 1025, true, "The download is larger than expected", 0},
        {"size_plus_1024_is_judged_by_its_digest", 1024, true, "ok", 0},
        {"size_plus_1024_wrong_digest_goes_on", 1024, false, "", 1},
        {"shorter_body_is_judged_by_its_digest", -5000, true, "ok", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The sum is made in `long`, so that -5000 gives 195,000. The cast back to an unsigned
        // size comes last.
        const std::string served = body_of(static_cast<size_t>(static_cast<long>(right.size()) + row.extra));
        host_.publish_raw(Server::Primary, kPath, served);
        // Keeps the fallback at 404. Removing a file that is not there is no error.
        std::filesystem::remove(host_.file_of(Server::Fallback, kPath));
        auto request = request_for(right);
        // Only the digest is replaced. The request still lists 200,000 as the size, so the limit
        // stays at the same place.
        if (row.catalogue_digest) request.asset.sha256 = sha256_hex(served);
        size_t before = asked(Server::Fallback);
        auto result = tool_install::download_asset(request);
        std::string expected = row.expected.empty()
                                   ? "Couldn't download ffmpeg-7.1-linux.tar.gz (" + primary() + ": checksum mismatch; " +
                                         fallback() + ": HTTP 404 Not Found)"
                                   : row.expected;
        EXPECT_EQ(outcome(result), expected);
        EXPECT_EQ(asked(Server::Fallback) - before, row.fallback_asked);
    }
}

TEST_F(AssetDownload, DigestIsComparedAsLowerCaseText) {
    const std::string right = body_of(5000);
    host_.publish_raw(Server::Primary, kPath, right);
    host_.publish_raw(Server::Fallback, kPath, right);
    auto request = request_for(right);
    // Digits stay as they are and a to f become A to F. The cast to unsigned char is needed
    // because toupper is undefined for negative values. Both servers hold the right body, yet both
    // are reported as mismatches: the catalogue's digest has to be in lower case.
    for (auto& c : request.asset.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(outcome(tool_install::download_asset(request)), "Couldn't download ffmpeg-7.1-linux.tar.gz (" + primary() +
                                                                   ": checksum mismatch; " + fallback() +
                                                                   ": checksum mismatch)");
}

// Each cancel comes when its transfer is in the state the row names, not
// after a fixed time. Had a stalled or silent transfer not been cancelled,
// the 60 s stall limit would have ended it and the fallback would be asked.
TEST_F(AssetDownload, CancelEndsAMovingAStalledAndASilentTransfer) {
    const std::string right = body_of(2'000'000);
    host_.publish_raw(Server::Primary, kPath, right);
    host_.publish_raw(Server::Fallback, kPath, right);
    enum class CancelWhen { FirstReport, BodyStalled, Asked };
    struct Row {
        const char* name;
        shell::Json rule;
        CancelWhen when;
    };
    const std::vector<Row> rows = {
        {"moving", {{"pieceDelayMs", 40}}, CancelWhen::FirstReport},  // 31 pieces: at least 1.2 s
        {"stalled_mid_body", {{"stallAfter", 100'000}}, CancelWhen::BodyStalled},
        {"no_answer_at_all", {{"hang", true}}, CancelWhen::Asked},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        host_.set_rules({{"primary", {{"*", row.rule}}}});
        // The row before left the flag set, which would cancel this download at once.
        cancel_.store(false);
        // The stalled row waits for the partial file to reach a certain size, so a file left by an
        // earlier row must not be there to be measured.
        std::filesystem::remove(partial_);
        size_t before = asked(Server::Primary);
        auto request = request_for(right);
        if (row.when == CancelWhen::FirstReport)
            // On the downloading thread, so the very next piece sees it.
            request.publish = [this, publish = request.publish](const InstallProgress& p) {
                // The report is recorded before the flag is set, so the fixture's list includes
                // the one that triggered the cancel. `publish` here is the fixture's callback,
                // copied before the request's own was replaced.
                publish(p);
                if (p.phase == "downloading") cancel_.store(true);
            };
        // download_asset blocks the test's thread, so the other two kinds of cancel need a thread
        // of their own, started before the call.
        std::thread canceller([&] {
            if (row.when == CancelWhen::FirstReport) return;
            // Waits for this row's own request. Requests of earlier rows are already in `before`.
            host_.wait_for(Server::Primary, kPath, before + 1);
            if (row.when == CancelWhen::BodyStalled)
                // All the host sends has reached the disk: nothing more comes.
                for (int i = 0; i < 6000 && !(std::filesystem::exists(partial_) &&
                                              std::filesystem::file_size(partial_) == 100'000);
                     ++i)
                    std::this_thread::sleep_for(10ms);
            // Also reached when the wait above runs out after 6000 rounds of 10 ms, about 60 s, so
            // the canceller always ends and can be joined.
            cancel_.store(true);
        });
        auto result = tool_install::download_asset(request);
        canceller.join();
        // The bare word, without the "Couldn't download" sentence and without an address.
        EXPECT_EQ(outcome(result), "cancelled");
        EXPECT_EQ(asked(Server::Fallback), 0u) << "a cancel tries no further address";
        // The bytes that had arrived stay on disk after a cancel. The exact size also requires the
        // downloader to write what it receives straight through: bytes held in a buffer would be
        // missing here and in the canceller's wait.
        if (row.when == CancelWhen::BodyStalled) {
            EXPECT_EQ(std::filesystem::file_size(partial_), 100'000u);
        }
        if (row.when == CancelWhen::FirstReport) {
            EXPECT_LT(std::filesystem::file_size(partial_), right.size());
        }
    }
}

TEST_F(AssetDownload, BrokenAndStalledTransfersTryTheNextAddress) {
    const std::string right = body_of(500'000);
    host_.publish_raw(Server::Primary, kPath, right);
    host_.publish_raw(Server::Fallback, kPath, right);
    struct Row {
        const char* name;
        shell::Json rule;
        std::string error_start;  // what the primary's failure begins with
    };
    // Of the 500,000 bytes promised, 100,000 arrive before the connection drops, hence the 400000
    // in the text. Both texts are libcurl's, and only their beginnings are compared, because the
    // rest may differ between runs or library versions.
    const std::vector<Row> rows = {
        {"connection_dropped_mid_body", {{"dropAfter", 100'000}}, "transfer closed with 400000 bytes remaining"},
        {"stalled_past_the_limit", {{"stallAfter", 100'000}}, "Operation too slow"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        host_.set_rules({{"primary", {{"*", row.rule}}}});
        auto request = request_for(right);
        // Shortens the stall limit for this request, so the stalled row takes seconds instead of
        // minutes.
        request.stall_limit = 2s;
        // Both addresses fail alike, so the whole sentence shows the primary's text.
        host_.set_rules({{"primary", {{"*", row.rule}}}, {"fallback", {{"*", row.rule}}}});
        auto start = Clock::now();
        auto failed = tool_install::download_asset(request);
        double took = std::chrono::duration<double>(Clock::now() - start).count();
        // Has to stop the test here, since the lines below read the error, which exists only on
        // failure.
        ASSERT_FALSE(failed);
        const std::string head = "Couldn't download ffmpeg-7.1-linux.tar.gz (" + primary() + ": " + row.error_start;
        // rfind with position 0 matches only at the very start, so this reads as "begins with".
        EXPECT_EQ(failed.error().rfind(head, 0), 0u) << failed.error();
        EXPECT_NE(failed.error().find("; " + fallback() + ": " + row.error_start), std::string::npos) << failed.error();
        if (std::string(row.name).rfind("stalled", 0) == 0) {
            // The library judges the rate over its last few seconds, so the
            // burst before the stall adds a little to each 2 s.
            EXPECT_GT(took, 3.5) << "two stalls of at least 2 s each";
            // The request's 2 s limit, not the 60 s default: half of one default stall.
            EXPECT_LT(took, 60.0);
        }
        // Only the primary breaking: the fallback's whole body wins.
        host_.set_rules({{"primary", {{"*", row.rule}}}});
        // The same request is used again, and its partial file still holds bytes of the failed
        // attempts. A complete, equal file shows that each attempt starts from an empty one.
        EXPECT_EQ(outcome(tool_install::download_asset(request)), "ok");
        EXPECT_EQ(VendorHost::read_file(partial_), right);
    }
}

TEST_F(AssetDownload, FailedWritesEndTheWholeDownload) {
    const std::string right = body_of(100'000);
    host_.publish_raw(Server::Primary, kPath, right);
    host_.publish_raw(Server::Fallback, kPath, right);
    struct Row {
        const char* name;
        std::string partial;
        std::string expected;
    };
    // The first path fails because its folder does not exist. The second can be opened, since
    // Linux's /dev/full fails only on writing, with "no space left". Opening and writing thus give
    // the same kind of sentence, without any address in it.
    const std::vector<Row> rows = {
        {"folder_missing", (folder_.path / "gone/x.partial").string(),
         "Couldn't write the download: No such file or directory"},
        {"disk_full", "/dev/full", "Couldn't write the download: No space left on device"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto request = request_for(right);
        request.partial = row.partial;
        EXPECT_EQ(outcome(tool_install::download_asset(request)), row.expected);
    }
    // Checked after both rows: a local write error would be the same with any address, so the
    // fallback is never asked.
    EXPECT_EQ(asked(Server::Fallback), 0u);
}

TEST_F(AssetDownload, PartialFileIsEmptiedAndMadeWithTheUmasksBits) {
    const std::string right = body_of(10'000);
    host_.publish_raw(Server::Primary, kPath, right);
    // The old file is longer than the new body. Without emptying it, 40,000 of these x bytes would
    // remain after the 10,000 fresh ones.
    VendorHost::write_file(partial_, std::string(50'000, 'x'));
    std::filesystem::permissions(partial_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(outcome(tool_install::download_asset(request_for(right))), "ok");
    EXPECT_EQ(VendorHost::read_file(partial_), right);

    // The mode of a file is set when it is made, so the old one has to go before the umask can be
    // tested.
    std::filesystem::remove(partial_);
    // The umask belongs to the whole process. It is put back before any check, so that a failure
    // cannot leave it changed for later tests.
    mode_t old = umask(0027);
    auto result = tool_install::download_asset(request_for(right));
    umask(old);
    EXPECT_EQ(outcome(result), "ok");
    auto perms = std::filesystem::status(partial_).permissions();
    // A file made with 0666 under umask 0027 gets 0640. A fixed private mode such as 0600 would
    // fail here.
    EXPECT_EQ(static_cast<int>(perms), 0640);
}

TEST(ReportSpacing, ADueReportNeedsMoreThan150MsSinceTheStartOrTheLastDueOne) {
    // A made-up time instead of the real clock, so the rows can test the limit to the nanosecond.
    const Clock::time_point start{std::chrono::seconds(1000)};
    struct Row {
        const char* name;
        // Asked in this order of one ReportSpacing, so a due answer affects the later ones in its
        // row.
        std::vector<std::pair<Clock::duration, bool>> asks;  // time since start, due
    };
    // Only a due answer moves the mark that the next gap is measured from. After one at 151 ms,
    // 301 ms is exactly 150 later and not due, but 302 ms is. After 10 s there is one report, not
    // one for each gap missed. A time before the start gives a negative gap, which is not due.
    const std::vector<Row> rows = {
        {"at_the_start", {{0ms, false}}},
        {"exactly_150_ms_is_not_enough", {{150ms, false}}},
        {"just_past_150_ms", {{150ms + 1ns, true}}},
        {"an_early_ask_does_not_restart_the_gap", {{100ms, false}, {151ms, true}}},
        {"a_due_report_restarts_it", {{151ms, true}, {301ms, false}, {302ms, true}}},
        {"a_long_pause_gives_one_report", {{10s, true}, {10s + 1ms, false}}},
        {"a_clock_behind_the_start", {{-1s, false}, {151ms, true}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tool_install::ReportSpacing spacing(start);
        for (const auto& [since, due] : row.asks)
            EXPECT_EQ(spacing.due(start + since), due) << std::chrono::duration<double, std::milli>(since).count() << " ms";
    }
    // The gap can be chosen, and the comparison stays strict: exactly 1000 ms is not enough.
    tool_install::ReportSpacing custom(start, 1000ms);
    EXPECT_FALSE(custom.due(start + 1000ms));
    EXPECT_TRUE(custom.due(start + 1001ms));
}

// The spacing itself is the unit's test above; what a real slow body shows,
// whatever the machine's load, is several growing reports, none before the
// body's first 150 ms, and no more than the time the call took allows.
TEST_F(AssetDownload, ASlowBodyGivesSpacedGrowingReports) {
    const std::string right = body_of(3'000'000);
    host_.publish_raw(Server::Primary, kPath, right);
    host_.set_rules({{"primary", {{"*", {{"pieceDelayMs", 10}}}}}});  // at least 0.45 s of pieces
    auto start = Clock::now();
    EXPECT_EQ(outcome(tool_install::download_asset(request_for(right))), "ok");
    auto took = Clock::now() - start;
    auto seen = reports();
    // The final "verifying" report is left out, because it comes when the body ends and not when a
    // gap has passed.
    std::vector<Report> downloading;
    for (const auto& r : seen)
        if (r.progress.phase == "downloading") downloading.push_back(r);
    ASSERT_GE(downloading.size(), 2u) << "a transfer of " << std::chrono::duration<double>(took).count() << " s";
    // Each report came more than 150 ms after the one before by the code's
    // clock, inside this call: so the call's length bounds their number, and
    // the first one came after 150 ms of it.
    EXPECT_LE(downloading.size(), static_cast<size_t>(took / 150ms));
    // `start` is taken before the call and so before the body's clock begins, which makes the real
    // wait longer than 150 ms, never shorter.
    EXPECT_GT(downloading.front().at - start, 150ms) << "the clock starts with the body";
    // Starting from 0 also demands that the first report already counts some bytes.
    uint64_t last = 0;
    for (size_t i = 0; i < downloading.size(); ++i) {
        EXPECT_GT(downloading[i].progress.received, last) << i;
        last = downloading[i].progress.received;
    }
    EXPECT_EQ(seen.back().progress.phase, "verifying");
}
