// The tools overview's rows from catalogue, detection and receipt; the
// record's JSON; and the per-tool commands against scripted tools in a
// private home, with a stand-in file manager on the session bus.
#include "tool_install/overview.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "../conversion_jobs/engine_support.h"
#include "../support/run_command.h"
#include "shell/store.h"
#include "tool_install/detection.h"

namespace fs = std::filesystem;
using tool_install::DetectedTool;
using tool_install::Manifest;
using tool_install::Receipt;
using tool_install::ToolInfo;

namespace {

const std::string kDigest(64, 'a');

// Built in memory and not passed through verify_manifest, so it can hold what a verified catalogue
// could not, such as the minimum version "fourteen". The local asset is copied into each platform
// map, so a later change to it does not reach the entries already filled.
Manifest catalogue() {
    Manifest m;
    m.schema = 1;
    m.bundle = "tools-2026.12.0";
    m.release_url = "https://example.invalid/release";
    m.sources_url = "";
    tool_install::ToolEntry ffmpeg{"FFmpeg (static)", "GPL-3.0", "https://example.invalid/ffmpeg", {"-version"},
                                   "Built for this program.", "info", {}};
    tool_install::PlatformAsset asset;
    asset.version = "7.1";
    asset.asset = "ffmpeg-linux.tar.gz";
    asset.sha256 = kDigest;
    asset.size = 123456789;
    asset.format = "tar.gz";
    asset.bin = "ffmpeg/bin/ffmpeg";
    asset.origin = "static build";
    ffmpeg.platforms["linux_x86_64"] = asset;
    ffmpeg.platforms["mac_arm64"] = asset;
    m.tools["ffmpeg"] = ffmpeg;
    // Listed, but nothing for this platform.
    tool_install::ToolEntry pandoc{"Pandoc", "GPL-2.0", "https://example.invalid/pandoc", {"--version"}, "Mac only.", "note", {}};
    pandoc.platforms["mac_arm64"] = asset;
    m.tools["pandoc"] = pandoc;
    // A platform asset that asks for an operating-system version.
    tool_install::ToolEntry magick{"ImageMagick", "Apache-2.0", "", {"--version"}, "", "", {}};
    asset.minimum_os = "14.2";
    magick.platforms["linux_x86_64"] = asset;
    m.tools["magick"] = magick;
    tool_install::ToolEntry tex = magick;
    tex.name = "TeX Live";
    tex.notes = "Large.";
    tex.platforms["linux_x86_64"].minimum_os = "fourteen";
    m.tools["tex"] = tex;
    // Not one of ours: never shown.
    m.tools["raw"] = pandoc;
    return m;
}

// The version 7.0 and the bundle are older than the catalogue's in each receipt made here. With an
// equal digest no update is offered all the same, so the digest decides and not the version.
Receipt receipt_with(std::string digest) {
    return {"ffmpeg", "7.0", "tools-2026.11.0", "ffmpeg-linux.tar.gz", std::move(digest), "/x/ffmpeg", "2026-12-01T00:00:00+00:00"};
}

DetectedTool found(std::string source) { return {"/x/ffmpeg", "ffmpeg version 7.0", std::move(source)}; }

// HOME and PATH point at fresh folders, and the store at a third, until the object goes.
struct Sandbox {
    // Has to stay above bin, whose initialiser reads dir.path: members are built in the order they
    // are declared.
    engine_support::TempDir dir;
    // Copies of the old values, empty where a variable was not set, so the destructor can tell
    // restoring a value from unsetting it.
    std::optional<std::string> home, path;
    fs::path bin = dir.path / "bin";
    // PATH holds nothing but the bin folder, so programs on the machine's usual PATH are not
    // picked up. Whatever the tests run themselves therefore needs a full path, such as /bin/sh in
    // the scripts. The old values are copied into strings before setenv, which may invalidate what
    // getenv returned.
    Sandbox() {
        if (const char* h = getenv("HOME")) home = h;
        if (const char* p = getenv("PATH")) path = p;
        fs::create_directories(bin);
        fs::create_directories(dir.path / "home");
        fs::create_directories(dir.path / "data");
        setenv("HOME", (dir.path / "home").c_str(), 1);
        setenv("PATH", bin.c_str(), 1);
        shell::store::reset_for_tests();
        shell::store::set_directory((dir.path / "data").string());
        tool_install::reset_detection_for_tests();
    }
    ~Sandbox() {
        home ? setenv("HOME", home->c_str(), 1) : unsetenv("HOME");
        path ? setenv("PATH", path->c_str(), 1) : unsetenv("PATH");
        tool_install::reset_detection_for_tests();
        shell::store::reset_for_tests();
    }
    // A program that prints `line` as its version; an empty line prints nothing and fails.
    fs::path script(const std::string& name, const std::string& line) const {
        fs::path file = bin / name;
        // The temporary stream closes the file at the end of this statement. Linux will not run a
        // file that is still open for writing, so it must be closed before a test starts the
        // script.
        std::ofstream(file) << "#!/bin/sh\n" << (line.empty() ? "exit 3\n" : "echo '" + line + "'\n");
        fs::permissions(file, fs::perms::owner_all);
        return file;
    }
};

}  // namespace

