// A 512 MiB tool archive fetched from the loopback vendor host by
// download_asset (written to disk and hashed on the way) against curl
// fetching the same address to the same disk, interleaved in one run.
// Goals: at least 0.9 x curl's rate, and resident memory growing by less
// than 32 MiB over the download. Skips, saying why, when the temporary
// folder has less than 3 x 512 MiB free.
//   download [runs]   (TMPDIR: a private folder)
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/native/support/vendor_host.h"
#include "tool_install/download.h"
#include "timing.h"

namespace {

using bench::median;
using bench::time_ms;

using Clock = std::chrono::steady_clock;
// Must stay a whole number of 1 MiB pieces: make_archive only writes full pieces, and the request
// below promises exactly this many bytes.
constexpr uint64_t kSize = 512ull * 1024 * 1024;

// "VmRSS" or "VmHWM" of this process, in KiB.
long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The key has to start the line. The number is read after the colon: stol skips the padding
    // and stops at the unit, so "VmRSS:    5120 kB" gives 5120.
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// Resets VmHWM to the current resident size (Linux 4.0 and later).
void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    // The stream is flushed when it goes out of scope, so the reset has taken effect before the
    // caller reads its starting value.
    clear << "5";
}

// Writes the archive in 1 MiB pieces and answers its digest.
std::string make_archive(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::string piece(1 << 20, '\0');
    // A fixed non-zero start gives the same archive on each run. From zero the shifts and xors
    // below would yield zeros for ever.
    uint64_t x = 88172645463325252ull;
    for (uint64_t written = 0; written < kSize; written += piece.size()) {
        // Eight bytes a step fill the piece exactly, as 1 MiB is a multiple of 8.
        for (size_t i = 0; i < piece.size(); i += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;  // incompressible, cheap
            std::memcpy(&piece[i], &x, 8);
        }
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        // Hashed from the same buffer that was just written, so the 512 MiB need not be read back.
        EVP_DigestUpdate(ctx, piece.data(), piece.size());
    }
    unsigned char raw[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, raw, &n);
    EVP_MD_CTX_free(ctx);
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    // Each call writes two digits and a terminator, which the next call overwrites; the array's
    // extra byte is for the last one. SHA-256's 32 bytes become 64 characters.
    for (unsigned int i = 0; i < n; ++i) std::snprintf(hex + 2 * i, 3, "%02x", raw[i]);
    return std::string(hex, 2 * n);
}

bool run_curl(const std::string& ca, const std::string& url, const std::string& out) {
    std::vector<std::string> argv{"curl", "--silent", "--fail", "--cacert", ca, "-o", out, url};
    // These pointers lead into the strings of argv, which must stay alive and unchanged until the
    // spawn. The list ends with a null pointer.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // With --fail an HTTP error gives a non-zero exit code, so a short error page is not timed as
    // a download.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, so the medians have at least one
    // value.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string tmp = std::filesystem::temp_directory_path().string();
    struct statvfs fs_info{};
    // When statvfs itself fails, the space check is passed over and the benchmark goes on.
    if (statvfs(tmp.c_str(), &fs_info) == 0) {
        uint64_t free = static_cast<uint64_t>(fs_info.f_frsize) * fs_info.f_bavail;
        if (free < 3 * kSize) {
            std::printf("skipped: %s has %llu MiB free, the benchmark needs %llu MiB\n", tmp.c_str(),
                        static_cast<unsigned long long>(free >> 20), static_cast<unsigned long long>((3 * kSize) >> 20));
            return 0;
        }
    }
    test_support::VendorHost host;
    const std::string path = "/tools-bench/big.tar.gz";
    // The digest comes from the very file the host serves under this path, so it is what the
    // download has to match.
    const std::string digest = make_archive(host.file_of(test_support::VendorHost::Server::Primary, path));
    const std::string url = host.url(test_support::VendorHost::Server::Primary, path);
    const std::string curl_out = tmp + "/bench-curl.out", partial = tmp + "/bench-big.tar.gz.partial";

    tool_install::DownloadRequest request;
    request.urls = {url};
    request.partial = partial;
    request.asset.asset = "big.tar.gz";
    request.asset.sha256 = digest;
    request.asset.size = kSize;
    request.progress = {"ffmpeg", 0, 1, "downloading", 0, kSize, "", 0};
    request.ca_file = host.ca_file();
    size_t reports = 0;
    // Counts the reports by reference. The counter is set back before each download, so the figure
    // printed at the end is for the last run alone.
    request.publish = [&](const tool_install::InstallProgress&) { ++reports; };

    std::vector<double> ours, theirs;
    long worst_growth_kib = 0;
    for (int i = 0; i < runs; ++i) {
        // The clock takes in starting the curl process as well as its transfer.
        auto start = Clock::now();
        if (!run_curl(host.ca_file(), url, curl_out)) {
            std::printf("curl failed\n");
            return 1;
        }
        theirs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        // Removed outside the timed part, and before download_asset starts, so the two outputs
        // never take up disk space together.
        std::filesystem::remove(curl_out);

        // The order matters: reset the peak, note the current size, then download. Otherwise a
        // peak from an earlier run would count as growth of this one.
        reset_peak();
        long before = status_kib("VmRSS");
        reports = 0;
        start = Clock::now();
        auto result = tool_install::download_asset(request);
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        // The largest growth of the runs is kept, not the median. From 20480 KiB before to a peak
        // of 28672 KiB is 8192 KiB, printed as 8.0 MiB.
        worst_growth_kib = std::max(worst_growth_kib, status_kib("VmHWM") - before);
        // Done before the result is looked at, so a failed download leaves no partial file either,
        // and the next run starts without one.
        std::filesystem::remove(partial);
        if (!result) {
            std::printf("download_asset failed: %s\n", result.error().c_str());
            return 1;
        }
    }
    const double mib = static_cast<double>(kSize) / (1 << 20);
    // A median of 2 s means 512 / 2 = 256 MiB/s. These are rates, so a higher ratio is better,
    // unlike a ratio of times.
    double our_rate = mib / median(ours), curl_rate = mib / median(theirs);
    std::printf("download_asset: median %.2f s, %.0f MiB/s (write + SHA-256), %zu reports in the last run\n",
                median(ours), our_rate, reports);
    std::printf("curl:           median %.2f s, %.0f MiB/s (write)\n", median(theirs), curl_rate);
    std::printf("ratio %.2f (goal >= 0.90): %s\n", our_rate / curl_rate, our_rate >= 0.9 * curl_rate ? "met" : "MISSED");
    std::printf("peak resident growth %.1f MiB (goal < 32): %s\n", worst_growth_kib / 1024.0,
                worst_growth_kib < 32 * 1024 ? "met" : "MISSED");
    // A missed goal is only printed; the exit code is 1 just for a failed transfer.
    return 0;
}
