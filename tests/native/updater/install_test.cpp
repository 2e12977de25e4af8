// Installing an update against the loopback host with a stand-in program
// file: the refusal order, each refused package leaving the program file as
// it was, progress, a package kept across a refused reservation, and the
// real replacement and restart of a signed stand-in program.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../support/run_command.h"
#include "conversion_jobs/jobs.h"
#include "update_world.h"
#include "updater/updater.h"

namespace {

using namespace std::chrono_literals;
using test_support::run_command;
using update_world::program_script;
using update_world::Server;
using update_world::VendorHost;
namespace fs = std::filesystem;

const std::string kPackagePath = "/releases/Morvane-2.2.0.AppImage";

class UpdateInstall : public update_world::World {
protected:
    void SetUp() override {
        World::SetUp();
        program_ = (folder_.path / "Morvane.AppImage").string();
        marker_ = (folder_.path / "marker").string();
        VendorHost::write_file(program_, program_script(marker_, "old"));
        chmod(program_.c_str(), 04751);  // the set-user bit is never handed to a download
        setenv("APPIMAGE", program_.c_str(), 1);
        original_ = VendorHost::read_file(program_);
    }

    // Publishes the package and an offer of it, then checks.
    void offer_package(const std::string& bytes, const std::string& signature, const std::string& version = "2.2.0") {
        host_.publish_raw(Server::Primary, kPackagePath, bytes);
        offer(version, kPackagePath, signature);
        auto checked = updater::check(true);
        ASSERT_TRUE(checked.ok());
        ASSERT_EQ(checked.value().phase, "available");
    }
    std::string new_program() { return program_script(marker_, "new"); }

    // The restarted stand-in program wrote its marker.
    bool wait_for_marker() {
        auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(marker_) && !VendorHost::read_file(marker_).empty()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    shell::Result<shell::Json> install() { return run_command("install_update", shell::Json::object(), "update"); }
    size_t downloads() { return host_.count(Server::Primary, kPackagePath); }

    // The program file is as it was and nothing of a download is left beside it.
    void expect_program_unchanged(const char* why) {
        EXPECT_EQ(VendorHost::read_file(program_), original_) << why;
        size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(folder_.path)) entries += entry.path() != marker_;
        EXPECT_EQ(entries, 1u) << why;
    }

    // After a refusal with the package in hand: the program as it was, the package beside it.
    void expect_program_unchanged_but_kept() {
        EXPECT_EQ(VendorHost::read_file(program_), original_);
        size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(folder_.path)) entries += entry.path() != marker_;
        EXPECT_EQ(entries, 2u);
    }

    engine_support::TempDir folder_;
    std::string program_, marker_, original_;
};

TEST_F(UpdateInstall, RefusalsBeforeAnyWorkInTheirOrder) {
    auto plain = [&] {
        auto got = install();
        return got ? std::string("null") : got.error();
    };
    // No offer yet.
    EXPECT_EQ(plain(), "Check for an update first");

    offer_package(new_program(), key_.sign(new_program(), "version:2.2.0"));
    size_t published = events(updater::kStateEvent).size();
    // The AppImage rule comes before the offer; a value that names no regular file counts as none.
    for (const char* value : {"", "relative/Morvane.AppImage", "/nonexistent/Morvane.AppImage", "/tmp"}) {
        setenv("APPIMAGE", value, 1);
        EXPECT_EQ(plain(), updater::kNeedsAppImage) << value;
    }
    unsetenv("APPIMAGE");
    EXPECT_EQ(plain(), updater::kNeedsAppImage);
    // The busy flag comes before the AppImage rule.
    updater::set_busy(true);
    EXPECT_EQ(plain(), updater::kFinishFirst);
    // The operation lock comes before everything.
    {
        auto operation = updater::wait_for_operation();
        EXPECT_EQ(plain(), "An update is already in progress");
    }
    updater::set_busy(false);
    EXPECT_EQ(events(updater::kStateEvent).size(), published);  // nothing was published
    EXPECT_EQ(downloads(), 0u);
    expect_program_unchanged("refused");
}