TEST(ToolsOverview, WithoutACatalogueEveryRowComesFromDetectionAndBuiltInNames) {
    tool_install::DetectionMap detection{{"ffmpeg", found("system")}, {"magick", std::nullopt}};
    // A failure takes the place of the manifest: its text becomes bundleError, the catalogue
    // fields become null and the rows still appear. The empty last argument stands for no install
    // under way, which gives the idle record checked at the end.
    auto overview = tool_install::build_overview(shell::fail("Couldn't load tool downloads (a: timed out)"), detection, {});
    auto json = tool_install::to_json(overview);
    EXPECT_EQ(json["platform"], "linux_x86_64");
    EXPECT_TRUE(json["bundle"].is_null());
    EXPECT_EQ(json["bundleError"], "Couldn't load tool downloads (a: timed out)");
    EXPECT_TRUE(json["releaseUrl"].is_null());
    EXPECT_TRUE(json["sourcesUrl"].is_null());
    std::vector<std::string> ids, names;
    for (const auto& t : json["tools"]) {
        ids.push_back(t["id"]);
        names.push_back(t["name"]);
        EXPECT_FALSE(t["installable"]) << t["id"];
        EXPECT_FALSE(t["updateAvailable"]) << t["id"];
        for (const char* key : {"bundleVersion", "downloadSize", "license", "homepage", "origin"})
            EXPECT_TRUE(t[key].is_null()) << t["id"] << " " << key;
        EXPECT_EQ(t["notes"], "");
        EXPECT_EQ(t["severity"], "");
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"ffmpeg", "magick", "pandoc", "libreoffice", "tex"}));
    EXPECT_EQ(names, (std::vector<std::string>{"FFmpeg", "ImageMagick", "Pandoc", "LibreOffice", "TeX (LaTeX)"}));
    EXPECT_EQ(json["tools"][0]["detected"], (shell::Json{{"path", "/x/ffmpeg"}, {"version", "ffmpeg version 7.0"}, {"source", "system"}}));
    EXPECT_TRUE(json["tools"][0]["installed"]);
    // Looked for and not found, and a failed detection thread: both not installed.
    EXPECT_FALSE(json["tools"][1]["installed"]);
    EXPECT_TRUE(json["tools"][1]["detected"].is_null());
    EXPECT_FALSE(json["tools"][2]["installed"]);
    EXPECT_EQ(json["install"], (shell::Json{{"running", false}, {"queue", shell::Json::array()}, {"overallPercent", 0.0},
                                            {"current", nullptr}, {"completed", shell::Json::array()}, {"failed", shell::Json::array()}}));
}

