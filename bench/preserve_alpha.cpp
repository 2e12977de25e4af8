// What preserve_alpha adds to an FFmpeg run: the first call for a VP9 WebM
// with alpha (one header read by ffmpeg), then the same input from the
// cache, and a list without a WebM input for comparison. Goal: a cached
// input adds under 1 ms.
//   preserve_alpha [calls]   (TMPDIR: a private temporary folder)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "conversion_jobs/jobs.h"
#include "media_probe/alpha.h"
#include "temp_files/temp_files.h"
#include "timing.h"

namespace {

using bench::median;
using bench::time_ms;

bool make_webm(const std::string& path) {
    conversion_jobs::SpawnOptions options;
    options.program = "ffmpeg";
    options.args = {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=red@0.5:s=64x64:d=1,format=yuva420p", "-c:v", "libvpx-vp9", path};
    options.stdout_mode = options.stderr_mode = conversion_jobs::Stream::Null;
    auto process = conversion_jobs::Process::spawn(options, "", std::nullopt);
    if (!process) return false;
    auto finished = conversion_jobs::wait(std::move(process.value()));
    return finished && finished.value().status.success();
}

}  // namespace

int main(int argc, char** argv) {
    int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::string webm = temp_files::new_owned_path("webm");
    std::string png = temp_files::new_owned_path("png");
    if (!make_webm(webm)) {
        std::fprintf(stderr, "could not make the WebM sample\n");
        return 1;
    }
    const std::vector<std::string> args{"-hide_banner", "-y", "-i", webm, "-frames:v", "1", png};
    bool ok = true;
    double miss = time_ms([&] { ok = media_probe::preserve_alpha("ffmpeg", args).ok(); });
    if (!ok) {
        std::fprintf(stderr, "preserve_alpha failed\n");
        return 1;
    }
    std::vector<double> cached, plain;
    const std::vector<std::string> wav_args{"-hide_banner", "-y", "-i", "/nonexistent/in.wav", png};
    for (int i = 0; i < calls; ++i) {
        cached.push_back(time_ms([&] { ok &= media_probe::preserve_alpha("ffmpeg", args).ok(); }));
        plain.push_back(time_ms([&] { ok &= media_probe::preserve_alpha("ffmpeg", wav_args).ok(); }));
    }
    std::remove(webm.c_str());
    std::printf("first call (header read by ffmpeg): %.2f ms\n", miss);
    std::printf("cached VP9 alpha WebM, median of %d: %.4f ms (goal < 1 ms)\n", calls, median(cached));
    std::printf("list without a WebM input, median of %d: %.4f ms\n", calls, median(plain));
    return ok && median(cached) < 1.0 ? 0 : 1;
}
