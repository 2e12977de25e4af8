// Installing tools end to end against the loopback vendor host, in a private
// home: one tool's steps and sentences, what the disk looks like after each
// outcome (the previous tree and receipt back after a failed check), and the
// install run with its queue, weights, cancelling, refusal and events.
// Archives are made with python3's tarfile; the installed ffmpeg is a script
// that runs Debian's own, so the check really starts a program.
#include "tool_install/install_queue.h"
#include "tool_install/installer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "../conversion_jobs/engine_support.h"
#include "../support/run_command.h"
#include "../support/vendor_host.h"
#include "shell/app.h"
#include "tool_install/catalogue.h"
#include "tool_install/detection.h"
#include "tool_install/install_state.h"
#include "tool_install/receipts.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::VendorHost;
using Server = VendorHost::Server;
using tool_install::InstallProgress;

// The catalogue names this bundle, and both servers' asset paths contain it as a folder. They have
// to agree, or the installer would ask for paths where nothing was published.
const std::string kBundle = "tools-2026.11.0";

using test_support::sha256_hex;

// The content travels through JSON and is encoded as UTF-8 by the script, so it has to be text and
// not arbitrary bytes.
struct ArchiveFile {
    std::string name;  // inside the archive
    std::string content;
    int mode = 0644;
};

// A gzip tar written by python3's tarfile, folders added for each file.
std::string tar_gz(const std::vector<ArchiveFile>& files) {
    // The gzip header carries the time of writing, so two calls with the same files may give
    // different bytes. Take the digest and size from the string returned, and don't build the
    // archive a second time to compare.
    engine_support::TempDir dir;
    shell::Json list = shell::Json::array();
    for (const auto& f : files) list.push_back({{"name", f.name}, {"content", f.content}, {"mode", f.mode}});
    const std::string spec = (dir.path / "files.json").string(), out = (dir.path / "a.tar.gz").string();
    // The list goes through a file because the padded archives hold up to two million characters,
    // more than Linux takes in one command-line argument.
    VendorHost::write_file(spec, list.dump());
    // The script writes parent folders before each file and remembers them in seen: for
    // ffmpeg/bin/ffmpeg it adds ffmpeg and ffmpeg/bin once, and ffmpeg/marker.txt then adds no
    // folder.
    const char* script =
        "import io, json, sys, tarfile\n"
        "files = json.load(open(sys.argv[1]))\n"
        "seen = set()\n"
        "with tarfile.open(sys.argv[2], 'w:gz') as t:\n"
        "    for f in files:\n"
        "        parts = f['name'].split('/')\n"
        "        for i in range(1, len(parts)):\n"
        "            d = '/'.join(parts[:i])\n"
        "            if d not in seen:\n"
        "                seen.add(d); info = tarfile.TarInfo(d); info.type = tarfile.DIRTYPE; info.mode = 0o755\n"
        "                t.addfile(info)\n"
        "        data = f['content'].encode()\n"
        "        info = tarfile.TarInfo(f['name']); info.size = len(data); info.mode = f['mode']\n"
        "        t.addfile(info, io.BytesIO(data))\n";
    std::vector<std::string> argv{"python3", "-c", script, spec, out};
    std::vector<char*> args;
    // posix_spawnp wants writable char pointers closed by a null one. They point into argv, which
    // therefore has to stay alive and unchanged until the call.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawnp(&pid, "python3", nullptr, nullptr, args.data(), environ), 0);
    int status = 0;
    // The archive is complete only once python3 has exited, so the wait must come before the read.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return VendorHost::read_file(out);
}

// An ffmpeg that really runs (Debian's, through a script), with a marker file.
std::string working_ffmpeg(const std::string& marker) {
    // exec puts the real program in the shell's place, so its output and exit status reach the
    // check unchanged. The marker file tells which of two installs is on the disk.
    return tar_gz({{"ffmpeg/bin/ffmpeg", "#!/bin/sh\nexec /usr/bin/ffmpeg \"$@\"\n", 0755},
                   {"ffmpeg/marker.txt", marker}});
}
// Unpacks without trouble and fails when started. The error line and the 3 come back as "exited
// with Some(3): no codecs here".
std::string broken_ffmpeg(const std::string& marker) {
    return tar_gz({{"ffmpeg/bin/ffmpeg", "#!/bin/sh\necho 'no codecs here' >&2\nexit 3\n", 0755},
                   {"ffmpeg/marker.txt", marker}});
}
// A tool whose program only prints its version, for the other ids.
std::string script_tool(const std::string& tool) {
    return tar_gz({{tool + "/bin/" + tool, "#!/bin/sh\necho '" + tool + " 1.0'\n", 0755}});
}

