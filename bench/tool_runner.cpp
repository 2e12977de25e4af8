// The native pieces of a short call_local_tool run, each timed on its own:
// the argument check (a 50-argument FFmpeg command, and the short one), the
// program resolution, the whole runner call in process, and a bare
// posix_spawn of the same command with its pipes drained. Then what the
// native side adds to one file of a batch, measured with a stand-in FFmpeg
// that only creates its output (so the tool's own time is next to nothing):
// a WAV-to-MP3 call against the engine's bare spawn of the same stand-in,
// with the temporary folder nearly empty and holding 2,000 other entries
// (a desktop's /tmp), then saving a 200 kB output under a free name beside
// its source and removing an owned temporary file.
//   tool_runner [runs]   (TMPDIR: a private temporary folder)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "conversion_jobs/jobs.h"
#include "staged_output/staged_output.h"
#include "shell/fs_scope.h"
#include "temp_files/temp_files.h"
#include "tool_runner/arguments.h"
#include "tool_runner/runner.h"
#include "timing.h"

extern char** environ;

namespace {

using bench::median;
using bench::time_ms;

using Clock = std::chrono::steady_clock;

// posix_spawnp with both output streams piped and drained, then waitpid.
void bare_spawn(const std::vector<std::string>& argv) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    char buffer[4096];
    int open = 2;
    while (open > 0 && poll(fds, 2, -1) > 0) {
        for (auto& fd : fds) {
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP))) continue;
            if (read(fd.fd, buffer, sizeof buffer) <= 0) {
                close(fd.fd);
                fd.fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    // Paths of each kind the check resolves: an owned input, a scope folder.
    std::string owned = temp_files::write_temp_file("x", std::string("wav")).value();
    std::string scope_dir = std::filesystem::path(owned).parent_path() / "bench scope";
    std::filesystem::create_directories(scope_dir);
    std::ofstream(scope_dir + "/song.wav") << "x";
    shell::fs_scope::allow_directory(scope_dir, true);
    std::string out = temp_files::new_owned_path("mp4");

    // 50 arguments as the page's driver builds them: a GIF-palette style
    // second input, filter graphs, stream specifiers, two-pass files.
    std::vector<std::string> fifty = {
        "-nostdin", "-y", "-i", scope_dir + "/song.wav", "-i", owned, "-map_metadata", "-1", "-c:v:0", "libx264",
        "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-profile:v", "main", "-b:v", "800k", "-maxrate", "1M",
        "-bufsize", "2M", "-pass", "2", "-passlogfile", out, "-vf", "scale=640:-2,fps=25,setpts=(PTS-STARTPTS)/1.5",
        "-af", "atrim=start=0:end=10,asetpts=PTS-STARTPTS,atempo=1.5", "-filter_complex",
        "[0:v][1:v]overlay=10:10[o];[o]drawtext=text='a\\:b':x=2:y=2[v]", "-map", "[v]", "-c:a", "aac", "-b:a",
        "128k", "-ar", "48000", "-ac", "2", "-metadata", "title=x", "-threads", "2", "-t", "10", "-shortest", out};
    if (fifty.size() != 50) std::fprintf(stderr, "the long command has %zu arguments\n", fifty.size());
    if (auto ok = tool_runner::check_tool_arguments("ffmpeg", fifty); !ok) {
        std::fprintf(stderr, "the long command is refused: %s\n", ok.error().c_str());
        return 1;
    }
    const std::vector<std::string> version = {"-hide_banner", "-version"};

    std::vector<double> check50, check2, resolve, runner, jobs, bare;
    for (int i = 0; i < 2000; ++i) {
        check50.push_back(time_ms([&] { (void)tool_runner::check_tool_arguments("ffmpeg", fifty); }));
        check2.push_back(time_ms([&] { (void)tool_runner::check_tool_arguments("ffmpeg", version); }));
    }
    for (int i = 0; i < 200; ++i) resolve.push_back(time_ms([] { (void)tool_runner::resolve_program("ffmpeg"); }));
    tool_runner::ToolCall call{"ffmpeg", version, "", std::nullopt, std::nullopt, "main", std::nullopt,
                               [](tool_runner::Audience, const std::string&, const shell::Json&) {}};
    std::vector<std::string> bare_argv = {"ffmpeg", "-hide_banner", "-version"};
    for (int i = 0; i < 3; ++i) (void)tool_runner::call_local_tool(call), bare_spawn(bare_argv);
    // The conversion engine's spawn and wait alone, without the runner's checks and log lines.
    auto engine_only = [&] {
        conversion_jobs::SpawnOptions options;
        options.program = "ffmpeg";
        options.args = version;
        auto process = conversion_jobs::Process::spawn(options, "main", std::nullopt);
        if (process) (void)conversion_jobs::wait_reading_stderr(std::move(process.value()), [](std::string_view) {});
    };
    for (int i = 0; i < runs; ++i) {
        runner.push_back(time_ms([&] { (void)tool_runner::call_local_tool(call); }));
        jobs.push_back(time_ms(engine_only));
        bare.push_back(time_ms([&] { bare_spawn(bare_argv); }));
    }
    std::printf("argument check, 50 arguments: %.3f ms (median of 2000)\n", median(check50));
    std::printf("argument check, -hide_banner -version: %.4f ms\n", median(check2));
    std::printf("program resolution (managed copy, else PATH): %.4f ms (median of 200)\n", median(resolve));
    std::printf("ffmpeg -hide_banner -version, %d runs each, interleaved (medians):\n", runs);
    std::printf("  runner in process %.2f ms, engine spawn and wait alone %.2f ms, bare posix_spawn %.2f ms\n", median(runner),
                median(jobs), median(bare));
    std::printf("  runner over engine %.2f ms, engine over bare spawn %.2f ms\n", median(runner) - median(jobs),
                median(jobs) - median(bare));

    // The stand-in FFmpeg, first on PATH: it creates its last argument and exits.
    std::string tools = std::filesystem::path(owned).parent_path() / "bench tools";
    std::filesystem::create_directories(tools);
    {
        std::ofstream(tools + "/fake.c") << "#include <fcntl.h>\n#include <unistd.h>\n"
                                            "int main(int c, char** v) { if (c > 1) close(open(v[c - 1], O_WRONLY | O_CREAT, 0644)); return 0; }\n";
        if (std::system(("cc -O2 -o '" + tools + "/ffmpeg' '" + tools + "/fake.c'").c_str()) != 0) return 1;
    }
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (tools + ":" + old_path).c_str(), 1);
    const std::string wav = scope_dir + "/song.wav";
    auto one_file = [&] {
        std::string mp3 = temp_files::new_owned_path("mp3");
        tool_runner::ToolCall file{"ffmpeg", {"-nostdin", "-y", "-i", wav, "-vn", "-map", "0:a:0", "-b:a", "192k", mp3}, "",
                                   std::nullopt, std::nullopt, "main", std::nullopt,
                                   [](tool_runner::Audience, const std::string&, const shell::Json&) {}};
        double ms = time_ms([&] {
            if (!tool_runner::call_local_tool(file)) std::fprintf(stderr, "the stand-in run failed\n");
        });
        ::unlink(mp3.c_str());
        return ms;
    };
    auto engine_file = [&] {
        std::string mp3 = temp_files::new_owned_path("mp3");
        conversion_jobs::SpawnOptions options;
        options.program = "ffmpeg";
        options.args = {"-nostdin", "-y", "-i", wav, "-vn", "-map", "0:a:0", "-b:a", "192k", mp3};
        double ms = time_ms([&] {
            auto process = conversion_jobs::Process::spawn(options, "main", std::nullopt);
            if (process) (void)conversion_jobs::wait_reading_stderr(std::move(process.value()), [](std::string_view) {});
        });
        ::unlink(mp3.c_str());
        return ms;
    };
    auto batch_file = [&](const char* name) {
        for (int i = 0; i < 5; ++i) one_file(), engine_file();
        std::vector<double> native, engine;
        for (int i = 0; i < runs * 4; ++i) native.push_back(one_file()), engine.push_back(engine_file());
        std::printf("  %s: runner %.3f ms, engine alone %.3f ms: the runner adds %.3f ms\n", name, median(native), median(engine),
                    median(native) - median(engine));
    };
    std::printf("one WAV to MP3 with a stand-in FFmpeg, %d runs each, interleaved (medians):\n", runs * 4);
    batch_file("temporary folder nearly empty");
    const std::string temp = std::filesystem::path(owned).parent_path();
    for (int i = 0; i < 2000; ++i) std::ofstream(temp + "/other-" + std::to_string(i));
    batch_file("2,000 other entries in it");
    for (int i = 0; i < 2000; ++i) std::filesystem::remove(temp + "/other-" + std::to_string(i));
    setenv("PATH", old_path.c_str(), 1);

    // Saving a 200 kB output beside its source, and removing a temporary file.
    const std::string payload(200 * 1024, 'x');
    std::vector<double> save, removal;
    for (int i = 0; i < runs * 4; ++i) {
        std::string staged = temp_files::write_temp_file(payload, std::string("mp3")).value();
        save.push_back(time_ms([&] {
            auto saved = staged_output::commit_to_free_name("main", std::nullopt, staged, scope_dir, "song.mp3");
            if (!saved) std::fprintf(stderr, "saving failed: %s\n", saved.error().c_str());
        }));
        removal.push_back(time_ms([&] { (void)temp_files::remove_owned_temp_file(staged); }));
    }
    std::printf("saving a 200 kB output under a free name (two flushes): %.3f ms; removing an owned temporary file: %.3f ms (medians of %d)\n",
                median(save), median(removal), runs * 4);
    const std::string large(64 << 20, 'v');
    std::vector<double> save_large;
    for (int i = 0; i < 5; ++i) {
        std::string staged = temp_files::write_temp_file(large, std::string("mp4")).value();
        save_large.push_back(time_ms([&] { (void)staged_output::commit_to_free_name("main", std::nullopt, staged, scope_dir, "video.mp4"); }));
        (void)temp_files::remove_owned_temp_file(staged);
        std::filesystem::remove(scope_dir + "/video.mp4");
    }
    std::printf("saving a 64 MiB output under a free name: %.1f ms (median of 5)\n", median(save_large));
    std::filesystem::remove_all(tools);
    std::filesystem::remove_all(scope_dir);
    std::filesystem::remove(owned);
    return 0;
}