TEST_F(UpdateInstall, RefusedPackagesLeaveTheProgramFileByteIdentical) {
    update_world::Key other;
    const std::string bytes = new_program();
    struct Row {
        const char* name;
        std::string served, signature;
        shell::Json rule;
    } rows[] = {
        {"tampered_bytes", bytes + "echo extra\n", key_.sign(bytes, "version:2.2.0"), nullptr},
        {"other_key", bytes, other.sign(bytes, "version:2.2.0"), nullptr},
        {"signed_for_other_version", bytes, key_.sign(bytes, "version:2.1.9"), nullptr},
        {"unsigned", bytes, "", nullptr},
        {"no_content_length", bytes, key_.sign(bytes, "version:2.2.0"), {{"noLength", true}}},
        {"not_found", bytes, key_.sign(bytes, "version:2.2.0"), {{"status", 404}}},
        {"broken_off", bytes + std::string(300000, '#'), key_.sign(bytes + std::string(300000, '#'), "version:2.2.0"),
         {{"dropAfter", 1000}}},
    };
    for (const auto& row : rows) {
        host_.set_rules(row.rule.is_null() ? shell::Json::object() : shell::Json{{"primary", {{kPackagePath, row.rule}}}});
        offer_package(row.served, row.signature);
        auto got = install();
        ASSERT_TRUE(got.ok()) << row.name << ": " << got.error();
        auto now = updater::snapshot().value();
        EXPECT_EQ(now.phase, "available") << row.name;
        EXPECT_EQ(now.error.value_or(""), updater::kDownloadFailed) << row.name;
        expect_program_unchanged(row.name);
        EXPECT_FALSE(fs::exists(marker_)) << row.name;
    }
}

TEST_F(UpdateInstall, ProgressIsSpacedAndEndsAtTheTotalThenVerifying) {
    // About 1.6 MB in 64 KiB pieces, 40 ms apart: about a second of download.
    std::string bytes = new_program() + "#" + std::string(1'600'000, 'x') + "\n";
    host_.set_rules({{"primary", {{kPackagePath, {{"pieceDelayMs", 40}}}}}});
    offer_package(bytes, key_.sign(bytes, "version:2.2.0"));
    // A running conversion refuses the installation after the download.
    ASSERT_TRUE(conversion_jobs::begin("main", "running-job").ok());
    size_t before = events(updater::kStateEvent).size();
    ASSERT_TRUE(install().ok());
    auto sent = events(updater::kStateEvent);
    std::vector<shell::Json> progress;
    std::vector<std::string> order;
    for (size_t i = before; i < sent.size(); ++i) {
        const auto& p = sent[i].payload;
        if (order.empty() || order.back() != p.at("phase")) order.push_back(p.at("phase"));
        if (p.at("phase") == "downloading" && p.at("downloaded") != 0) progress.push_back(p);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"downloading", "verifying", "available"}));
    ASSERT_GE(progress.size(), 3u);
    EXPECT_LE(progress.size(), 16u);  // spaced by 100 ms, not one per piece (25 pieces)
    EXPECT_EQ(progress.back().at("downloaded"), bytes.size());
    EXPECT_EQ(progress.back().at("total"), bytes.size());
    auto now = updater::snapshot().value();
    EXPECT_EQ(now.error, "A conversion or preview is still processing. Try updating in a moment.");
    expect_program_unchanged_but_kept();

    // Saved and finished: the next attempt installs the kept package without downloading.
    ASSERT_TRUE(conversion_jobs::finish("main", "running-job").ok());
    size_t downloaded = downloads();
    before = events(updater::kStateEvent).size();
    ASSERT_TRUE(install().ok());
    EXPECT_EQ(downloads(), downloaded);
    sent = events(updater::kStateEvent);
    ASSERT_GT(sent.size(), before);
    EXPECT_EQ(sent[before].payload.at("phase"), "installing");
    EXPECT_EQ(VendorHost::read_file(program_), bytes);
    EXPECT_TRUE(wait_for_marker());
}