// Letters that gzip cannot squeeze much, so an archive keeps its size.
std::string noise(size_t size) {
    // A small xorshift generator with a fixed start, which must not be 0 because it would then
    // give zeros for good. Lower-case letters keep the text valid for JSON; with 26 about equally
    // likely letters each carries some 4.7 bits, so gzip keeps more than half of the size.
    std::string text(size, 'a');
    uint32_t x = 2463534242u;
    for (auto& c : text) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>('a' + x % 26);
    }
    return text;
}

struct Event {
    std::string name;
    shell::Json payload;
    std::chrono::steady_clock::time_point at;
};

// The installer's settings and state belong to the whole process: HOME, the bundle variable, the
// data directory, the catalogue, the run's state and two hooks. SetUp points them at temporary
// folders and the loopback host, and TearDown puts them back, so each test starts without the last
// one's catalogue or run.
class ToolInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset HOME is remembered as nullopt, so TearDown can unset it again instead of
        // leaving it empty.
        saved_home_ = getenv("HOME") ? std::optional<std::string>(getenv("HOME")) : std::nullopt;
        setenv("HOME", home_.path.c_str(), 1);
        setenv("MORVANE_TEST_TOOLS_BUNDLE", host_.bundle_config().c_str(), 1);
        tool_install::set_data_directory((data_.path / "co.morvane.converter").string());
        tool_install::reset_catalogue_for_tests();
        tool_install::reset_install_state_for_tests();
        tool_install::set_detection_invalidator_for_tests([this] { ++invalidations_; });
        shell::set_emission_observer([this](const shell::Emission& e) {
            // Emissions also come from the thread of the install run while the test reads the
            // list, so both sides take the lock.
            std::lock_guard lock(mutex_);
            events_.push_back({e.event, e.payload, std::chrono::steady_clock::now()});
        });
    }
    void TearDown() override {
        // Cancel, then wait, then take the hooks away. A run still going would call an observer
        // that holds this fixture, and would go on installing after HOME has been put back to the
        // real one.
        tool_install::request_install_cancel();
        EXPECT_TRUE(tool_install::wait_for_install_runs_for_tests(60s));
        shell::set_emission_observer({});
        tool_install::set_detection_invalidator_for_tests({});
        tool_install::reset_install_state_for_tests();
        tool_install::reset_catalogue_for_tests();
        tool_install::set_data_directory("");
        unsetenv("MORVANE_TEST_TOOLS_BUNDLE");
        saved_home_ ? setenv("HOME", saved_home_->c_str(), 1) : unsetenv("HOME");
    }

    fs::path root() const { return home_.path / ".morvane"; }
    std::string asset_name(const std::string& tool, const std::string& version) const {
        return tool + "-" + version + "-linux.tar.gz";
    }
    // Where asset_urls puts an asset on each server.
    std::string primary_path(const std::string& asset) const {
        // Drops the manifest's file name and appends bundle and asset, so a manifest at /a/m.json
        // would put its assets under /a/tools-2026.11.0/.
        std::string m = host_.manifest_path();
        return m.substr(0, m.rfind('/')) + "/" + kBundle + "/" + asset;
    }
    std::string fallback_path(const std::string& asset) const {
        return host_.info().at("fallbackBasePath").get<std::string>() + "/" + kBundle + "/" + asset;
    }

    // The catalogue entry of one tool whose archive is `archive`, published on the fallback.
    shell::Json publish_tool(const std::string& tool, const std::string& version, const std::string& archive,
                             Server where = Server::Fallback) {
        // Digest and size are taken from the very bytes published, so the entry is true unless a
        // test edits it before publish_catalogue. By default the primary server gets nothing,
        // which makes an install go through the fallback.
        const std::string asset = asset_name(tool, version);
        host_.publish_raw(where, where == Server::Fallback ? fallback_path(asset) : primary_path(asset), archive);
        return {{"version", version},   {"asset", asset},          {"sha256", sha256_hex(archive)},
                {"size", archive.size()}, {"format", "tar.gz"}, {"bin", tool + "/bin/" + tool}};
    }
    static shell::Json entry(const std::string& name, const shell::Json& linux_asset) {
        return {{"name", name},
                {"license", "test"},
                {"homepage", "https://example.invalid/"},
                {"platforms", {{"linux_x86_64", linux_asset}}}};
    }
    static shell::Json catalogue_json(const shell::Json& tools) {
        return {{"schema", 1},
                {"bundle", kBundle},
                {"releaseUrl", "https://example.invalid/release"},
                {"sourcesUrl", "https://example.invalid/sources"},
                {"tools", tools}};
    }
    // Signs and publishes the catalogue, and answers it as verified.
    tool_install::Manifest publish_catalogue(const shell::Json& tools) {
        // Serialised once and used for publishing, signing and verifying alike, because a
        // signature covers exact bytes.
        const std::string text = catalogue_json(tools).dump();
        host_.publish(Server::Primary, host_.manifest_path(), text);
        // The manifest comes out of the real verification and not from hand-filled fields, so
        // tests that call install_one directly work on what a run would get.
        auto verified = tool_install::verify_manifest(text, host_.sign(text), host_.public_key());
        EXPECT_TRUE(verified) << (verified ? "" : verified.error());
        // Forgets a catalogue loaded earlier, so that the next run fetches the one just published.
        tool_install::reset_catalogue_for_tests();
        // An empty manifest stands in after a failed verification, since a function that returns a
        // value can't use ASSERT. The EXPECT above has already failed the test.
        return verified ? verified.value() : tool_install::Manifest{};
    }

    // The report install_one starts from, with size, bytes and percent still 0. The index and
    // total matter in a run of several tools.
    InstallProgress first_report(const std::string& tool, uint64_t index = 0, uint64_t total = 1) const {
        return {tool, index, total, "downloading", 0, 0, "", 0};
    }
    std::string outcome(const shell::Status& s) const { return s ? "ok" : s.error(); }

    std::vector<Event> events() {
        // Returns a copy, so the caller can walk it without the lock while a run goes on adding
        // events.
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<InstallProgress> progress_reports() {
        std::vector<InstallProgress> out;
        for (const auto& e : events())
            if (e.name == "tools://install-progress")
                out.push_back({e.payload["tool"], e.payload["index"], e.payload["total"], e.payload["phase"],
                               e.payload["received"], e.payload["size"], e.payload["message"],
                               e.payload["overallPercent"]});
        return out;
    }
    // Phases in order, repeats folded.
    std::vector<std::string> phases_of(const std::string& tool) {
        // Folds only neighbours: downloading, downloading, verifying becomes two phases, but a
        // second download after verifying appears again.
        std::vector<std::string> out;
        for (const auto& p : progress_reports())
            if (p.tool == tool && (out.empty() || out.back() != p.phase)) out.push_back(p.phase);
        return out;
    }
    // What an install may leave by mistake: anything inside .downloads, a staging folder, or a
    // parked old tree. The .downloads folder itself may stay.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        if (fs::exists(root() / ".downloads"))
            for (const auto& e : fs::directory_iterator(root() / ".downloads")) out.push_back(e.path().string());
        if (fs::exists(root()))
            for (const auto& e : fs::directory_iterator(root())) {
                std::string name = e.path().filename();
                // A parked name has the tool in front, as in .ffmpeg-previous-, so it is searched
                // for in the middle while staging is matched at the start.
                if (name.rfind(".staging-", 0) == 0 || name.find("-previous-") != std::string::npos)
                    out.push_back(e.path().string());
            }
        return out;
    }
    bool wait_for_run() {
        // False means the run outlasted the 60 seconds or the state still says running.
        if (!tool_install::wait_for_install_runs_for_tests(60s)) return false;
        return !tool_install::install_state().running;
    }

    VendorHost host_;
    engine_support::TempDir home_, data_;
    std::optional<std::string> saved_home_;
    std::mutex mutex_;
    std::vector<Event> events_;
    std::atomic<int> invalidations_{0};
};

}  // namespace