TEST(ToolsOverview, CatalogueFieldsPerRow) {
    Manifest m = catalogue();
    auto overview = tool_install::build_overview(m, {}, {});
    auto json = tool_install::to_json(overview);
    EXPECT_EQ(json["bundle"], "tools-2026.12.0");
    EXPECT_TRUE(json["bundleError"].is_null());
    EXPECT_EQ(json["releaseUrl"], "https://example.invalid/release");
    EXPECT_EQ(json["sourcesUrl"], "");
    // The catalogue has five entries as well, but not the same five: raw is dropped, and
    // libreoffice, which it lacks, still gets a row from the built-in names.
    ASSERT_EQ(json["tools"].size(), 5u);  // "raw" is not one of ours

    auto ffmpeg = tool_install::tool_info("ffmpeg", &m, std::nullopt, std::nullopt);
    EXPECT_EQ(ffmpeg.name, "FFmpeg (static)");
    EXPECT_EQ(ffmpeg.bundle_version, "7.1");
    EXPECT_EQ(ffmpeg.download_size, 123456789u);
    EXPECT_EQ(ffmpeg.license, "GPL-3.0");
    EXPECT_EQ(ffmpeg.origin, "static build");
    EXPECT_TRUE(ffmpeg.installable);
    EXPECT_EQ(ffmpeg.notes, "Built for this program.");
    EXPECT_EQ(ffmpeg.severity, "info");

    // An entry without this platform: the entry's words, nothing to install.
    auto pandoc = tool_install::tool_info("pandoc", &m, found("managed"), std::nullopt);
    EXPECT_EQ(pandoc.name, "Pandoc");
    EXPECT_EQ(pandoc.license, "GPL-2.0");
    EXPECT_FALSE(pandoc.installable);
    EXPECT_FALSE(pandoc.update_available);
    EXPECT_FALSE(pandoc.download_size);
    EXPECT_FALSE(pandoc.bundle_version);
    EXPECT_FALSE(pandoc.origin);
    EXPECT_EQ(pandoc.notes, "Mac only.");
    EXPECT_EQ(pandoc.severity, "note");

    // An operating-system requirement this platform cannot check.
    auto magick = tool_install::tool_info("magick", &m, found("managed"), std::nullopt);
    EXPECT_FALSE(magick.installable);
    EXPECT_FALSE(magick.update_available);
    EXPECT_EQ(magick.severity, "warning");
    EXPECT_EQ(magick.notes, "This tool's operating-system requirement cannot be checked on this platform.");
    auto tex = tool_install::tool_info("tex", &m, std::nullopt, std::nullopt);
    EXPECT_EQ(tex.notes, "Large.\nThe tool's minimum operating-system version is invalid.");
    EXPECT_EQ(tex.severity, "warning");
}

TEST(ToolsOverview, UpdateOnlyForOurOwnCopiesWhoseDigestDiffers) {
    Manifest m = catalogue();
    std::string upper = kDigest;
    // These 64 letters are the same hexadecimal value as kDigest in the other case. The digests
    // are compared as text, so a receipt like this counts as different.
    for (auto& c : upper) c = 'A';
    // System and custom copies and missing tools get no update, whatever the receipt says. For
    // managed and bundle copies a differing digest means an update. They part where there is no
    // receipt: a managed copy then counts as out of date, a bundle one does not.
    struct Case {
        const char* name;
        std::optional<std::string> source;  // nothing: not installed
        std::optional<std::string> digest;  // nothing: no receipt
        bool update;
    } cases[] = {
        {"managed without receipt", "managed", std::nullopt, true},
        {"managed, same digest", "managed", kDigest, false},
        {"managed, other digest", "managed", std::string(64, 'b'), true},
        {"managed, digest in other case", "managed", upper, true},
        {"bundle without receipt", "bundle", std::nullopt, false},
        {"bundle, same digest", "bundle", kDigest, false},
        {"bundle, other digest", "bundle", std::string(64, 'b'), true},
        {"system", "system", std::string(64, 'b'), false},
        {"custom", "custom", std::string(64, 'b'), false},
        {"not installed", std::nullopt, std::string(64, 'b'), false},
    };
    for (const auto& c : cases) {
        std::optional<DetectedTool> detected;
        if (c.source) detected = found(*c.source);
        std::optional<Receipt> receipt;
        if (c.digest) receipt = receipt_with(*c.digest);
        EXPECT_EQ(tool_install::tool_info("ffmpeg", &m, detected, receipt).update_available, c.update) << c.name;
        // Never with an asset this platform cannot check.
        EXPECT_FALSE(tool_install::tool_info("magick", &m, detected, receipt).update_available) << c.name;
    }
}

