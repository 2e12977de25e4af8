// video_encoder_pixel_formats: a first call (27 FFmpeg help runs) against
// the same 27 runs made bare one after another, and a cached call. Goals: the
// first call at most 1.1x the bare runs, a cached call under 5 ms.
//   encoder_pixels [rounds]   (TMPDIR: a private temporary folder)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "compression_editor/encoder_pixels.h"
#include "conversion_jobs/jobs.h"
#include "shell/commands.h"
#include "timing.h"

namespace {

using bench::median;
using bench::time_ms;

bool bare_runs() {
    bool ok = true;
    for (auto encoder : compression_editor::kProbedEncoders) {
        conversion_jobs::SpawnOptions options;
        options.program = "ffmpeg";
        options.args = {"-nostdin", "-hide_banner", "-h", "encoder=" + std::string(encoder)};
        auto process = conversion_jobs::Process::spawn(options, "", std::nullopt);
        if (!process) return false;
        ok &= conversion_jobs::wait_reading_stderr(std::move(process.value())).ok();
    }
    return ok;
}

bool command_call() {
    static const shell::Json args{{"manualToolPath", ""}};
    static const std::string label = "main", name = "video_encoder_pixel_formats";
    const auto* command = shell::commands::find_command(name);
    return command && command->body(shell::commands::Call{args, label, name}).ok();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    app::register_all_commands();
    bool ok = true;
    std::vector<double> first, bare, cached;
    for (int i = 0; i < rounds; ++i) {
        compression_editor::clear_encoder_cache();
        first.push_back(time_ms([&] { ok &= command_call(); }));
        bare.push_back(time_ms([&] { ok &= bare_runs(); }));
    }
    for (int i = 0; i < 1000; ++i) cached.push_back(time_ms([&] { ok &= command_call(); }));
    if (!ok) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    const double ratio = median(first) / median(bare);
    std::printf("first call, median of %d: %.1f ms; 27 bare ffmpeg -h runs: %.1f ms; ratio %.3f (goal <= 1.1)\n", rounds,
                median(first), median(bare), ratio);
    std::printf("cached call, median of 1000: %.4f ms (goal < 5 ms)\n", median(cached));
    return ratio <= 1.1 && median(cached) < 5.0 ? 0 : 1;
}
