// The RAW check against small `magick` scripts: a private home for the
// program's own copy, a private PATH for the system's, a private store, and
// system candidates that point into the test's own folder.
#include "format_native/raw_support.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include "../tool_install/archive_fixture.h"
#include "app/command_table.h"
#include "shell/commands.h"
#include "shell/store.h"
#include "tool_install/detection.h"

namespace fs = std::filesystem;
using archive_fixture::PrivateHome;
using archive_fixture::put;
using archive_fixture::read;
using shell::Json;

namespace {

// The successful answer starts with this text, and the version line of the copy that was chosen
// follows directly after the final dash.
constexpr const char* kSupported = "RAW camera formats supported (RAW, DNG, CR2, CR3, NEF, ARW, ORF, RAF, RW2, SR2) - ";
// This line and the plain one below differ only in `libraw`, so that one word decides the outcome
// of a probe.
constexpr const char* kRawDelegates = "Delegates (built-in): bzlib fontconfig jpeg libraw png zlib";
constexpr const char* kPlainDelegates = "Delegates (built-in): bzlib fontconfig jpeg png zlib";

// Marks errors with a prefix, so an error text can never pass for an equal answer.
std::string text(const shell::Result<std::string>& r) { return r ? r.value() : "(failed) " + r.error(); }

// The `PrivateHome` base is built before the members, so `root` is ready when the paths below are
// derived from it.
struct RawWorld : PrivateHome {
    fs::path bin = root.path / "bin";
    fs::path data = root.path / "data";
    fs::path usr_bin = root.path / "usr/bin/magick";
    fs::path usr_local = root.path / "usr/local/bin/magick";
    format_native::RawSupportOptions options;
    RawWorld() {
        fs::create_directories(bin);
        fs::create_directories(data);
        // PATH holds nothing but this folder, so a `magick` installed on the machine cannot be
        // found by name. It also means that scripts in these tests must call tools by absolute
        // path, such as `/bin/sleep`.
        keep("PATH", bin.string());
        shell::store::reset_for_tests();
        shell::store::set_directory(data.string());
        // Detection results are cached for the whole process, so answers found under an earlier
        // test's PATH have to go.
        tool_install::reset_detection_for_tests();
        // The usual system locations are replaced by paths under `root`, so the result does not
        // depend on what the machine has installed.
        options.system_candidates = {usr_bin.string(), usr_local.string()};
        options.probe_limit = std::chrono::seconds(20);
    }
    ~RawWorld() {
        tool_install::reset_detection_for_tests();
        shell::store::reset_for_tests();
        shell::store::set_directory("");
    }
    // A magick that prints a version line and a delegates line.
    void magick(const fs::path& path, const std::string& version, const std::string& delegates) const {
        // The shell's printf repeats its format for each argument, which gives three lines. The
        // texts sit in single quotes, so a version or delegates line with an apostrophe would
        // break the script.
        put(path, "#!/bin/sh\nprintf '%s\\n' 'Version: " + version + "' 'Features: Cipher DPC' '" + delegates + "'\n",
            fs::perms(0755));
    }
    fs::path own() const { return tools() / "magick/magick"; }
    fs::path own_bin() const { return tools() / "magick/bin/magick"; }
    // Drops the store's memory and loads it again, so the answer comes from the saved file and not
    // from a value that was only set. A failed read and an absent key both give nullopt. Calling
    // this resets the store for whatever follows in the test.
    std::optional<Json> stored() const {
        shell::store::reset_for_tests();
        shell::store::set_directory(data.string());
        auto value = shell::store::get("settings.json", "magick_install_location");
        return value ? value.value() : std::nullopt;
    }
};

// The answer and what was printed on the way.
struct Outcome {
    std::string answer, printed;
};
// Only the check itself runs between the start and end of the capture, so `printed` holds its
// output and nothing from the test. Captures cannot be nested, so callers must not have one open.
Outcome check(const RawWorld& w) {
    testing::internal::CaptureStdout();
    auto answer = format_native::check_raw_support(w.options);
    return {text(answer), testing::internal::GetCapturedStdout()};
}

TEST(RawSupport, OwnCopyAtBothCandidatesTheOneUnderBinIsProbedAndNothingIsStored) {
    RawWorld w;
    // The two own copies differ in version and in RAW support. Were this one probed, the answer
    // would name the system's copy and a location would be stored.
    w.magick(w.own(), "ImageMagick top", kPlainDelegates);
    w.magick(w.own_bin(), "ImageMagick under bin", kRawDelegates);
    w.magick(w.bin / "magick", "ImageMagick system", kRawDelegates);
    // Gives a wrong switch to the system's copy a real candidate to store, so the final check
    // would notice it.
    put(w.usr_bin, "", fs::perms(0755));
    Outcome run = check(w);
    EXPECT_EQ(run.answer, std::string(kSupported) + "Version: ImageMagick under bin");
    EXPECT_NE(run.printed.find("Checking bundled ImageMagick at: \"" + w.own_bin().string() + "\"\n"), std::string::npos)
        << run.printed;
    // The system's copy is still probed; its answer is only printed.
    EXPECT_NE(run.printed.find("System ImageMagick: has_raw=true, version=Version: ImageMagick system\n"), std::string::npos);
    EXPECT_NE(run.printed.find("Bundled ImageMagick has RAW support\n"), std::string::npos);
    EXPECT_EQ(w.stored(), std::nullopt);
}

TEST(RawSupport, OnlyTheSystemReadsRawItsLocationIsStoredAmongTheCandidates) {
    struct Case {
        const char* name;
        bool usr_bin, usr_local;
        std::string expected;  // "" : the bare name
    };
    // This outer world only lends its candidate paths and the folder they lie in. Each case builds
    // its own world for PATH, home and store, so nothing stored by one case reaches the next.
    RawWorld probe_paths;
    const std::vector<Case> cases{
        {"usr_local_only", false, true, probe_paths.usr_local.string()},
        {"both_first_wins", true, true, probe_paths.usr_bin.string()},
        {"neither_bare_name", false, false, "magick"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawWorld w;
        w.options.system_candidates = probe_paths.options.system_candidates;
        // The candidates outlive a single case. Without this, the files made for `both_first_wins`
        // would still be found in `neither_bare_name`.
        fs::remove_all(probe_paths.root.path / "usr");
        // The candidates are empty files because only their existence matters here. The version
        // comes from the script on PATH, so the probed program and the reported location are found
        // separately.
        if (c.usr_bin) put(probe_paths.usr_bin, "", fs::perms(0755));
        if (c.usr_local) put(probe_paths.usr_local, "", fs::perms(0755));
        w.magick(w.own_bin(), "ImageMagick own", kPlainDelegates);
        w.magick(w.bin / "magick", "ImageMagick 7.1 system", kRawDelegates);
        Outcome run = check(w);
        EXPECT_EQ(run.answer, std::string(kSupported) + "Version: ImageMagick 7.1 system - Now using system ImageMagick at " +
                                  c.expected);
        EXPECT_NE(run.printed.find("Bundled ImageMagick: has_raw=false, version=Version: ImageMagick own\n"), std::string::npos);
        EXPECT_NE(run.printed.find("System ImageMagick has RAW support, switching to use it\n"), std::string::npos);
        EXPECT_EQ(w.stored(), (Json{{"value", c.expected}}));
        // Reads the raw file as well, which fixes the saved shape: the location is wrapped in an
        // object under `value`.
        EXPECT_EQ(Json::parse(read(w.data / "settings.json"))["magick_install_location"], (Json{{"value", c.expected}}));
    }
}

TEST(RawSupport, DelegatesLinesDecideAndTheFirstLineIsTheVersion) {
    struct Case {
        const char* name;
        std::string output;  // printf %b text
        bool has_raw;
        std::string version;
    };
    // The match is case-sensitive and looks only at lines that begin with `Delegates`, so `RAW
    // DNG` and an indented line do not count. The version is the first line whatever it holds: a
    // blank one gives an empty version, yet the delegates further down still count. A carriage
    // return is not kept in the version.
    const std::vector<Case> cases{
        {"libraw_counts", "Version: A\nDelegates (built-in): jpeg libraw png\n", true, "Version: A"},
        {"dng_counts", "Version: A\nDelegates: dng\n", true, "Version: A"},
        {"capital_RAW_does_not", "Version: A\nDelegates (built-in): RAW DNG png\n", false, "Version: A"},
        {"raw_outside_a_delegates_line", "Version: A\nFeatures: raw dng\nDelegates (built-in): png\n", false, "Version: A"},
        {"indented_delegates_line_is_not_one", "Version: A\n  Delegates: raw\n", false, "Version: A"},
        {"crlf_lines", "Version: B\r\nDelegates: raw\r\n", true, "Version: B"},
        {"empty_output", "", false, ""},
        {"blank_first_line", "\nVersion: C\nDelegates: raw\n", true, ""},
    };
    RawWorld w;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = w.bin / c.name;
        put(path, "#!/bin/sh\nprintf '%b' '" + c.output + "'\nexit 3\n", fs::perms(0755));  // the status is not looked at
        testing::internal::CaptureStdout();
        auto probe = format_native::probe_magick_raw(path.string());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(probe.has_raw, c.has_raw);
        EXPECT_EQ(probe.version, c.version);
    }
    // A program that cannot be started gives the same result as one that printed nothing; the
    // probe has no separate error.
    auto missing = format_native::probe_magick_raw((w.bin / "absent").string());
    EXPECT_FALSE(missing.has_raw);
    EXPECT_EQ(missing.version, "");
}

TEST(RawSupport, OutputOverTheCapIsReadToTheCapAndAWriterThatWaitsIsStopped) {
    RawWorld w;
    // These 70000 bytes go beyond the probe's output cap. They follow the two useful lines, so a
    // probe that keeps what it read up to the cap still has both.
    const std::string chatter = "/usr/bin/head -c 70000 /dev/zero | /usr/bin/tr '\\0' x\n";
    auto ended = w.bin / "ended";
    put(ended, "#!/bin/sh\nprintf 'Version: A\\nDelegates: raw\\n'\n" + chatter, fs::perms(0755));
    put(w.bin / "slow", "#!/bin/sh\nprintf 'Version: A\\nDelegates: raw\\n'\nexec /bin/sleep 60\n", fs::perms(0755));
    auto waiting = w.bin / "waiting";
    // `exec` puts the sleep in the shell's own process, so stopping the started process ends the
    // wait as well. Unlike `ended`, this script would stay alive for a minute after writing.
    put(waiting, "#!/bin/sh\nprintf 'Version: A\\nDelegates: raw\\n'\n" + chatter + "exec /bin/sleep 60\n", fs::perms(0755));
    testing::internal::CaptureStdout();
    auto finished = format_native::probe_magick_raw(ended.string());
    // The time limit is far away: a probe that waited for it would fail as
    // "timed out" and keep no lines.
    auto stopped = format_native::probe_magick_raw(waiting.string(), std::chrono::seconds(120));
    // This script's output is small, so the cap never ends it and only the time limit can. The
    // limit is short because the test has to wait it out.
    auto slow = format_native::probe_magick_raw((w.bin / "slow").string(), std::chrono::milliseconds(300));
    testing::internal::GetCapturedStdout();
    // Ended or stopped at the cap, what came before the cap counts.
    for (const auto& probe : {finished, stopped}) {
        EXPECT_TRUE(probe.has_raw);
        EXPECT_EQ(probe.version, "Version: A");
    }
    // One that stays under the cap and never ends is stopped at its limit and tells nothing.
    EXPECT_FALSE(slow.has_raw);
    // The version line had been printed before the limit, so an empty version shows that a
    // timed-out probe discards what it has read.
    EXPECT_EQ(slow.version, "");
}

TEST(RawSupport, NoImageMagickAnywhereFailsWithTheSentenceAndStoresNothing) {
    RawWorld w;
    // An existing candidate is not support in itself: no `magick` can be started through PATH, so
    // this file must not change the answer.
    put(w.usr_local, "", fs::perms(0755));
    Outcome run = check(w);
    EXPECT_EQ(run.answer,
              "(failed) RAW camera formats not supported. Install ImageMagick with libraw support via Homebrew (macOS), "
              "apt/dnf (Linux), or from https://imagemagick.org/script/download.php#windows (Windows).");
    // The whole output is compared, which also shows that nothing is printed about a bundled copy
    // when there is none.
    EXPECT_EQ(run.printed,
              "Checking RAW camera format support...\nChecking system ImageMagick\n"
              "System ImageMagick: has_raw=false, version=\nRAW camera formats not supported\n");
    EXPECT_EQ(w.stored(), std::nullopt);
    EXPECT_FALSE(fs::exists(w.data / "settings.json"));
}

TEST(RawSupport, AStoreThatCannotBeOpenedOrSavedFailsWithItsSentence) {
    for (bool loaded_before : {false, true}) {
        SCOPED_TRACE(loaded_before ? "loaded before: the save fails" : "not loaded: the opening fails");
        RawWorld w;
        // The system's copy puts a plain file where the store's folder was while it is probed.
        put(w.bin / "magick",
            "#!/bin/sh\n/bin/rm -rf '" + w.data.string() + "'\n: > '" + w.data.string() + "'\nprintf '%s\\n' " +
                "'Version: ImageMagick 7.1' '" + kRawDelegates + "'\n",
            fs::perms(0755));
        // Loading the store now moves the failure. With the contents already in memory, the broken
        // folder is first noticed when the new location is saved.
        if (loaded_before) {
            ASSERT_TRUE(shell::store::entries("settings.json"));
        }
        Outcome run = check(w);
        const std::string expected = loaded_before ? "(failed) Failed to save store: " : "(failed) Failed to access store: ";
        // Only the start is compared, because what follows the colon is the detail of the failure.
        // `rfind` with position 0 matches at the beginning or not at all.
        EXPECT_EQ(run.answer.rfind(expected, 0), 0u) << run.answer;
        // Asks the store directly, since `stored()` would reset it and lose the value that exists
        // only in memory.
        auto in_memory = shell::store::get("settings.json", "magick_install_location");
        if (loaded_before) {
            ASSERT_TRUE(in_memory);
            EXPECT_EQ(in_memory.value(), (Json{{"value", "magick"}})) << "set in memory, only the file is missing";
        }
        // Shows that the script really ran and replaced the folder, so the failure came from the
        // staged fault.
        EXPECT_TRUE(fs::is_regular_file(w.data));
    }
}

TEST(RawSupport, AHangingImageMagickIsStoppedAtTheLimit) {
    RawWorld w;
    auto pid_file = w.root.path / "pid";
    // Waited out rather than stopped, it would name its RAW delegate after the sleep.
    put(w.bin / "magick",
        "#!/bin/sh\necho 'Version: stuck'\necho $$ > '" + pid_file.string() + "'\n/bin/sleep 60\necho 'Delegates: raw'\n",
        fs::perms(0755));
    // Long enough for a loaded machine to start the script and write its pid.
    w.options.probe_limit = std::chrono::seconds(3);
    Outcome run = check(w);
    EXPECT_EQ(run.answer.rfind("(failed) RAW camera formats not supported.", 0), 0u) << run.answer;
    EXPECT_NE(run.printed.find("System ImageMagick: has_raw=false, version=\n"), std::string::npos) << run.printed;
    // `stoi` stops at the newline after the number, but throws if the script was stopped before it
    // wrote its pid.
    pid_t pid = std::stoi(read(pid_file));
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
    // has waited for still counts as existing, so this also needs the probe to have collected it.
    EXPECT_NE(::kill(pid, 0), 0) << "the timed-out probe is still running";
}

TEST(RawSupport, StoringALocationEmptiesTheDetectionCache) {
    RawWorld w;
    auto count = w.root.path / "starts";
    put(w.bin / "magick",
        "#!/bin/sh\necho x >> '" + count.string() + "'\nprintf '%s\\n' 'Version: ImageMagick 7.1' '" + kRawDelegates + "'\n",
        fs::perms(0755));
    // Each start of the script adds one line to the file. A file that does not exist yet counts as
    // zero.
    auto starts = [&] {
        std::ifstream in(count);
        return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
    };
    (void)tool_install::detected_tools(false);
    // Taken as a base instead of a fixed number, because detection may start the program more than
    // once.
    const auto cached = starts();
    ASSERT_GE(cached, 1);
    (void)tool_install::detected_tools(false);
    ASSERT_EQ(starts(), cached) << "the cache answers without starting magick";
    Outcome run = check(w);
    ASSERT_EQ(run.answer, std::string(kSupported) + "Version: ImageMagick 7.1 - Now using system ImageMagick at magick");
    const auto after_check = starts();
    // The check adds exactly one start: there is no own copy to probe, and the system's copy is
    // run once.
    EXPECT_EQ(after_check, cached + 1);
    (void)tool_install::detected_tools(false);
    EXPECT_GT(starts(), after_check) << "detection still answers from before the location was stored";
}

TEST(RawSupport, RegisteredOnTheWorkerPoolForTheSetupWindowsOnly) {
    app::register_all_commands();
    const auto* command = shell::commands::find_command("check_raw_support");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->mode, shell::commands::Mode::Async) << "two ImageMagick runs never block the event loop";
    RawWorld w;
    w.magick(w.bin / "magick", "ImageMagick 7.1", kRawDelegates);
    // The body is called directly with these labels, so the refusal comes from the command itself
    // and not from a check around it.
    for (const char* label : {"log", "quick", "compression-editor"}) {
        auto answer = command->body({Json::object(), label, command->name});
        ASSERT_FALSE(answer) << label;
        EXPECT_EQ(answer.error(), "Check RAW support from the main window, Settings or tool setup");
    }
    // A refused call must leave no trace, although a working `magick` was there to be found and
    // stored.
    EXPECT_EQ(w.stored(), std::nullopt);
    testing::internal::CaptureStdout();
    auto answer = command->body({Json::object(), "settings", command->name});
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer.value(), std::string(kSupported) + "Version: ImageMagick 7.1 - Now using system ImageMagick at magick");
}

}  // namespace
