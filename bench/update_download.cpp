// A 200 MB signed update fetched from the loopback vendor host by the
// updater (streamed into its file beside the program, BLAKE2b-512 on the
// way, then the minisign check) against curl fetching the same address to
// the same folder, interleaved. Goals: at least 0.9 x curl's rate, and
// resident memory growing by less than 32 MiB over the download.
//   update_download [runs]   (TMPDIR: a private folder)
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../tests/native/support/vendor_host.h"
#include "timing.h"
#include "updater/service.h"

namespace {

using Clock = std::chrono::steady_clock;
using Server = test_support::VendorHost::Server;
// Decimal megabytes, matching the division by 1e6 that later gives the MB/s figures.
constexpr uint64_t kSize = 200ull * 1000 * 1000;

// Finds the line by prefix and parses what follows the colon; stol skips the padding and stops
// before the unit, so "VmRSS:   1234 kB" gives 1234. The result is -1 when no line matches.
long kib_of(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, std::strlen(field), field) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// Takes its own copy of the arguments because posix_spawnp wants mutable char pointers. Returns
// the exit code, or -1 if the program could not start or was ended by a signal.
int spawn_wait(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp_base64(const std::string& path) {
    std::string bytes = test_support::VendorHost::read_file(path);
    // Base64 turns every 3 bytes, or a part of 3, into 4 characters, and EVP_EncodeBlock adds a
    // terminating NUL. For 100 bytes that is 34 * 4 + 1 = 137; the resize below drops the NUL and
    // leaves 136.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path();
    test_support::VendorHost host;
    const std::string path = "/releases/Morvane-9.0.0.AppImage";
    const std::string package = host.file_of(Server::Primary, path);
    {
        std::filesystem::create_directories(std::filesystem::path(package).parent_path());
        // The enclosing block closes this stream, so the whole package is on disk before minisign
        // signs it.
        std::ofstream out(package, std::ios::binary);
        std::mt19937_64 random(7);
        std::vector<uint64_t> piece(1 << 17);
        // Each piece is 131,072 words of 8 bytes, or 1,048,576 bytes. After 190 full pieces
        // 199,229,440 bytes are written, and the min cuts the 191st to the remaining 770,560.
        for (uint64_t written = 0; written < kSize; written += piece.size() * 8) {
            for (auto& word : piece) word = random();
            out.write(reinterpret_cast<const char*>(piece.data()),
                      static_cast<std::streamsize>(std::min<uint64_t>(piece.size() * 8, kSize - written)));
        }
    }
    const std::string keys = (tmp / "bench-update-key").string();
    std::filesystem::create_directories(keys);
    // -W makes a key without a password, so nothing waits for a prompt, and -f replaces a key left
    // by an earlier run. Signing starts only if key generation succeeded.
    if (spawn_wait({"minisign", "-G", "-W", "-f", "-p", keys + "/k.pub", "-s", keys + "/k.sec"}) != 0 ||
        spawn_wait({"minisign", "-S", "-s", keys + "/k.sec", "-m", package, "-x", keys + "/p.minisig", "-t",
                    "version:9.0.0"}) != 0) {
        std::printf("minisign failed\n");
        return 1;
    }
    updater::Config config;
    config.public_key = slurp_base64(keys + "/k.pub");
    config.ca_file = host.ca_file();
    updater::Offer offer{"9.0.0", std::nullopt, "", host.url(Server::Primary, path), slurp_base64(keys + "/p.minisig")};
    const std::string program = (tmp / "Morvane.AppImage").string(), curl_out = (tmp / "curl.out").string();
    test_support::VendorHost::write_file(program, "#!/bin/sh\n");

    std::vector<double> ours, theirs;
    long worst_growth = 0;
    size_t chunks = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        // --fail turns an HTTP error into a non-zero exit, so a short error page cannot count as a
        // fast download.
        if (spawn_wait({"curl", "--silent", "--fail", "--cacert", host.ca_file(), "-o", curl_out, offer.url}) != 0) {
            std::printf("curl failed\n");
            return 1;
        }
        theirs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        std::filesystem::remove(curl_out);

        // The temporary stream closes at the end of this statement, so the reset reaches the
        // kernel before VmRSS is read. Without it, a later run would inherit the peak of an
        // earlier one.
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
        long before = kib_of("VmRSS");
        // Cleared per run, so the count printed at the end belongs to the last download.
        chunks = 0;
        updater::DownloadHandlers handlers;
        handlers.on_chunk = [&](uint64_t, std::optional<uint64_t>) { ++chunks; };
        start = Clock::now();
        auto got = updater::download_package(config, offer, program, handlers);
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        // Keeps the largest growth of the runs, not a median, because the memory goal is a limit
        // for each download. A start of 20,000 KiB and a peak of 31,000 give 11,000 KiB, or about
        // 10.7 MiB.
        worst_growth = std::max(worst_growth, kib_of("VmHWM") - before);
        if (!got) {
            std::printf("download_package failed: %s\n", got.error().c_str());
            return 1;
        }
        // Runs after the clock has stopped, so cleaning up does not count against the updater.
        updater::discard_package(got.value());
    }
    std::filesystem::remove_all(keys);
    std::filesystem::remove(program);
    const double mb = static_cast<double>(kSize) / 1e6;
    // Both rates divide the same size by a median time, so 0.9 x curl's rate means taking at most
    // about 1.11 x curl's time.
    const double our_rate = mb / bench::median(ours), curl_rate = mb / bench::median(theirs);
    std::printf("updater download: median %.2f s, %.0f MB/s (write + BLAKE2b-512 + signature), %zu chunks\n",
                bench::median(ours), our_rate, chunks);
    std::printf("curl:             median %.2f s, %.0f MB/s (write)\n", bench::median(theirs), curl_rate);
    std::printf("ratio %.2f (goal >= 0.90): %s\n", our_rate / curl_rate, our_rate >= 0.9 * curl_rate ? "met" : "MISSED");
    std::printf("peak resident growth %.1f MiB (goal < 32): %s\n", worst_growth / 1024.0,
                worst_growth < 32 * 1024 ? "met" : "MISSED");
    return 0;
}
