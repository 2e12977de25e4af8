// The editor's previews against the bare tools with the same arguments, in
// turns, medians compared:
// - quick_editor_poster (detection, the space check, the private poster
//   file, the alpha check, the run) against a bare `ffmpeg -ss T -i F
//   -frames:v 1` with the same filter, on a 20 s 1080p H.264 clip and, in
//   its middle, on a 2 GB one (the clip copied over and over, in TMPDIR);
// - the image poster (image_preview_metadata) against bare convert;
// - gif_playback_proxy against bare ffmpeg with gif_playback_arguments.
//   compression_editor [runs]   (TMPDIR: a private temporary folder)
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compression_editor/gif_movie.h"
#include "compression_editor/poster.h"
#include "conversion_jobs/jobs.h"
#include "preview_storage/preview_storage.h"
#include "shell/fs_scope.h"
#include "timing.h"

namespace fs = std::filesystem;

namespace {

bool run(const std::string& program, const std::vector<std::string>& args) {
    conversion_jobs::SpawnOptions options;
    options.program = program;
    options.args = args;
    options.stdout_mode = conversion_jobs::Stream::Null;
    options.stderr_mode = conversion_jobs::Stream::Null;
    auto process = conversion_jobs::Process::spawn(options, "", std::nullopt);
    if (!process) return false;
    auto finished = conversion_jobs::wait(std::move(process.value()));
    return finished && finished.value().status.success();
}

void must(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "failed: %s\n", what.c_str());
    std::exit(1);
}

void report(const char* what, const std::vector<double>& bare, const std::vector<double>& ours, double factor,
            double allowance_ms) {
    double b = bench::median(bare), o = bench::median(ours);
    double goal = factor * b + allowance_ms;
    std::printf("%-34s bare %8.1f ms  ours %8.1f ms  ratio %.3f  goal <= %.2fx + %.0f ms = %.1f ms: %s\n", what, b, o,
                o / b, factor, allowance_ms, goal, o <= goal ? "met" : "MISSED");
}

// The bare run of the poster's own list, as the command would build it.
std::vector<std::string> bare_poster(const std::string& clip, double at, const std::string& out) {
    return compression_editor::poster_arguments(clip, out, at);
}

void poster_case(const char* what, const std::string& clip, double at, int runs, const std::string& dir) {
    shell::fs_scope::allow_path(clip);
    std::vector<double> bare, ours;
    const std::string out = dir + "/bare-poster.png";
    for (int i = 0; i < runs; ++i) {
        bare.push_back(bench::time_ms([&] { must(run("ffmpeg", bare_poster(clip, at, out)), "bare poster"); }));
        ours.push_back(bench::time_ms([&] {
            auto poster = compression_editor::quick_editor_poster("main", clip, at);
            must(static_cast<bool>(poster), poster ? "" : poster.error());
            preview_storage::remove_preview(poster.value());
        }));
    }
    report(what, bare, ours, 1.1, 150);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp");

    // 20 s of 1080p at a high rate, so that 16 copies make 2 GB.
    const std::string clip = dir + "/clip-1080p.mp4";
    double made = bench::time_ms([&] {
        must(run("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=20", "-c:v",
                            "libx264", "-preset", "ultrafast", "-b:v", "52M", "-maxrate", "52M", "-bufsize", "8M",
                            "-g", "60", "-pix_fmt", "yuv420p", "-y", clip}),
             "make the 1080p clip");
    });
    std::printf("made a 20 s 1080p clip of %.0f MB in %.1f s\n", fs::file_size(clip) / 1e6, made / 1000);
    // Enough copies for 2 GB, whatever rate the encoder reached.
    const int copies = static_cast<int>(2.05e9 / static_cast<double>(fs::file_size(clip))) + 1;
    const std::string list = dir + "/copies.txt";
    {
        std::ofstream out(list);
        for (int i = 0; i < copies; ++i) out << "file '" << clip << "'\n";
    }
    const std::string big = dir + "/clip-2gb.mp4";
    made = bench::time_ms([&] {
        must(run("ffmpeg", {"-nostdin", "-v", "error", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy", "-y", big}),
             "make the 2 GB clip");
    });
    std::printf("made a %.2f GB clip (%d s) in %.1f s\n", fs::file_size(big) / 1e9, copies * 20, made / 1000);

    poster_case("poster, 20 s 1080p at 10 s", clip, 10, runs, dir);
    const std::string middle = "poster, 2 GB at " + std::to_string(copies * 10) + " s";
    poster_case(middle.c_str(), big, copies * 10, runs, dir);
    fs::remove(big);
    fs::remove(list);

    // A 24-megapixel photo-sized picture.
    const std::string picture = dir + "/picture.png";
    must(run("convert", {"-size", "6000x4000", "plasma:fractal", picture}), "make the picture");
    {
        std::vector<double> bare, ours;
        const std::string out = dir + "/bare-image-poster.png";
        for (int i = 0; i < runs; ++i) {
            bare.push_back(bench::time_ms(
                [&] { must(run("convert", compression_editor::image_poster_arguments(picture, out)), "bare convert"); }));
            ours.push_back(bench::time_ms([&] {
                preview_storage::CreatedPreviews made;
                auto poster = made.create("png");
                must(static_cast<bool>(poster), "a preview file");
                compression_editor::ToolSlot magick;  // a fresh slot per call, as per request
                auto size = compression_editor::image_preview_metadata(picture, poster.value(), magick);
                must(static_cast<bool>(size), size ? "" : size.error());
            }));
        }
        report("image poster, 6000x4000 PNG", bare, ours, 1.1, 100);
    }

    // A GIF of 100 frames at 480x270.
    const std::string gif = dir + "/anim.gif";
    must(run("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=480x270:r=10", "-frames:v", "100",
                        "-y", gif}),
         "make the GIF");
    {
        std::vector<double> bare, ours;
        const std::string out = dir + "/bare-movie.mp4";
        for (int i = 0; i < runs; ++i) {
            bare.push_back(bench::time_ms(
                [&] { must(run("ffmpeg", compression_editor::gif_playback_arguments(gif, out)), "bare gif movie"); }));
            ours.push_back(bench::time_ms([&] {
                auto movie = compression_editor::gif_playback_proxy("ffmpeg", gif);
                must(static_cast<bool>(movie), movie ? "" : movie.error());
                preview_storage::remove_preview(movie.value());
            }));
        }
        report("gif movie, 100 frames 480x270", bare, ours, 1.05, 30);
    }
    for (const auto& f : {clip, picture, gif, dir + "/bare-poster.png", dir + "/bare-image-poster.png", dir + "/bare-movie.mp4"})
        fs::remove(f);
    return 0;
}
