// What the tools' sandbox adds to the shortest FFmpeg run: the engine's
// spawn and wait of "ffmpeg -hide_banner -version" bare, and with the
// confinement a runner call gets (its ruleset built each time, a new user
// and network namespace, Landlock entered before exec). Goal: under 5 ms.
// Then the same for two real jobs, whose tools run longer inside: an 8 s
// WAV to MP3 with FFmpeg and a 256 px PNG to ICO with convert.
//   tool_sandbox [runs]   (TMPDIR: a private temporary folder)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "conversion_jobs/jobs.h"
#include "temp_files/temp_files.h"
#include "timing.h"
#include "tool_sandbox/sandbox.h"

namespace {

void run_tool(bool confined, const std::string& run_folder, const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& inputs = {}) {
    conversion_jobs::SpawnOptions options;
    options.program = program;
    options.args = args;
    if (confined) {
        tool_sandbox::Grants grants;
        grants.writable.push_back(run_folder);
        grants.inputs = inputs;
        options.working_dir = run_folder;
        options.confinement = std::make_shared<tool_sandbox::Confinement>(tool_sandbox::prepare(grants));
    }
    auto process = conversion_jobs::Process::spawn(options, "main", std::nullopt);
    if (process) (void)conversion_jobs::wait_reading_stderr(std::move(process.value()), [](std::string_view) {});
}

void run_ffmpeg(bool confined, const std::string& run_folder) { run_tool(confined, run_folder, "ffmpeg", {"-hide_banner", "-version"}); }

// Bare and confined runs of one job, interleaved; prints their medians.
void pair(const char* name, int runs, const std::string& folder, const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& inputs) {
    for (int i = 0; i < 2; ++i) run_tool(false, folder, program, args, inputs), run_tool(true, folder, program, args, inputs);
    std::vector<double> bare, confined;
    for (int i = 0; i < runs; ++i) {
        bare.push_back(bench::time_ms([&] { run_tool(false, folder, program, args, inputs); }));
        confined.push_back(bench::time_ms([&] { run_tool(true, folder, program, args, inputs); }));
    }
    std::printf("  %s: bare %.2f ms, sandboxed %.2f ms: %+.2f ms\n", name, bench::median(bare), bench::median(confined),
                bench::median(confined) - bench::median(bare));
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
    std::string wav = folder + "/clip.wav", png = folder + "/icon.png";
    (void)std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=f=440:d=8 -ac 2 -ar 44100 '" + wav + "'").c_str());
    (void)std::system(("convert -size 256x256 xc:none -fill '#e4572e' -draw 'circle 128,128 128,20' '" + png + "'").c_str());
    std::printf("real jobs, %d runs each, interleaved (medians):\n", runs);
    pair("an 8 s WAV to MP3 (ffmpeg)", runs, folder, "ffmpeg",
         {"-nostdin", "-y", "-format_whitelist", "wav", "-protocol_whitelist", "file", "-i", wav, "-vn", "-map", "0:a:0", "-b:a",
          "192k", folder + "/clip.mp3"},
         {wav});
    pair("a 256 px PNG to ICO (convert)", runs, folder, "convert", {"png:" + png, "-resize", "48x48", "ico:" + folder + "/icon.ico"}, {png});
    std::filesystem::remove_all(folder);
    return 0;
}