TEST_F(ToolInstall, StepsBeforeTheDownloadRefuseWithTheirSentences) {
    // The body "x" is no archive, which is fine because each row has to be refused before the
    // download.
    tool_install::Manifest m = publish_catalogue({{"ffmpeg", entry("FFmpeg", publish_tool("ffmpeg", "7.1", "x"))}});
    struct Row {
        const char* name;
        std::string tool;
        void (*change)(tool_install::Manifest&);
        std::string expected;
    };
    // The two space rows differ in overflow. Three times 2^61 still fits in 64 bits and gives 3 *
    // 2^41 = 6597069766656 MB. Three times 2^63 doesn't, so the need stops at 2^64 - 1, or
    // 17592186044415 MB.
    const std::vector<Row> rows = {
        {"no_entry_for_tex", "tex", [](tool_install::Manifest&) {}, "TeX (LaTeX) is not available to download"},
        {"no_linux_asset", "ffmpeg",
         [](tool_install::Manifest& c) {
             // The tool stays in the catalogue with an asset for another platform, which must give
             // a different sentence from a tool with no entry at all.
             auto& p = c.tools.at("ffmpeg").platforms;
             p["mac_arm64"] = p.at("linux_x86_64");
             p.erase("linux_x86_64");
         },
         "FFmpeg isn't available for this computer yet"},
        {"minimum_os_set", "ffmpeg",
         [](tool_install::Manifest& c) { c.tools.at("ffmpeg").platforms.at("linux_x86_64").minimum_os = "11.0"; },
         "FFmpeg: This tool's operating-system requirement cannot be checked on this platform."},
        {"minimum_os_invalid", "ffmpeg",
         [](tool_install::Manifest& c) { c.tools.at("ffmpeg").platforms.at("linux_x86_64").minimum_os = "eleven"; },
         "FFmpeg: The tool's minimum operating-system version is invalid."},
        {"free_space_short", "ffmpeg",
         [](tool_install::Manifest& c) { c.tools.at("ffmpeg").platforms.at("linux_x86_64").size = 1ull << 61; },
         "Not enough free disk space for FFmpeg (needs about 6597069766656 MB)"},
        {"free_space_need_saturates", "ffmpeg",
         [](tool_install::Manifest& c) { c.tools.at("ffmpeg").platforms.at("linux_x86_64").size = 1ull << 63; },
         "Not enough free disk space for FFmpeg (needs about 17592186044415 MB)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row changes its own copy, so one row's edit can't cause the next row's refusal.
        tool_install::Manifest c = m;
        row.change(c);
        EXPECT_EQ(outcome(tool_install::install_one(c, row.tool, first_report(row.tool))), row.expected);
    }
    // Publishing and verifying in the fixture made no requests either, so an empty list means that
    // the refusals came before any network use.
    EXPECT_TRUE(host_.requests().empty()) << "no archive was asked for";
    EXPECT_TRUE(progress_reports().empty());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ToolInstall, FirstInstallRunsTheProgramAndWritesItsReceipt) {
    const std::string archive = working_ffmpeg("v1");
    tool_install::Manifest m = publish_catalogue({{"ffmpeg", entry("FFmpeg", publish_tool("ffmpeg", "7.1", archive))}});
    EXPECT_EQ(outcome(tool_install::install_one(m, "ffmpeg", first_report("ffmpeg"))), "ok");

    const fs::path program = root() / "ffmpeg/bin/ffmpeg";
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_EQ(VendorHost::read_file(root() / "ffmpeg/marker.txt"), "v1");
    auto receipt = tool_install::read_receipt("ffmpeg");
    ASSERT_TRUE(receipt);
    // The receipt stores the program's full path, while the catalogue's bin was relative to the
    // tools folder.
    EXPECT_EQ(receipt->bin, program.string());
    EXPECT_EQ(receipt->version, "7.1");
    EXPECT_EQ(receipt->bundle, kBundle);
    EXPECT_EQ(receipt->asset, "ffmpeg-7.1-linux.tar.gz");
    EXPECT_EQ(receipt->sha256, sha256_hex(archive));
    EXPECT_TRUE(receipt->installed_at.ends_with("+00:00")) << receipt->installed_at;
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(fs::is_directory(root() / ".downloads"));
    // The next detection finds the program's own copy, vouched for by its receipt.
    tool_install::reset_detection_for_tests();
    // Detection starts the copy it found: the version compared below is the first line printed by
    // the real ffmpeg behind the script.
    auto found = tool_install::detect_tool("ffmpeg");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source, "bundle");
    EXPECT_EQ(found->path, program.string());
    EXPECT_EQ(found->version.rfind("ffmpeg version", 0), 0u) << found->version;

    // There is no "done" here. install_one ends with the check, and "done" appears when the
    // queue's run drives the tool.
    EXPECT_EQ(phases_of("ffmpeg"), (std::vector<std::string>{"downloading", "verifying", "installing", "checking"}));
    auto reports = progress_reports();
    // Also guards the loop below, where size() - 2 would wrap around on a shorter list.
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports.front().received, 0u);
    EXPECT_EQ(reports.front().size, archive.size());
    for (size_t i = reports.size() - 2; i < reports.size(); ++i) {
        // The last two reports, installing and checking, keep the full byte count, so the display
        // doesn't drop back to 0 once the download is over.
        EXPECT_EQ(reports[i].received, archive.size()) << reports[i].phase;
        EXPECT_EQ(reports[i].size, archive.size()) << reports[i].phase;
    }
    // The primary address had nothing; the fallback delivered.
    EXPECT_EQ(host_.count(Server::Primary, primary_path("ffmpeg-7.1-linux.tar.gz")), 1u);
    EXPECT_EQ(host_.count(Server::Fallback, fallback_path("ffmpeg-7.1-linux.tar.gz")), 1u);
}

