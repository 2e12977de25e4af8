// The editor back end's shared pieces on real files and real child
// processes: owned previews, selections, tool slots and tool runs (stand-in
// programs written by the tests, so every way a tool can behave is shown).
#include "compression_editor/editor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../conversion_jobs/engine_support.h"
#include "preview_storage/preview_storage.h"
#include "shell/fs_scope.h"
#include "temp_files/temp_files.h"
#include "tool_sandbox/sandbox.h"

namespace fs = std::filesystem;
using namespace compression_editor;
using Clock = std::chrono::steady_clock;

namespace {

class Editor : public ::testing::Test {
protected:
    void TearDown() override {
        shell::fs_scope::reset_for_tests();
        set_detector_for_tests({});
    }
    static std::string write(const fs::path& path, const std::string& text) {
        std::ofstream(path) << text;
        return path.string();
    }
    // An executable shell script standing in for a tool.
    std::string script(const std::string& name, const std::string& body) {
        fs::path path = tmpdir_.root.path / name;
        write(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    std::string preview(const char* extension = "png") {
        auto made = preview_storage::create_preview_file(extension);
        EXPECT_TRUE(made) << made.error();
        return made.value();
    }
    static pid_t read_pid(const fs::path& file) {
        for (int i = 0; i < 200; ++i) {
            std::ifstream in(file);
            pid_t pid = 0;
            if (in >> pid && pid > 0) return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    engine_support::PrivateTmpdir tmpdir_;
    const fs::path& temp_ = tmpdir_.temp;
    const fs::path& root_ = tmpdir_.root.path;
};

size_t line_count(const fs::path& file) {
    std::ifstream in(file);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

}  // namespace

TEST_F(Editor, OwnedPreviewsAreOursRegularAndDirectlyInTheTemporaryFolder) {
    const std::string made = preview();
    auto written = temp_files::write_temp_file("x", std::string("gif"));
    ASSERT_TRUE(written);

    // A name this process chose, moved or copied where it does not belong.
    const std::string in_sub = preview();
    fs::create_directory(temp_ / "sub");
    fs::rename(in_sub, temp_ / "sub" / fs::path(in_sub).filename());
    const std::string link_target = preview(), link = preview();
    fs::remove(link);
    fs::create_symlink(link_target, link);
    const std::string folder = preview();
    fs::remove(folder);
    fs::create_directory(folder);

    // Names nobody here chose.
    const std::string bare = write(temp_ / "vessa-temp-", "x");
    const std::string planted = write(temp_ / "vessa-temp-0b8f3c1e-55aa-4c1d-9e0f-1234567890ab.png", "x");
    const std::string capitals = write(temp_ / ("VESSA-TEMP-" + fs::path(made).filename().string().substr(11)), "x");

    // The temporary folder named through a link.
    fs::create_directory_symlink(temp_, root_ / "via-link");
    const std::string through_link = (root_ / "via-link" / fs::path(made).filename()).string();

    struct Row {
        std::string path;
        bool owned;
    } rows[] = {
        {made, true},
        {written.value(), true},
        {through_link, true},
        {(temp_ / "sub" / fs::path(in_sub).filename()).string(), false},
        {link, false},
        {folder, false},
        {bare, false},
        {planted, false},
        {capitals, false},
        {made + "/", false},
        {"", false},
        {"/", false},
        {(temp_ / "missing-vessa-temp-x.png").string(), false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_owned_preview(row.path), row.owned) << row.path;

    // A bare relative name, even from inside the folder.
    const fs::path cwd = fs::current_path();
    fs::current_path(temp_);
    EXPECT_FALSE(is_owned_preview(fs::path(made).filename().string()));
    EXPECT_FALSE(is_owned_preview("./" + fs::path(made).filename().string()));
    fs::current_path(cwd);

    // TMPDIR naming a folder that does not exist: nothing is owned.
    setenv("TMPDIR", (root_ / "gone").c_str(), 1);
    EXPECT_FALSE(is_owned_preview(made));
}

TEST_F(Editor, AnotherUsersFileIsNotOwnedWhateverItsName) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another user";
    const std::string made = preview();
    ASSERT_TRUE(is_owned_preview(made));
    ASSERT_EQ(::chown(made.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(is_owned_preview(made));
}

TEST_F(Editor, SelectionsHoldOnlyHandedOverRegularFiles) {
    const std::string a = write(root_ / "a.mp4", "x"), b = write(root_ / "b.png", "x");
    const std::string outside = write(root_ / "outside.mp4", "x");
    fs::create_directory(root_ / "dir");
    fs::create_symlink(a, root_ / "link.mp4");
    for (const auto& p : {a, b, (root_ / "dir").string(), (root_ / "link.mp4").string(), (root_ / "missing.mp4").string()})
        shell::fs_scope::allow_path(p);
    // A picked folder holding a link to a file that was never handed over.
    fs::create_directory(root_ / "picked");
    fs::create_symlink(outside, root_ / "picked/out-link.mp4");
    shell::fs_scope::allow_directory((root_ / "picked").string(), true);
    const std::string owned = preview();  // owned, but not in the scope
    const std::string uuid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

    struct Row {
        const char* what;
        std::string label;
        std::vector<std::string> files;
        bool ok;
    } rows[] = {
        {"two files from main", "main", {a, b}, true},
        {"a worker", "quick", {a}, true},
        {"a numbered worker", "quick-job-" + uuid, {a}, true},
        {"a link inside the scope", "main", {(root_ / "link.mp4").string()}, true},
        {"empty, even from main", "main", {}, false},
        {"settings", "settings", {a}, false},
        {"worker label without a uuid", "quick-job-x", {a}, false},
        {"worker label in capitals", "quick-job-3F2504E0-4F89-41D3-9A0C-0305E82C3301", {a}, false},
        {"a folder", "main", {a, (root_ / "dir").string()}, false},
        {"relative", "main", {"a.mp4"}, false},
        {"not clean", "main", {(root_ / "dir/../a.mp4").string()}, false},
        {"missing", "main", {(root_ / "missing.mp4").string()}, false},
        {"outside the scope", "main", {a, outside}, false},
        {"a link leading out", "main", {(root_ / "picked/out-link.mp4").string()}, false},
        {"an owned preview", "main", {owned}, false},
    };
    for (const auto& row : rows) {
        auto checked = validate_selection(row.label, row.files);
        EXPECT_EQ(static_cast<bool>(checked), row.ok) << row.what;
        if (!checked) {
            EXPECT_EQ(checked.error(), kSelectionGone) << row.what;
        }
    }
}

TEST_F(Editor, AToolSlotDetectsOnceAndAMissingToolAgain) {
    int calls = 0;
    std::optional<std::string> answer = "/opt/ffmpeg";
    set_detector_for_tests([&](std::string_view tool) {
        ++calls;
        EXPECT_EQ(tool, "ffmpeg");
        return answer;
    });
    ToolSlot slot;
    EXPECT_EQ(editor_tool(slot, "ffmpeg").value(), "/opt/ffmpeg");
    answer = "/elsewhere";
    EXPECT_EQ(editor_tool(slot, "ffmpeg").value(), "/opt/ffmpeg");
    EXPECT_EQ(calls, 1);

    ToolSlot empty;
    answer.reset();
    EXPECT_EQ(editor_tool(empty, "ffmpeg").error(), kFfmpegNeededToInspect);
    EXPECT_FALSE(empty);
    answer = "/late/ffmpeg";
    EXPECT_EQ(editor_tool(empty, "ffmpeg").value(), "/late/ffmpeg");
    EXPECT_EQ(calls, 3);

    set_detector_for_tests([](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    for (const char* tool : {"magick", "pandoc", "FFmpeg"}) {
        ToolSlot slot_for;
        EXPECT_EQ(editor_tool(slot_for, tool).error(), kMagickNeededToInspect) << tool;
    }
    set_detector_for_tests([](std::string_view) -> std::optional<std::string> { throw std::runtime_error("pool task panicked"); });
    ToolSlot failing;
    EXPECT_EQ(editor_tool(failing, "ffmpeg").error(), "pool task panicked");
}

TEST_F(Editor, AFailingToolIsASuccessfulRunWithAllItsOutput) {
    // Both streams well past a pipe's buffer, written at once: read as they come.
    const std::string tool = script("tool",
                                    "head -c 300000 /dev/zero | tr '\\0' o &\n"
                                    "head -c 200000 /dev/zero | tr '\\0' e >&2\n"
                                    "wait\nprintf 'args:%s|' \"$@\"\necho 'bad input' >&2\nexit 1");
    auto run = editor_command(tool, {"-i", "a b", ""}, {});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run.value().status.code, 1);
    EXPECT_EQ(run.value().stdout_bytes, std::string(300000, 'o') + "args:-i|args:a b|args:|");
    EXPECT_EQ(run.value().stderr_bytes, std::string(200000, 'e') + "bad input\n");

    // A bare name is looked up on PATH; standard input is empty.
    auto bare = editor_command("sh", {"-c", "cat; echo done"}, {});
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_TRUE(bare.value().status.success());
    EXPECT_EQ(bare.value().stdout_bytes, "done\n");
}

TEST_F(Editor, AProgramThatCannotStartFailsAtOnceWithTheSystemsText) {
    const std::string plain = write(root_ / "not-executable", "#!/bin/sh\n");
    struct Row {
        std::string program;
        const char* error;
    } rows[] = {
        {(root_ / "missing").string(), "No such file or directory (os error 2)"},
        {"morvane-no-such-tool", "No such file or directory (os error 2)"},
        {plain, "Permission denied (os error 13)"},
    };
    // The start's own error: a run that waited for its limit would end in
    // the time-out sentence instead.
    for (const auto& row : rows) {
        auto run = editor_command(row.program, {}, {});
        ASSERT_FALSE(run) << row.program;
        EXPECT_EQ(run.error(), row.error) << row.program;
    }
}

TEST_F(Editor, WhatTheToolLeftInItsGroupGoesWhenItEnds) {
    // The tool exits at once; its helper would hold the output open for ever,
    // so a run that waited for the output to close would end in the time-out.
    const std::string tool = script("leaver", "sleep 1000 &\necho $! > \"$1\"\nexit 0");
    const fs::path pid_file = root_ / "helper.pid";
    // The pid file is the run's named output, which the sandbox lets it write.
    auto run = editor_command(tool, {pid_file.string()}, {"ffmpeg", {{}, {}, {pid_file.string()}, {}}});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run.value().status.code, 0);
    pid_t helper = read_pid(pid_file);
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(engine_support::eventually_gone(helper));
}

TEST_F(Editor, AHangingToolIsKilledWithItsGroupAfterTwentySeconds) {
    const std::string tool = script("hang", "sleep 1000 &\necho $! > \"$1\"\necho partial\nsleep 1000");
    const fs::path pid_file = root_ / "grandchild.pid";
    auto start = Clock::now();
    auto run = editor_command(tool, {pid_file.string()}, {"ffmpeg", {{}, {}, {pid_file.string()}, {}}});  // the real limit
    auto took = Clock::now() - start;
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), kTookTooLong);
    EXPECT_GE(took, std::chrono::seconds(20));
    EXPECT_LT(took, std::chrono::seconds(60)) << "the limit, not the tool's 1000 s";
    pid_t grandchild = read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(engine_support::eventually_gone(grandchild));

    // A shorter limit for the same rule, to show it is the limit that acts.
    start = Clock::now();
    run = editor_command(tool, {(root_ / "second.pid").string()}, {"ffmpeg", {{}, {}, {(root_ / "second.pid").string()}, {}}},
                         std::chrono::milliseconds(300));
    EXPECT_EQ(run.error(), kTookTooLong);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15)) << "not the real 20 s";
}

TEST_F(Editor, AlphaPreparationRunsFirstAndItsFailureStopsTheRun) {
    // Counts its starts; prints no stream headers, so a header read fails.
    const fs::path count = root_ / "starts";
    const std::string tool = script("ffmpeg", "echo x >> '" + count.string() + "'\necho \"$@\"");
    const std::string webm = write(root_ / "clip.webm", "not really");
    // The stub notes its starts outside any run folder, so it runs unconfined.
    tool_sandbox::set_confinement_for_tests(false);
    struct Confined {
        ~Confined() { tool_sandbox::set_confinement_for_tests(true); }
    } confined_again;
    auto run = ffmpeg_editor_command(tool, {"-nostdin", "-i", webm, "-f", "null", "-"}, {"ffmpeg", {{webm}, {}, {}, {}}});
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().starts_with("Could not inspect media input")) << run.error();
    EXPECT_EQ(line_count(count), 1u);  // the header read only

    // An input that needs nothing: the caller's list runs as it is.
    const std::string mp4 = write(root_ / "clip.mp4", "x");
    const std::vector<std::string> args{"-nostdin", "-i", mp4, "-frames:v", "1", "out.png"};
    run = ffmpeg_editor_command(tool, args, {"ffmpeg", {{mp4}, {}, {}, {}}});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run.value().stdout_bytes, "-nostdin -i " + mp4 + " -frames:v 1 out.png\n");
}

TEST_F(Editor, AToolReadsOnlyTheFilesItsRunNames) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    if (tool_sandbox::support().landlock_abi == 0) GTEST_SKIP() << "this kernel lacks Landlock";
    // A downloaded "song.wav" that is a list naming the recording beside it.
    const fs::path dir = root_ / "Downloads";
    fs::create_directories(dir);
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=1 '" + (dir / "recording.wav").string() + "'").c_str()), 0);
    const std::string song = write(dir / "song.wav", "ffconcat version 1.0\nfile recording.wav\n");
    const std::vector<std::string> args{"-nostdin", "-hide_banner", "-i", song};
    const ToolFiles files{"ffmpeg", {{song}, {}, {}, {}}};
    struct Row {
        bool confined;
        bool streams_seen;
    } rows[] = {{false, true}, {true, false}};
    for (const auto& row : rows) {
        tool_sandbox::set_confinement_for_tests(row.confined);
        auto run = ffmpeg_editor_command("ffmpeg", args, files);
        tool_sandbox::set_confinement_for_tests(true);
        ASSERT_TRUE(run) << run.error();
        const std::string said = conversion_jobs::lossy_utf8(run.value().stderr_bytes);
        EXPECT_EQ(said.find("Audio: pcm_s16le") != std::string::npos, row.streams_seen) << row.confined << "\n" << said;
    }
}
