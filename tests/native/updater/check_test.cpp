// The update check against the loopback endpoint: what each answer
// publishes, the throttle through store.json, the deadline and the CA.
#include <gtest/gtest.h>

#include "../support/run_command.h"
#include "update_world.h"
#include "updater/updater.h"

namespace {

using namespace std::chrono_literals;
using test_support::run_command;
using update_world::kEndpointPath;
using update_world::Server;

class UpdateCheck : public update_world::World {
protected:
    // Force defaults to true so that repeated checks within one test are not skipped by the
    // throttle. A failed check is recorded as a test failure but does not stop the test; the
    // caller then gets an empty Snapshot. Tests that expect the check itself to fail call
    // updater::check directly.
    updater::Snapshot checked(bool force = true) {
        auto got = updater::check(force);
        EXPECT_TRUE(got.ok()) << (got ? "" : got.error());
        return got ? got.value() : updater::Snapshot{};
    }
    size_t asked() { return host_.count(Server::Primary, kEndpointPath); }
    // A read failure, a missing key and a value that is not whole seconds all come back as
    // nullopt, so a false result does not tell these cases apart.
    std::optional<uint64_t> kept(const char* key) {
        auto value = shell::store::get(updater::kStoreFile, key);
        return value ? updater::stored_seconds(value.value()) : std::nullopt;
    }
};

TEST_F(UpdateCheck, AnOfferIsPublishedWithItsVersionAndNotesAndTheQueryNamesThisProgram) {
    offer("2.2.0", "/p/Morvane.AppImage", "sig");
    // Goes through the command so that its JSON answer is tested too. Without force this still
    // asks, because no attempt or success time has been kept yet.
    auto answer = run_command("check_for_updates", {{"force", false}}, "main");
    ASSERT_TRUE(answer.ok()) << answer.error();
    std::string error;
    auto snapshot = shell::parse_json(*shell::ordered_answer_text(answer.value()), &error);
    EXPECT_EQ(snapshot.at("phase"), "available");
    EXPECT_EQ(snapshot.at("latestVersion"), "2.2.0");
    EXPECT_EQ(snapshot.at("currentVersion"), "2.1.2");
    EXPECT_EQ(snapshot.at("notes"), "Faster PDF export.\n<b>not bold</b>");  // text as sent, never rendered here
    EXPECT_EQ(phases(), (std::vector<std::string>{"checking", "available"}));

    auto requests = host_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query, "target=linux&arch=x86_64&current=2.1.2");
    EXPECT_EQ(requests[0].user_agent, "Morvane/2.1.2");
    EXPECT_TRUE(kept(updater::kLastAttemptKey));
    EXPECT_TRUE(kept(updater::kLastSuccessKey));
    ASSERT_TRUE(updater::pending_offer().value());
}

TEST_F(UpdateCheck, NothingNewerDropsAnEarlierOffer) {
    offer("3.0.0", "/p/Morvane.AppImage", "sig");
    ASSERT_EQ(checked().phase, "available");
    // Registered after the first check, because a successful check drops a kept package. The file
    // itself is written on the next line so that its removal can be seen below.
    ASSERT_TRUE(updater::keep_package({(store_.path / "kept").string(), 1}).ok());
    update_world::VendorHost::write_file((store_.path / "kept").string(), "x");

    // The 204 rule replaces the published offer. It counts as a successful answer that offers
    // nothing, so the earlier offer goes, unlike after the 500 used further down.
    host_.set_rules({{"primary", {{kEndpointPath, {{"status", 204}}}}}});
    auto now = checked();
    EXPECT_EQ(now.phase, "current");
    EXPECT_EQ(now.latest_version, std::nullopt);
    EXPECT_EQ(now.notes, std::nullopt);
    EXPECT_FALSE(updater::pending_offer().value());
    EXPECT_FALSE(updater::take_kept_package().value());
    EXPECT_FALSE(std::filesystem::exists(store_.path / "kept"));  // its file went with it
}

TEST_F(UpdateCheck, AnswersThatOfferNothingOrFail) {
    // The running version is 2.1.2. By semver order 2.1.2-rc.1 comes before it and 2.1.3 after it,
    // so the first is current and the second available; 2.2 lacks its third number and is an
    // error. An empty url is replaced by the host's own package address.
    struct Row {
        const char* name;
        std::string version, url;
        const char* phase;
    } rows[] = {
        {"same_version", "2.1.2", "", "current"},
        {"older_version", "2.0.9", "", "current"},
        {"pre_release_of_running", "2.1.2-rc.1", "", "current"},
        {"patch_newer", "2.1.3", "", "available"},
        {"plain_http_package", "2.2.0", "http://127.0.0.1/p", "error"},
        {"not_semver", "2.2", "", "error"},
    };
    for (const auto& row : rows) {
        shell::Json answer = {{"version", row.version},
                              {"notes", nullptr},
                              {"pub_date", "2026-12-01"},
                              {"url", row.url.empty() ? host_.url(Server::Primary, "/p") : row.url},
                              {"signature", "s"}};
        host_.publish_raw(Server::Primary, kEndpointPath, answer.dump());
        // Forced, since the attempt time kept by the previous row would otherwise skip this one.
        auto got = checked();
        EXPECT_EQ(got.phase, row.phase) << row.name;
        if (std::string(row.phase) == "error") {
            EXPECT_EQ(got.error.value_or(""), updater::kCheckFailed) << row.name;
        }
    }
    host_.publish_raw(Server::Primary, kEndpointPath, "{not json");
    EXPECT_EQ(checked().phase, "error");
}

