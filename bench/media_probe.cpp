// The media stream probe against a bare full decode, `ffmpeg -nostdin -i
// FILE -f null -`, on a two-hour file (1 fps 32x32 H.264 and 16 kHz MP2,
// made in TMPDIR first): the two run in turns, medians compared. Also the
// size of the error output the probe keeps in memory.
//   media_probe [runs]          (TMPDIR: a private temporary folder)
//   media_probe --make FILE     only make the file (for hyperfine)
//   media_probe --once FILE     one probe, for hyperfine
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "conversion_jobs/jobs.h"
#include "media_probe/probe.h"
#include "timing.h"

namespace {

// Runs ffmpeg to its end with standard error collected; false on failure.
bool run_ffmpeg(const std::vector<std::string>& args, std::string* error_output = nullptr) {
    conversion_jobs::SpawnOptions options;
    options.program = "ffmpeg";
    options.args = args;
    options.stdout_mode = conversion_jobs::Stream::Null;
    auto process = conversion_jobs::Process::spawn(options, "", std::nullopt);
    if (!process) return false;
    auto finished = conversion_jobs::wait_reading_stderr(std::move(process.value()));
    if (!finished || !finished.value().status.success()) return false;
    if (error_output) *error_output = std::move(finished.value().stderr_bytes);
    return true;
}

// Two hours of tiny video and low-rate audio: cheap to make, seconds to decode.
void make_two_hours(const std::string& file) {
    if (!run_ffmpeg({"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc=s=32x32:r=1:d=7200", "-f", "lavfi", "-i", "sine=f=300:r=16000:d=7200", "-c:v", "libx264",
                     "-preset", "ultrafast", "-g", "600", "-c:a", "mp2", "-b:a", "32k", file})) {
        std::fprintf(stderr, "could not make %s\n", file.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--once") == 0) {
        auto probe = media_probe::probe_media_streams_blocking(argv[2]);
        if (!probe) std::fprintf(stderr, "%s\n", probe.error().c_str());
        return probe ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
        make_two_hours(argv[2]);
        return 0;
    }
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const char* tmp = std::getenv("TMPDIR");
    const std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/two-hours.mkv";
    double made_ms = bench::time_ms([&] { make_two_hours(file); });
    std::printf("made a 2 h file in %.1f s\n", made_ms / 1000);

    // The probe's own argument list run the bare way too, to tell what the
    // list asks of FFmpeg from what the probe adds around it.
    const auto probe_args = media_probe::probe_arguments(file);
    std::vector<double> bare, listed, probe;
    for (int i = 0; i < runs; ++i) {
        bare.push_back(bench::time_ms([&] { run_ffmpeg({"-nostdin", "-i", file, "-f", "null", "-"}); }));
        listed.push_back(bench::time_ms([&] { run_ffmpeg(probe_args); }));
        probe.push_back(bench::time_ms([&] {
            auto result = media_probe::probe_media_streams_blocking(file);
            if (!result) {
                std::fprintf(stderr, "probe failed: %s\n", result.error().c_str());
                std::exit(1);
            }
        }));
    }
    double bare_median = bench::median(bare), listed_median = bench::median(listed), probe_median = bench::median(probe);
    std::printf("bare ffmpeg decode        median %8.1f ms over %d runs\n", bare_median, runs);
    std::printf("probe's list, bare ffmpeg median %8.1f ms (%.3f of bare)\n", listed_median, listed_median / bare_median);
    std::printf("probe_media_streams       median %8.1f ms over %d runs\n", probe_median, runs);
    std::printf("ratio of medians          %.3f (goal <= 1.05); probe over its own list %.3f\n",
                probe_median / bare_median, probe_median / listed_median);

    // The same argument list the probe runs, to see what it keeps.
    std::string kept;
    if (run_ffmpeg(probe_args, &kept))
        std::printf("kept error output         %zu bytes (%.1f KiB)\n", kept.size(), kept.size() / 1024.0);
    std::remove(file.c_str());
    return 0;
}
