// video_encoder_pixel_formats: a first call (27 FFmpeg help runs) against
// the same 27 runs made bare one after another, and a cached call. Goals: the
// first call at most 1.1x the bare runs, a cached call under 5 ms.
//   encoder_pixels [rounds]   (TMPDIR: a private temporary folder)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "compression_editor/encoder_pixels.h"
#include "shell/commands.h"
#include "timing.h"

namespace {

using bench::median;
using bench::time_ms;

// One run the plainest way: posix_spawnp, both outputs read to the end
// through poll, waitpid.
bool bare_run(const std::string& encoder) {
    int out[2], err[2];
    // Close-on-exec keeps the pipe's own descriptors out of ffmpeg. The copies made by dup2 below
    // do not carry the flag, so outputs 1 and 2 stay open there.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string option = "encoder=" + encoder;
    char* argv[] = {const_cast<char*>("ffmpeg"), const_cast<char*>("-nostdin"), const_cast<char*>("-hide_banner"),
                    const_cast<char*>("-h"), option.data(), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends: while one is open, the reads below never see the end of
    // the output and the loop would not finish.
    close(out[1]);
    close(err[1]);
    std::string bytes;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    char buffer[65536];
    // Both pipes are watched together, so ffmpeg cannot stall on a full one while the other is
    // being read. After a failed spawn the loop is skipped.
    while (spawned == 0 && open_fds > 0 && poll(fds, 2, -1) > 0) {
        for (auto& fd : fds) {
            if (fd.fd < 0 || !fd.revents) continue;
            ssize_t n = read(fd.fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, static_cast<size_t>(n));
            } else {
                // poll ignores a negative descriptor, so a finished pipe no longer wakes the loop.
                // The real descriptor is still in out or err, to be closed below.
                fd.fd = -1;
                --open_fds;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    // The exit code is not looked at: a run counts as good when it was started, waited for and
    // printed something.
    return spawned == 0 && waitpid(pid, &status, 0) == pid && !bytes.empty();
}

bool bare_runs() {
    bool ok = true;
    // &= does not short-circuit, so the remaining encoders still run after a failure.
    for (auto encoder : compression_editor::kProbedEncoders) ok &= bare_run(std::string(encoder));
    return ok;
}

bool command_call() {
    // Static, so the arguments are built on the first call only and stay out of the later timings.
    static const shell::Json args{{"manualToolPath", ""}};
    static const std::string label = "main", name = "video_encoder_pixel_formats";
    const auto* command = shell::commands::find_command(name);
    return command && command->body(shell::commands::Call{args, label, name}).ok();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    // Must come before the first command_call, which looks the command up by name and answers
    // false when it is not found.
    app::register_all_commands();
    bool ok = true;
    std::vector<double> first, bare, cached;
    for (int i = 0; i < rounds; ++i) {
        // Emptied before each round and outside the clock; otherwise only the first round would
        // time a real first call.
        compression_editor::clear_encoder_cache();
        first.push_back(time_ms([&] { ok &= command_call(); }));
        bare.push_back(time_ms([&] { ok &= bare_runs(); }));
    }
    // The rounds above leave the cache filled, so these calls measure the cached path.
    for (int i = 0; i < 1000; ++i) cached.push_back(time_ms([&] { ok &= command_call(); }));
    if (!ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    const double ratio = median(first) / median(bare);
    std::printf("first call, median of %d: %.1f ms; 27 bare ffmpeg -h runs: %.1f ms; ratio %.3f (goal <= 1.1)\n", rounds,
                median(first), median(bare), ratio);
    std::printf("cached call, median of 1000: %.4f ms (goal < 5 ms)\n", median(cached));
    // Both goals decide the exit code: 1080 ms against 1000 ms is 1.08 and passes, 1150 ms is 1.15
    // and gives 1.
    return ratio <= 1.1 && median(cached) < 5.0 ? 0 : 1;
}