TEST_F(UpdateCheck, AFailedCheckKeepsTheEarlierOfferAndTheCommandSucceeds) {
    offer("2.5.0", "/p", "sig");
    ASSERT_EQ(checked().phase, "available");
    host_.set_rules({{"primary", {{kEndpointPath, {{"status", 500}}}}}});
    auto failed = run_command("check_for_updates", {{"force", true}}, "update");
    ASSERT_TRUE(failed.ok());
    auto now = updater::snapshot().value();
    EXPECT_EQ(now.phase, "error");
    EXPECT_EQ(now.error, updater::kCheckFailed);
    // Version and offer outlive the failure, so a passing server fault does not take away an
    // update already found.
    EXPECT_EQ(now.latest_version, "2.5.0");
    EXPECT_TRUE(updater::pending_offer().value());
}

TEST_F(UpdateCheck, ASilentServerEndsInAnErrorAtTheDeadline) {
    configure(1500ms);
    host_.set_rules({{"primary", {{kEndpointPath, {{"hang", true}}}}}});
    auto started = std::chrono::steady_clock::now();
    auto got = checked();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(got.phase, "error");
    EXPECT_EQ(got.error, updater::kCheckFailed);
    // The lower bound shows that the check waited for the deadline instead of failing early, with
    // 100 ms of slack; the upper bound leaves room for a slow machine yet stays under the 20 s
    // default.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 15s) << "the configured 1.5 s, not the 20 s default";
}

TEST_F(UpdateCheck, ACertificateTheTrustedCaDidNotSignIsAnError) {
    configure(20s, host_.other_ca_file());
    offer("2.2.0", "/p", "sig");
    EXPECT_EQ(checked().phase, "error");
    EXPECT_EQ(asked(), 0u);  // refused at the handshake
}

TEST_F(UpdateCheck, TheThrottleReadsStoreJsonAndForceIgnoresIt) {
    offer("2.2.0", "/p", "sig");
    auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    // Kept a minute ago: unforced checks skip without a publication or a request.
    ASSERT_TRUE(shell::store::set(updater::kStoreFile, updater::kLastAttemptKey, now - 60).ok());
    auto skipped = checked(false);
    EXPECT_EQ(skipped.revision, 0u);
    EXPECT_EQ(asked(), 0u);
    // A string or a fraction is no time at all.
    ASSERT_TRUE(shell::store::set(updater::kStoreFile, updater::kLastAttemptKey, std::to_string(now)).ok());
    // Subtracting 0.5 gives a fractional time, so neither key holds a usable one and the check
    // runs as on a first start.
    ASSERT_TRUE(shell::store::set(updater::kStoreFile, updater::kLastSuccessKey, double(now) - 0.5).ok());
    EXPECT_EQ(checked(false).phase, "available");
    EXPECT_EQ(asked(), 1u);
    // Both kept now: only a forced check asks, and it keeps a new attempt time.
    EXPECT_EQ(checked(false).revision, 2u);
    EXPECT_EQ(asked(), 1u);
    // Both times are set to 5 seconds after the epoch so that the last line can recognise a new
    // one: a value of at least now must have been written by the forced check.
    ASSERT_TRUE(shell::store::set(updater::kStoreFile, updater::kLastAttemptKey, 5).ok());
    ASSERT_TRUE(shell::store::set(updater::kStoreFile, updater::kLastSuccessKey, 5).ok());
    EXPECT_EQ(checked(true).phase, "available");
    EXPECT_EQ(asked(), 2u);
    EXPECT_GE(kept(updater::kLastAttemptKey).value_or(0), now);
}

TEST_F(UpdateCheck, AWorkingPhaseAnswersAtOnceWithoutTheOperationLockOrTheStore) {
    ASSERT_TRUE(updater::publish([](updater::Snapshot& s) { s.phase = "downloading"; }).ok());
    // Held until the test ends, so a check that needed this lock could not get through.
    auto operation = updater::wait_for_operation();  // an installation holds it
    auto got = checked(true);
    EXPECT_EQ(got.phase, "downloading");
    // Still the revision of the publish above: the check returned the record without adding a
    // publication.
    EXPECT_EQ(got.revision, 1u);
    EXPECT_EQ(asked(), 0u);
    EXPECT_FALSE(kept(updater::kLastAttemptKey));
}

TEST_F(UpdateCheck, StoreFailuresFailTheCommandAndNeverLeaveCheckingBehind) {
    offer("2.2.0", "/p", "sig");
    // Loaded while it was still a file; then a folder takes its name, so no save can replace it.
    ASSERT_TRUE(shell::store::get(updater::kStoreFile, updater::kLastAttemptKey).ok());
    std::filesystem::create_directories(store_.path / "store.json" / "x");
    // The attempt time is saved after the checking phase is published and before the request goes
    // out. The failed save therefore has to be followed by the error phase, or the window would
    // stay at checking.
    auto unsaved = updater::check(true);
    ASSERT_FALSE(unsaved.ok());
    EXPECT_EQ(phases(), (std::vector<std::string>{"checking", "error"}));
    EXPECT_EQ(updater::snapshot().value().error, updater::kCheckFailed);
    EXPECT_EQ(asked(), 0u);

    // A store that cannot even be read fails before anything is published.
    shell::store::reset_for_tests();
    // After the reset the store has to load again, and now finds a folder where its file should
    // be.
    shell::store::set_directory(store_.path.string());
    auto unread = updater::check(true);
    ASSERT_FALSE(unread.ok());
    EXPECT_EQ(phases().size(), 2u);
}

}  // namespace