TEST(ToolsOverview, ReadsEachToolsReceiptFromTheHome) {
    Sandbox box;
    Manifest m = catalogue();
    tool_install::DetectionMap detection{{"ffmpeg", found("bundle")}};
    // No receipt exists yet in the fresh home, and a bundle copy without one gets no update. After
    // the write, the digest of c's differs from the catalogue's a's, so the second call gives
    // true; the receipt is read anew on each build.
    EXPECT_FALSE(tool_install::build_overview(m, detection, {}).tools[0].update_available);
    ASSERT_TRUE(tool_install::write_receipt(receipt_with(std::string(64, 'c'))));
    EXPECT_TRUE(tool_install::build_overview(m, detection, {}).tools[0].update_available);
}

TEST(ToolCommands, InstalledToolsInIdOrderAndValidatedPaths) {
    Sandbox box;
    box.script("ffmpeg", "ffmpeg version 5.1.6");
    box.script("soffice", "LibreOffice 7.4.7.2 40(Build:2)");
    auto pandoc = box.script("pandoc", "pandoc 2.17.1.1");
    auto broken = box.script("broken", "");
    auto ids = test_support::run_command("installed_tools", {{"refresh", false}});
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(ids.value(), (shell::Json{"ffmpeg", "libreoffice", "pandoc"}));

    // The rows go from checks on the name and path to checks on the program itself. A working
    // pandoc given for ffmpeg is refused. The script broken prints nothing and ends with 3, so
    // nothing follows the colon in its message.
    struct Case {
        const char* tool;
        std::string path;
        std::string error;  // empty: accepted
    } cases[] = {
        {"raw", pandoc.string(), "Unknown tool"},
        {"pandoc", "bin/pandoc", "Choose an absolute executable path"},
        {"pandoc", box.bin.string(), "Choose the tool's executable or LibreOffice application"},
        {"ffmpeg", pandoc.string(), "The selected program is not the requested tool"},
        {"pandoc", broken.string(), "exited with Some(3): "},
        {"pandoc", pandoc.string(), ""},
    };
    for (const auto& c : cases) {
        auto found = tool_install::validate_tool_path(c.tool, c.path);
        auto answer = found ? shell::Result<shell::Json>(tool_install::to_json(found.value()))
                            : shell::Result<shell::Json>(shell::fail(found.error()));
        if (c.error.empty()) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(answer.value(), (shell::Json{{"path", c.path}, {"version", "pandoc 2.17.1.1"}, {"source", "custom"}}));
        } else {
            ASSERT_FALSE(answer) << c.tool << " " << c.path;
            EXPECT_EQ(answer.error(), c.error) << c.tool << " " << c.path;
        }
    }
}

