// Unpacking a tool archive into staging against `tar -xzf` of the same file
// on the same file system, interleaved. Goal: within 1.2 x tar's time, with
// every entry checked on the way.
//   unpack [runs]   (TMPDIR: a private temporary folder with room for ~1 GB)
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tool_install/install_steps.h"
#include "timing.h"

namespace fs = std::filesystem;

namespace {

using bench::median;
using bench::time_ms;

int run_shell(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const char* tmp = std::getenv("TMPDIR");
    fs::path root = fs::path(tmp ? tmp : "/tmp") / "unpack-bench";
    fs::remove_all(root);
    fs::create_directories(root / "tree/ffmpeg/bin");
    // About 200 MB in 4,004 files: a few large programs and many small data
    // files, random bytes, so the archive stays about as large.
    std::mt19937_64 random(7);
    auto write = [&](const fs::path& path, size_t size, bool noisy) {
        fs::create_directories(path.parent_path());
        std::string bytes(size, 'x');
        if (noisy)
            for (auto& b : bytes) b = static_cast<char>(random());
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    for (int i = 0; i < 4; ++i) write(root / ("tree/ffmpeg/bin/prog" + std::to_string(i)), 20'000'000, true);
    for (int i = 0; i < 4000; ++i)
        write(root / ("tree/ffmpeg/share/d" + std::to_string(i % 40) + "/f" + std::to_string(i)), 30'000, true);
    const std::string archive = (root / "ffmpeg.tar.gz").string();
    if (run_shell("tar -C '" + (root / "tree").string() + "' -czf '" + archive + "' ffmpeg") != 0) return 1;
    std::printf("archive: %.1f MB, 4,004 files\n", fs::file_size(archive) / 1e6);

    std::vector<double> ours, tar;
    for (int i = 0; i < runs; ++i) {
        fs::path staging = root / "staging";
        auto start = std::chrono::steady_clock::now();
        auto unpacked = tool_install::extract_tool_archive(archive, "ffmpeg", staging.string());
        ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!unpacked) {
            std::fprintf(stderr, "unpack failed: %s\n", unpacked.error().c_str());
            return 1;
        }
        fs::remove_all(staging);
        fs::create_directories(root / "tar-out");
        start = std::chrono::steady_clock::now();
        run_shell("tar -C '" + (root / "tar-out").string() + "' -xzf '" + archive + "'");
        tar.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        fs::remove_all(root / "tar-out");
    }
    double o = median(ours), t = median(tar);
    std::printf("%d runs, interleaved (medians): unpack %.0f ms, tar -xzf %.0f ms, ratio %.2f (goal <= 1.2): %s\n", runs, o, t,
                o / t, o <= 1.2 * t ? "met" : "MISSED");
    fs::remove_all(root);
    return 0;
}
