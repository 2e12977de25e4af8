// Animated WebP preparation against the same two tool commands run by hand
// (ImageMagick's coalesce into numbered PNGs, the concat list, FFmpeg's APNG
// join) on a 300-frame 640x360 animation made in TMPDIR first. The two run
// in turns; medians compared. The program's side includes finding the tools.
// By hand ImageMagick gets the same limits the program passes (128 MiB
// memory, 256 MiB map, the disk cache sized for the frames), so both do the
// same work. Goal: at most 1.05x. Exits 1 when either side fails.
//   animated_image [runs] [seconds at 30 fps, default 10]   (TMPDIR: a private folder)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "animated_image/animated_image.h"
#include "conversion_jobs/jobs.h"
#include "timing.h"

namespace {

bool run(const std::string& program, const std::vector<std::string>& args) {
    conversion_jobs::SpawnOptions options;
    options.program = program;
    options.args = args;
    options.stdout_mode = conversion_jobs::Stream::Null;
    options.stderr_mode = conversion_jobs::Stream::Inherit;
    auto process = conversion_jobs::Process::spawn(options, "", std::nullopt);
    if (!process) return false;
    auto finished = conversion_jobs::wait(std::move(process.value()));
    return finished && finished.value().status.success();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::string seconds = argc > 2 ? argv[2] : "10";
    bool failed = false;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    const std::string input = dir + "/moving.webp";
    if (!run("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "cellauto=s=640x360:r=30", "-t", seconds, "-c:v", "libwebp_anim", "-quality", "60", "-loop", "0", input})) {
        std::fprintf(stderr, "could not make %s\n", input.c_str());
        return 1;
    }
    auto info = animated_image::animation_info(input);
    if (!info || !info.value()) {
        std::fprintf(stderr, "not an animation: %s\n", info ? "still" : info.error().c_str());
        return 1;
    }
    std::printf("input: %zu frames at %llux%llu\n", info.value()->durations_ms.size(),
                static_cast<unsigned long long>(info.value()->width), static_cast<unsigned long long>(info.value()->height));
    const std::string magick = animated_image::find_tool("magick").value_or("convert");
    const std::string disk =
        std::to_string(animated_image::disk_limit_mib(*info.value(), animated_image::available_bytes(dir))) + "MiB";
    std::printf("ImageMagick's disk limit: %s\n", disk.c_str());

    std::vector<double> ours, bare;
    for (int i = 0; i < runs; ++i) {
        ours.push_back(bench::time_ms([&] {
            auto out = animated_image::prepare("main", input, std::nullopt);
            if (!out || !out.value()) {
                std::fprintf(stderr, "prepare failed: %s\n", out ? "null" : out.error().c_str());
                failed = true;
            } else {
                std::filesystem::remove(*out.value());
            }
        }));
        bare.push_back(bench::time_ms([&] {
            const std::string work = dir + "/bare";
            std::filesystem::create_directory(work);
            bool done = run(magick, {"-limit", "memory", "128MiB", "-limit", "map", "256MiB", "-limit", "disk", disk,
                                     input, "-coalesce", work + "/frame-%06d.png"});
            std::ofstream(work + "/frames.ffconcat") << animated_image::concat_list(info.value()->durations_ms);
            done = done && run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-safe", "0", "-i", work + "/frames.ffconcat",
                                          "-fps_mode", "passthrough", "-pix_fmt", "rgba", "-plays", "1", "-final_delay",
                                          std::to_string(info.value()->durations_ms.back()) + "/1000", "-f", "apng",
                                          dir + "/bare.png"});
            if (!done) {
                std::fprintf(stderr, "the commands by hand failed\n");
                failed = true;
            }
            std::filesystem::remove_all(work);
            std::filesystem::remove(dir + "/bare.png");
        }));
    }
    const double a = bench::median(ours), b = bench::median(bare);
    std::printf("prepare_animated_image %.0f ms, by hand %.0f ms (median of %d): %.3fx\n", a, b, runs, a / b);
    return failed ? 1 : 0;
}