TEST_F(UpdateInstall, BusyAfterTheDownloadKeepsThePackageAndASuccessfulCheckDropsIt) {
    std::string bytes = new_program() + "#" + std::string(400'000, 'y') + "\n";
    host_.set_rules({{"primary", {{kPackagePath, {{"pieceDelayMs", 30}}}}}});
    offer_package(bytes, key_.sign(bytes, "version:2.2.0"));
    // The main window starts converting while the package downloads.
    std::thread later([] {
        std::this_thread::sleep_for(60ms);
        updater::set_busy(true);
    });
    ASSERT_TRUE(install().ok());
    later.join();
    EXPECT_EQ(updater::snapshot().value().error, updater::kFinishFirst);
    EXPECT_EQ(VendorHost::read_file(program_), original_);
    // A check in between empties the kept package: the next attempt downloads again.
    updater::set_busy(false);
    host_.set_rules(shell::Json::object());
    ASSERT_EQ(updater::check(true).value().phase, "available");
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder_.path)) entries += entry.path() != marker_;
    EXPECT_EQ(entries, 1u);  // the kept file went with it
    size_t downloaded = downloads();
    ASSERT_TRUE(install().ok());
    EXPECT_EQ(downloads(), downloaded + 1);
    EXPECT_TRUE(wait_for_marker());
}

TEST_F(UpdateInstall, ASignedProgramReplacesTheFileAtomicallyWithItsModeAndRunsAfterTheRestart) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "plain signature" : "pre-hashed signature");
        std::string bytes = new_program() + (legacy ? "# legacy\n" : "");
        offer_package(bytes, key_.sign(bytes, "version:2.2.0", legacy));
        struct stat before;
        ASSERT_EQ(stat(program_.c_str(), &before), 0);
        auto got = install();
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(updater::snapshot().value().phase, "installing");
        EXPECT_EQ(VendorHost::read_file(program_), bytes);
        struct stat after;
        ASSERT_EQ(stat(program_.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0751u);  // the permission bits kept
        EXPECT_NE(after.st_ino, before.st_ino);  // renamed over, never written in place
        // The restarted program ran, with the cache folder it was started with.
        ASSERT_TRUE(wait_for_marker());
        EXPECT_EQ(VendorHost::read_file(marker_), "new /restored/cache\n");
        // Conversions stay refused while the program restarts.
        EXPECT_EQ(conversion_jobs::begin("main", "after").error(),
                  "An update is being installed. The app will reopen shortly.");
        fs::remove(marker_);
        original_ = bytes;
        updater::release_restart_reservation_for_tests();
        updater::reset_for_tests();
    }
}

TEST_F(UpdateInstall, AFailedInstallationNamesOtherCopiesAndFreesConversions) {
    std::string bytes = new_program() + "#" + std::string(1'300'000, 'z') + "\n";
    host_.set_rules({{"primary", {{kPackagePath, {{"pieceDelayMs", 25}}}}}});
    offer_package(bytes, key_.sign(bytes, "version:2.2.0"));
    // While it downloads, something else takes the program's name: a
    // folder, which no file can be renamed over.
    std::thread later([this] {
        std::this_thread::sleep_for(200ms);
        fs::remove(program_);
        fs::create_directory(program_);
    });
    ASSERT_TRUE(install().ok());
    later.join();
    auto now = updater::snapshot().value();
    EXPECT_EQ(now.phase, "available");
    EXPECT_EQ(now.error, updater::kInstallFailed);
    EXPECT_TRUE(fs::is_directory(program_));
    EXPECT_FALSE(fs::exists(marker_));
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder_.path)) entries += entry.path() != marker_;
    EXPECT_EQ(entries, 1u);  // the package is not kept
    ASSERT_TRUE(conversion_jobs::begin("main", "again").ok());
    ASSERT_TRUE(conversion_jobs::finish("main", "again").ok());
}

}  // namespace
