// What the tools' sandbox adds to the shortest FFmpeg run: the engine's
// spawn and wait of "ffmpeg -hide_banner -version" bare, and with the
// confinement a runner call gets (its ruleset built each time, a new user
// and network namespace, Landlock entered before exec). Goal: under 5 ms.
//   tool_sandbox [runs]   (TMPDIR: a private temporary folder)
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "conversion_jobs/jobs.h"
#include "temp_files/temp_files.h"
#include "timing.h"
#include "tool_sandbox/sandbox.h"

namespace {

void run_ffmpeg(bool confined, const std::string& run_folder) {
    conversion_jobs::SpawnOptions options;
    options.program = "ffmpeg";
    options.args = {"-hide_banner", "-version"};
    if (confined) {
        tool_sandbox::Grants grants;
        grants.writable.push_back(run_folder);
        options.working_dir = run_folder;
        options.confinement = std::make_shared<tool_sandbox::Confinement>(tool_sandbox::prepare(grants));
    }
    auto process = conversion_jobs::Process::spawn(options, "main", std::nullopt);
    if (process) (void)conversion_jobs::wait_reading_stderr(std::move(process.value()), [](std::string_view) {});
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    const auto& support = tool_sandbox::support();
    std::printf("kernel: user+network namespaces %s, Landlock ABI %d\n", support.namespaces ? "yes" : "no", support.landlock_abi);
    std::string folder = temp_files::new_owned_path("run");
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 3; ++i) run_ffmpeg(false, folder), run_ffmpeg(true, folder);
    std::vector<double> bare, confined, prepare;
    for (int i = 0; i < runs; ++i) {
        bare.push_back(bench::time_ms([&] { run_ffmpeg(false, folder); }));
        confined.push_back(bench::time_ms([&] { run_ffmpeg(true, folder); }));
        prepare.push_back(bench::time_ms([&] {
            tool_sandbox::Grants grants;
            grants.writable.push_back(folder);
            (void)tool_sandbox::prepare(grants);
        }));
    }
    std::printf("ffmpeg -hide_banner -version, %d runs each, interleaved (medians):\n", runs);
    std::printf("  engine bare %.2f ms, sandboxed %.2f ms: the sandbox adds %.2f ms (goal: under 5 ms)\n", bench::median(bare),
                bench::median(confined), bench::median(confined) - bench::median(bare));
    std::printf("  of which the ruleset %.3f ms\n", bench::median(prepare));
    std::filesystem::remove_all(folder);
    return 0;
}