TEST(ToolCommands, RevealOnlyFromSetupWindowsAndOnlyWhereTheToolIs) {
    Sandbox box;
    auto ffmpeg = box.script("ffmpeg", "ffmpeg version 5.1.6");
    // A second copy later on PATH: revealing takes the first in PATH order.
    fs::create_directories(box.dir.path / "later");
    std::ofstream(box.dir.path / "later/ffmpeg") << "#!/bin/sh\necho 'ffmpeg version 6'\n";
    fs::permissions(box.dir.path / "later/ffmpeg", fs::perms::owner_all);
    // The relative entry in the middle must neither count nor stop the search: after bin loses its
    // copy, the one in later is still found.
    setenv("PATH", (box.bin.string() + ":relative:" + (box.dir.path / "later").string()).c_str(), 1);

    // The window label alone causes these refusals, as ffmpeg is a valid id and is on PATH. The
    // labels that get through below are tool-setup, settings and main. An unknown id gets the same
    // message, while a known tool that was not found has its own.
    for (const char* label : {"quick", "quick-job-5b0c9f4e-8a51-4d36-9f0e-3c2f7f1f0a11", "log", "right-click-setup"}) {
        auto refused = test_support::run_command("reveal_installed_tool", {{"tool", "ffmpeg"}}, label);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Choose a tool in setup") << label;
    }
    auto unknown = test_support::run_command("reveal_installed_tool", {{"tool", "raw"}}, "tool-setup");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Choose a tool in setup");
    auto missing = test_support::run_command("reveal_installed_tool", {{"tool", "pandoc"}}, "settings");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Tool is unavailable");

    // The stand-in file manager records what it was asked to show.
    fs::path log = box.dir.path / "shown.log";
    const fs::path script = fs::path(__FILE__).parent_path() / "../../support/file_manager.py";
    std::string command = "/usr/bin/python3 " + script.lexically_normal().string() + " " + log.string();
    // Opened for writing, so the script's standard input is a pipe held here. pclose closes it and
    // waits for the script to end, which is why the log is read only after stop.
    FILE* manager = popen(command.c_str(), "w");
    ASSERT_TRUE(manager);
    auto stop = [&] { pclose(manager); };
    bool ready = false;
    // Waits until the name is owned on the session bus, as a call sent sooner might reach no one.
    // A hundred tries with 50 ms after each failed one give about five seconds or more. The status
    // of the pipeline is grep's, 0 once the answer is true.
    for (int i = 0; i < 100 && !ready; ++i) {
        ready = system("/usr/bin/gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                       "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.FileManager1 2>/dev/null | /bin/grep -q true") == 0;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ready) << "the stand-in file manager did not start";
    // Detection keeps its bare name: the first copy in PATH order is shown,
    // the later one once the first is gone, and none once both are.
    auto first = test_support::run_command("reveal_installed_tool", {{"tool", "ffmpeg"}}, "tool-setup");
    fs::remove(ffmpeg);
    auto second = test_support::run_command("reveal_installed_tool", {{"tool", "ffmpeg"}}, "settings");
    fs::remove(box.dir.path / "later/ffmpeg");
    auto moved = test_support::run_command("reveal_installed_tool", {{"tool", "ffmpeg"}}, "main");
    stop();
    std::string calls;
    {
        std::ifstream in(log);
        calls.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    // Exactly two lines: the third call fails without reaching the file manager. Its message
    // differs from the one for pandoc, since ffmpeg had been detected before it went.
    EXPECT_EQ(calls, "ShowItems\tfile://" + ffmpeg.string() + "\nShowItems\tfile://" + (box.dir.path / "later/ffmpeg").string() + "\n");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "The tool has moved");
}

TEST(ToolCommands, ForgettingAndTheIdleInstallRecord) {
    auto state = test_support::run_command("tool_install_state", shell::Json::object(), "quick");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state.value()["running"], false);
    EXPECT_TRUE(state.value()["current"].is_null());
    EXPECT_FALSE(state.value().contains("weights"));
    std::vector<std::string> events;
    // The observer holds a reference to events, so it is taken off again before the asserts; a
    // failed ASSERT would otherwise leave it pointing at a dead vector.
    shell::set_emission_observer([&](const shell::Emission& e) { events.push_back(e.event); });
    auto first = test_support::run_command("forget_detected_tools", shell::Json::object(), "tool-setup");
    auto second = test_support::run_command("forget_detected_tools", shell::Json::object(), "quick");
    shell::set_emission_observer({});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(events, (std::vector<std::string>{"tools://changed", "tools://changed"}));
}