TEST_F(ToolInstall, ReinstallWhoseCheckOrReceiptFailsBringsTheOldCopyBack) {
    tool_install::Manifest good =
        publish_catalogue({{"ffmpeg", entry("FFmpeg", publish_tool("ffmpeg", "7.0", working_ffmpeg("old")))}});
    ASSERT_EQ(outcome(tool_install::install_one(good, "ffmpeg", first_report("ffmpeg"))), "ok");
    // Kept as raw text, so that even a receipt rewritten with the same version but a new time
    // would be noticed.
    const std::string old_receipt = VendorHost::read_file(root() / "receipts/ffmpeg.json");

    struct Row {
        const char* name;
        std::string archive;
        bool block_receipt;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"check_fails", broken_ffmpeg("new"), false,
         "FFmpeg was installed but couldn't be started: exited with Some(3): no codecs here"},
        {"receipt_fails", working_ffmpeg("new"), true, "Is a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tool_install::Manifest next =
            publish_catalogue({{"ffmpeg", entry("FFmpeg", publish_tool("ffmpeg", "7.1", row.archive))}});
        // A folder with the name of the receipt's temporary file makes writing it fail with "Is a
        // directory". By then the new program has passed its check, so the row shows that the old
        // tree must stay parked until the receipt is written.
        if (row.block_receipt) fs::create_directories(root() / "receipts/ffmpeg.json.tmp");
        EXPECT_EQ(outcome(tool_install::install_one(next, "ffmpeg", first_report("ffmpeg"))), row.expected);
        EXPECT_EQ(VendorHost::read_file(root() / "ffmpeg/marker.txt"), "old");
        EXPECT_EQ(VendorHost::read_file(root() / "receipts/ffmpeg.json"), old_receipt);
        EXPECT_TRUE(leftovers().empty());
        // Clears the way for whatever row comes next; it does nothing where the row made no
        // folder.
        fs::remove_all(root() / "receipts/ffmpeg.json.tmp");
    }
}

TEST_F(ToolInstall, FirstInstallWhoseCheckFailsKeepsTheTreeWithoutReceipt) {
    tool_install::Manifest m =
        publish_catalogue({{"ffmpeg", entry("FFmpeg", publish_tool("ffmpeg", "7.1", broken_ffmpeg("new")))}});
    EXPECT_EQ(outcome(tool_install::install_one(m, "ffmpeg", first_report("ffmpeg"))),
              "FFmpeg was installed but couldn't be started: exited with Some(3): no codecs here");
    // There is no older tree to return to, so the new one stays. Without a receipt nothing records
    // it as installed.
    EXPECT_EQ(VendorHost::read_file(root() / "ffmpeg/marker.txt"), "new");
    EXPECT_FALSE(fs::exists(root() / "receipts/ffmpeg.json"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ToolInstall, FailuresAfterTheDownloadStartLeaveNoPartialAndNoStaging) {
    tool_install::Manifest good =
        publish_catalogue({{"ffmpeg", entry("FFmpeg", publish_tool("ffmpeg", "7.0", working_ffmpeg("old")))}});
    ASSERT_EQ(outcome(tool_install::install_one(good, "ffmpeg", first_report("ffmpeg"))), "ok");
    struct Row {
        const char* name;
        std::string format;
        std::string archive;
        bool published;
        std::string expected;  // empty: the archive reader's own text
    };
    // Has to match the name publish_tool builds for version 7.1, since the expected sentence and
    // the file removed below both depend on it.
    const std::string asset = "ffmpeg-7.1-linux.tar.gz";
    const std::vector<Row> rows = {
        {"disk_image", "dmg", working_ffmpeg("new"), true, "Disk images can only be installed on macOS"},
        {"not_gzip", "tar.gz", "plain text, not an archive", true, ""},
        {"nowhere", "tar.gz", working_ffmpeg("new"), false,
         "Couldn't download " + asset + " (" + host_.url(Server::Primary, primary_path(asset)) +
             ": HTTP 404 Not Found; " + host_.url(Server::Fallback, fallback_path(asset)) + ": HTTP 404 Not Found)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Publishing overwrites the previous row's archive. The digest is that of the row's own
        // bytes, so even the plain text passes verification and fails only in unpacking.
        shell::Json listed = publish_tool("ffmpeg", "7.1", row.archive);
        listed["format"] = row.format;
        // publish_tool has just written the file, so it is taken away again to make both servers
        // answer 404 while the catalogue still lists the asset.
        if (!row.published) fs::remove(host_.file_of(Server::Fallback, fallback_path(asset)));
        tool_install::Manifest next = publish_catalogue({{"ffmpeg", entry("FFmpeg", listed)}});
        auto result = tool_install::install_one(next, "ffmpeg", first_report("ffmpeg"));
        ASSERT_FALSE(result);
        // The words come from the archive library, so the test only makes sure that the failure
        // isn't reported as one of the download.
        if (row.expected.empty()) {
            EXPECT_EQ(result.error().find("Couldn't download"), std::string::npos) << result.error();
        } else {
            EXPECT_EQ(result.error(), row.expected);
        }
        EXPECT_EQ(VendorHost::read_file(root() / "ffmpeg/marker.txt"), "old");
        EXPECT_EQ(tool_install::read_receipt("ffmpeg")->version, "7.0");
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(ToolInstall, QueueKeepsKnownIdsOnceInCanonicalOrder) {
    using V = std::vector<std::string>;
    struct Row {
        V asked, queue;
    } rows[] = {
        {{"tex", "ffmpeg", "tex", "photoshop"}, {"ffmpeg", "tex"}},
        {{"pandoc", "libreoffice", "magick", "ffmpeg", "tex"}, {"ffmpeg", "magick", "pandoc", "libreoffice", "tex"}},
        {{"FFMPEG", " ffmpeg", ""}, {}},
        {{}, {}},
    };
    // The order comes from the program's own list, not from the request: tex, ffmpeg, tex,
    // photoshop becomes ffmpeg, tex. Ids are matched exactly, so "FFMPEG" and " ffmpeg" are
    // dropped, not corrected.
    for (const auto& row : rows) EXPECT_EQ(tool_install::install_queue_of(row.asked), row.queue);
}

TEST_F(ToolInstall, NothingToInstallSendsNothingAndKeepsTheLastRun) {
    publish_catalogue({{"ffmpeg", entry("FFmpeg", publish_tool("ffmpeg", "7.1", working_ffmpeg("v1")))}});
    ASSERT_EQ(outcome(tool_install::install_tools({"ffmpeg"})), "ok");
    // The first run has to be over before its state and events are recorded, or its own late
    // events would count as new ones.
    ASSERT_TRUE(wait_for_run());
    const auto before = tool_install::to_json(tool_install::install_state());
    const size_t sent = events().size();
    EXPECT_EQ(outcome(tool_install::install_tools({})), "ok");
    // "Tex" has the wrong case and gimp is unknown, so the queue ends up empty and the call is
    // treated like an empty list: it succeeds and leaves the finished run's state readable.
    EXPECT_EQ(outcome(tool_install::install_tools({"gimp", "Tex"})), "ok");
    EXPECT_EQ(events().size(), sent);
    EXPECT_EQ(tool_install::to_json(tool_install::install_state()), before);
}

TEST_F(ToolInstall, CatalogueFailureFailsEveryToolAndTheCommandAlike) {
    // Stopped before the command, so the catalogue can't be fetched and the run fails before its
    // first tool.
    host_.stop();
    // Through the command table, from a window that is not the main one.
    auto answer = test_support::run_command("install_tools", {{"tools", {"pandoc", "ffmpeg", "tex"}}}, "tool-setup");
    ASSERT_FALSE(answer);
    const std::string sentence = answer.error();
    EXPECT_EQ(sentence.rfind("Couldn't load tool downloads (", 0), 0u) << sentence;

    auto seen = events();
    // Exactly two events, so no progress report went out for a tool that was never begun.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "tools://install-finished");
    EXPECT_EQ(seen[1].name, "tools://changed");
    EXPECT_TRUE(seen[1].payload.is_null());
    const shell::Json& state = seen[0].payload;
    EXPECT_EQ(state["running"], false);
    // Asked as pandoc, ffmpeg, tex, but stored in the installer's own order; the failures below
    // follow the queue and not the request.
    EXPECT_EQ(state["queue"], shell::Json({"ffmpeg", "pandoc", "tex"}));
    ASSERT_EQ(state["failed"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(state["failed"][i]["tool"], state["queue"][i]);
        EXPECT_EQ(state["failed"][i]["error"], sentence);
    }
    // A run that ends with failures doesn't jump to 100, so a window can't show it as complete.
    EXPECT_EQ(state["overallPercent"], 0.0);
    // Detection is told to look again even though nothing was installed.
    EXPECT_EQ(invalidations_.load(), 1);
    EXPECT_FALSE(tool_install::install_state().running);
}

TEST_F(ToolInstall, CommandChecksItsArgumentBeforeAnything) {
    // A string in place of the list, no argument at all, and a list with a number in it. In the
    // last one the valid "ffmpeg" must not be installed either.
    for (const shell::Json& args : {shell::Json{{"tools", "ffmpeg"}}, shell::Json::object(),
                                    shell::Json{{"tools", {"ffmpeg", 3}}}}) {
        SCOPED_TRACE(args.dump());
        auto answer = test_support::run_command("install_tools", args);
        ASSERT_FALSE(answer);
        EXPECT_FALSE(answer.error().empty());
    }
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(host_.requests().empty());
    EXPECT_TRUE(tool_install::install_state().queue.empty());
}

TEST_F(ToolInstall, RunInstallsInOrderWithWeightsAndEndsWithBothEvents) {
    shell::Json ffmpeg = publish_tool("ffmpeg", "7.1", working_ffmpeg("v1"));
    shell::Json pandoc = publish_tool("pandoc", "3.1", script_tool("pandoc"));
    // Sizes weigh the tools; a body shorter than its size is judged by its digest.
    ffmpeg["size"] = 80'000'000;
    pandoc["size"] = 20'000'000;
    publish_catalogue({{"ffmpeg", entry("FFmpeg", ffmpeg)}, {"pandoc", entry("Pandoc", pandoc)}});
    ASSERT_EQ(outcome(tool_install::install_tools({"pandoc", "ffmpeg"})), "ok");
    ASSERT_TRUE(wait_for_run());

    auto reports = progress_reports();
    double last = 0;
    std::optional<double> ffmpeg_done;
    for (const auto& p : reports) {
        EXPECT_GE(p.overall_percent, last) << p.tool << " " << p.phase;
        last = p.overall_percent;
        // Progress reports stop at 99 even after the last tool, whose sum would be 100. The full
        // 100 appears in the finished event's state, once the run is really over.
        EXPECT_LE(p.overall_percent, 99.0);
        if (p.tool == "ffmpeg" && p.phase == "done") ffmpeg_done = p.overall_percent;
        EXPECT_EQ(p.total, 2u);
        // The index is the place in the queue, so ffmpeg is 0 although pandoc was asked for first.
        EXPECT_EQ(p.index, p.tool == "ffmpeg" ? 0u : 1u);
    }
    ASSERT_TRUE(ffmpeg_done);
    // ffmpeg alone: 80 million of 100 million.
    EXPECT_DOUBLE_EQ(*ffmpeg_done, 80.0);
    EXPECT_EQ(phases_of("pandoc"),
              (std::vector<std::string>{"downloading", "verifying", "installing", "checking", "done"}));
    EXPECT_DOUBLE_EQ(reports.back().overall_percent, 99.0);

    auto seen = events();
    // Keeps size() - 2 from wrapping around on a shorter list.
    ASSERT_GE(seen.size(), 2u);
    // The finished event comes before the changed one, so a window that reads the state again on
    // the change finds a run that has ended.
    EXPECT_EQ(seen[seen.size() - 2].name, "tools://install-finished");
    EXPECT_EQ(seen.back().name, "tools://changed");
    const shell::Json& state = seen[seen.size() - 2].payload;
    EXPECT_EQ(state["completed"], shell::Json({"ffmpeg", "pandoc"}));
    EXPECT_EQ(state["failed"], shell::Json::array());
    EXPECT_EQ(state["overallPercent"], 100.0);
    // Once for the whole run, not once for each tool.
    EXPECT_EQ(invalidations_.load(), 1);
    EXPECT_TRUE(tool_install::read_receipt("pandoc"));
}

TEST_F(ToolInstall, WrongDigestThenRightRestartsTheToolsBytesButNotTheRunsPercent) {
    const std::string right = tar_gz({{"ffmpeg/bin/ffmpeg", "#!/bin/sh\nexec /usr/bin/ffmpeg \"$@\"\n", 0755},
                                      {"ffmpeg/padding", noise(1'000'000)}});
    shell::Json asset = publish_tool("ffmpeg", "7.1", right);
    std::string wrong = right;
    // One flipped bit keeps the length the same, so the body arrives whole and only its digest
    // gives it away.
    wrong[wrong.size() / 2] ^= 1;
    host_.publish_raw(Server::Primary, primary_path(asset_name("ffmpeg", "7.1")), wrong);
    // The delay between pieces spreads both downloads over time, so that there are reports in the
    // middle and not just at the ends.
    host_.set_rules({{"primary", {{"*", {{"pieceDelayMs", 30}}}}}, {"fallback", {{"*", {{"pieceDelayMs", 30}}}}}});
    publish_catalogue({{"ffmpeg", entry("FFmpeg", asset)}});
    ASSERT_EQ(outcome(tool_install::install_tools({"ffmpeg"})), "ok");
    ASSERT_TRUE(wait_for_run());

    auto reports = progress_reports();
    size_t verifying = 0;
    while (verifying < reports.size() && reports[verifying].phase != "verifying") ++verifying;
    // Makes sure that a report follows the first verifying phase before it is read.
    ASSERT_LT(verifying + 1, reports.size());
    EXPECT_EQ(reports[verifying].received, wrong.size());
    EXPECT_EQ(reports[verifying + 1].phase, "downloading");
    // Counted from 0 again: below what one whole body gives (how far it got
    // by its first report depends on the machine's load).
    EXPECT_LT(reports[verifying + 1].received, wrong.size()) << "the fallback counts from 0 again";
    double last = 0;
    for (const auto& p : reports) {
        // received falls from the full size to a smaller count when the fallback starts, yet the
        // run's percent must hold its highest value until the second download catches up.
        EXPECT_GE(p.overall_percent, last) << p.phase << " " << p.received;
        last = p.overall_percent;
    }
    EXPECT_EQ(tool_install::install_state().completed, std::vector<std::string>{"ffmpeg"});
    EXPECT_EQ(tool_install::install_state().overall_percent, 100.0);
}

TEST_F(ToolInstall, CancelDuringTheFirstOfThreeSlowDownloads) {
    shell::Json tools;
    for (const char* tool : {"ffmpeg", "magick", "pandoc"}) {
        std::string archive = tar_gz({{std::string(tool) + "/bin/" + tool, "#!/bin/sh\necho 1\n", 0755},
                                      {std::string(tool) + "/padding", noise(2'000'000)}});
        tools[tool] = entry(tool, publish_tool(tool, "1.0", archive));
    }
    publish_catalogue(tools);
    host_.set_rules({{"fallback", {{"*", {{"pieceDelayMs", 50}}}}}});  // 31 pieces: at least 1.5 s
    // The run waits at its first report until the refusal below was checked,
    // so it surely still lasts; the cancel goes out from the emitting thread
    // with the second report of received octets, so the first body is surely
    // still on its way. Nothing here hangs on the machine's speed.
    struct Script {
        std::promise<void> checked;
        std::shared_future<void> gate = checked.get_future().share();
        // Changed just inside the observer, under the fixture's lock.
        int moving = 0;
        // May be called twice, by the test and by the guard at the end. A promise can be set once
        // and throws the second time, which is ignored here.
        void open() {
            try {
                checked.set_value();
            } catch (const std::future_error&) {
            }
        }
    };
    // Shared with the observer, which stays installed until TearDown and so outlives this
    // function's variables.
    auto script = std::make_shared<Script>();
    // The deleter opens the gate and frees nothing, because the shared pointer owns the object. If
    // an ASSERT leaves the test early, the run would otherwise wait at the gate for good and
    // TearDown would time out.
    std::unique_ptr<Script, void (*)(Script*)> opened_at_the_end(script.get(), [](Script* s) { s->open(); });
    shell::set_emission_observer([this, script](const shell::Emission& e) {
        bool first = false;
        {
            // The lock ends with this block, before the wait on the gate; holding it there would
            // block whoever reads the events meanwhile.
            std::lock_guard lock(mutex_);
            events_.push_back({e.event, e.payload, std::chrono::steady_clock::now()});
            if (e.event == "tools://install-progress" && e.payload["phase"] == "downloading") {
                first = e.payload["received"].get<uint64_t>() == 0;
                // The second report with bytes in it asks for the cancel from the emitting thread
                // itself, so no further piece can be reported in between.
                if (!first && ++script->moving == 2) tool_install::request_install_cancel();
            }
        }
        // Stops the run at its first report. The gate stays open once opened, so a later report at
        // 0 would pass without waiting.
        if (first) script->gate.wait();
    });
    tool_install::request_install_cancel();  // before the run: cleared by its start
    ASSERT_EQ(outcome(tool_install::install_tools({"pandoc", "magick", "ffmpeg"})), "ok");
    // A second run is refused while this one lasts, and changes nothing.
    EXPECT_EQ(outcome(tool_install::install_tools({"tex"})), "Tools are already being installed");
    // Still the first run's queue: the refused call must not have put tex in or emptied it.
    EXPECT_EQ(tool_install::install_state().queue, (std::vector<std::string>{"ffmpeg", "magick", "pandoc"}));
    script->open();
    ASSERT_TRUE(wait_for_run());

    auto reports = progress_reports();
    ASSERT_FALSE(reports.empty());
    for (const auto& p : reports) EXPECT_EQ(p.tool, "ffmpeg") << "no report for a skipped tool";
    EXPECT_EQ(reports.back().phase, "cancelled");
    EXPECT_EQ(reports.back().message, "cancelled");
    const auto state = tool_install::install_state();
    ASSERT_EQ(state.failed.size(), 3u);
    // The two tools that never started are listed as cancelled too, so each one in the queue has
    // an outcome.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(state.failed[i].tool, state.queue[i]);
        EXPECT_EQ(state.failed[i].error, "cancelled");
    }
    EXPECT_LT(state.overall_percent, 100.0);
    // Together with the reports above this shows that the cancel ended the whole queue and not
    // just the current download.
    EXPECT_EQ(host_.count(Server::Fallback, fallback_path("magick-1.0-linux.tar.gz")), 0u);

    // What the windows saw of the slow transfer (the spacing itself is
    // ReportSpacing's test): the step's start at 0, then growing counts.
    std::vector<uint64_t> downloading;
    for (const auto& p : reports)
        if (p.phase == "downloading") downloading.push_back(p.received);
    // Exactly three, because the cancel goes out during the third report and has to take effect
    // before a fourth.
    ASSERT_EQ(downloading.size(), 3u) << "the start and two reports, then the cancel";
    EXPECT_EQ(downloading[0], 0u);
    EXPECT_LT(downloading[0], downloading[1]);
    EXPECT_LT(downloading[1], downloading[2]);
    // Below the archive's full size, so the transfer was really broken off and not finished first.
    EXPECT_LT(downloading[2], tools["ffmpeg"]["platforms"]["linux_x86_64"]["size"].get<uint64_t>());
    // The cancelled tool left neither an installed tree nor, as the next check shows, a partial
    // download or staging folder.
    EXPECT_FALSE(fs::exists(root() / "ffmpeg"));
    EXPECT_TRUE(leftovers().empty());
}
