#include "media_probe/alpha.h"

#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "conversion_jobs/jobs.h"
#include "media_probe/avif.h"
#include "tool_runner/confinement.h"
#include "media_probe/text.h"

namespace media_probe {
namespace {

using conversion_jobs::errno_text;
using conversion_jobs::lossy_utf8;

constexpr const char* kTimedOut = "Reading media transparency headers timed out";
constexpr const char* kReaderStopped = "FFmpeg header reader stopped";
constexpr std::chrono::milliseconds kPollInterval{10};
constexpr size_t kCacheLimit = 64;

using Stamp = std::optional<std::pair<long long, long long>>;  // seconds, nanoseconds

Stamp modified(const struct stat& st) { return std::pair<long long, long long>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}; }

// Replacing or touching the input or the program changes the key, so a
// stale answer is never used.
struct CacheKey {
    std::string program, input;
    unsigned long long size = 0;
    Stamp input_modified, program_modified;  // nullopt: unreadable
    auto operator<=>(const CacheKey&) const = default;
};

// std::mutex cannot be poisoned: a holder that throws still unlocks it, and
// nothing here throws while holding it. So "WebM decoder cache unavailable"
// has no cause in this build and is never answered.
struct Cache {
    std::mutex mutex;
    std::map<CacheKey, std::vector<DecoderPair>> entries;
};

Cache& cache() {
    static Cache instance;  // made on first use, lives to the end of the process
    return instance;
}

bool is_regular_file(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode); }

bool is_matroska(const std::string& path) {
    auto extension = lower_extension(path);
    return extension && (*extension == "mkv" || *extension == "webm");
}

bool is_avif(const std::string& path) { return lower_extension(path) == "avif"; }

// Options that pick the video decoder of the input they precede.
bool chooses_video_decoder(const std::string& arg) {
    return arg == "-c" || arg == "-c:v" || arg == "-codec" || arg == "-codec:v" || arg == "-vcodec" ||
           arg.starts_with("-c:v:") || arg.starts_with("-codec:v:");
}

shell::Result<std::vector<DecoderPair>> decoders_for(const std::string& program, const std::string& input,
                                                     const struct stat& input_stat) {
    // The regular-file check already read the input's metadata; the key
    // uses that same reading, so the two cannot disagree.
    CacheKey key{program, input, static_cast<unsigned long long>(input_stat.st_size), modified(input_stat), std::nullopt};
    struct stat program_stat{};
    if (::stat(program.c_str(), &program_stat) == 0) key.program_modified = modified(program_stat);
    {
        std::lock_guard lock(cache().mutex);
        auto found = cache().entries.find(key);
        if (found != cache().entries.end()) return found->second;
    }
    // Not under the lock: two calls may read the same headers; the later
    // insertion stores the same answer again.
    auto headers = read_headers(program, input);
    if (!headers) return headers.take_error();
    auto pairs = alpha_decoders(headers.value());
    std::lock_guard lock(cache().mutex);
    if (cache().entries.size() >= kCacheLimit) cache().entries.clear();
    cache().entries.insert_or_assign(std::move(key), pairs);
    return pairs;
}

struct ReaderOutcome {
    std::string bytes;
    bool over_limit = false;
    int error = 0;
    bool stopped = true;  // cleared when the loop ran to its end
};

}  // namespace

shell::Result<std::string> read_headers(const std::string& program, const std::string& input) {
    return read_headers(program, input, HeaderRead{});
}

shell::Result<std::string> read_headers(const std::string& program, const std::string& input, const HeaderRead& how) {
    conversion_jobs::SpawnOptions options;
    options.program = program;
    options.args = {"-nostdin", "-hide_banner", "-i", input};
    options.stdout_mode = conversion_jobs::Stream::Null;
    options.stderr_mode = conversion_jobs::Stream::Pipe;
    // The file may be hostile: FFmpeg reads only it and writes only its own folder.
    auto confined = tool_runner::RunFolder::make("ffmpeg", program, tool_runner::NamedPaths{{input}, {}, {}, {}}, std::nullopt);
    if (!confined) return confined.take_error();
    confined.value().apply(options);
    auto started = conversion_jobs::Process::spawn(options, "", std::nullopt);
    if (!started) {
        // Only the system's part of "Could not start {program}: {error}".
        std::string error = started.error();
        std::string prefix = "Could not start " + lossy_utf8(program) + ": ";
        if (error.starts_with(prefix)) error.erase(0, prefix.size());
        return shell::fail(error);
    }
    conversion_jobs::Process process = std::move(started.value());  // kills and reaps on every early return
    conversion_jobs::UniqueFd pipe = process.take_stderr();
    if (!pipe) return shell::fail("Missing FFmpeg header pipe");

    auto outcome = std::make_shared<ReaderOutcome>();
    std::thread reader;
    try {
        reader = std::thread([outcome, fd = std::move(pipe), hook = how.on_reader_start]() mutable {
            try {
                if (hook) hook();
                char buffer[4096];
                while (true) {
                    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) {
                        outcome->error = errno;
                        break;
                    }
                    if (n == 0) break;
                    // Past the limit the pipe is still drained, so the child never blocks on it.
                    if (outcome->bytes.size() + static_cast<size_t>(n) > kHeaderLimitBytes)
                        outcome->over_limit = true;
                    else
                        outcome->bytes.append(buffer, static_cast<size_t>(n));
                }
                outcome->stopped = false;
            } catch (...) {
            }
        });
    } catch (...) {
        // std::thread could not start one (std::system_error): the pipe went
        // with the lambda, the child goes with `process`.
        return shell::fail(kReaderStopped);
    }
    struct Join {
        std::thread& thread;
        ~Join() {
            if (thread.joinable()) thread.join();
        }
    } join{reader};

    // The pid stays ours until wait() reaps it; WNOWAIT leaves that to wait().
    const auto first_poll = std::chrono::steady_clock::now();
    bool exited = false;
    while (true) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(process.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (info.si_pid != 0) {
            exited = true;
            break;
        }
        if (std::chrono::steady_clock::now() - first_poll >= how.limit) break;
        std::this_thread::sleep_for(kPollInterval);
    }
    if (!exited) conversion_jobs::kill_tree(process.pid());
    // Reaps the child and kills what it left in its group, which ends the pipe.
    auto finished = conversion_jobs::wait(std::move(process));
    reader.join();
    if (!exited) return shell::fail(kTimedOut);
    if (!finished) return finished.take_error();
    if (outcome->stopped) return shell::fail(kReaderStopped);
    if (outcome->error) return shell::fail(errno_text(outcome->error));
    if (outcome->over_limit) return shell::fail("FFmpeg source headers exceeded the inspection limit");
    std::string text = lossy_utf8(outcome->bytes);
    // FFmpeg without an output always ends in an error after the headers.
    if (text.find("Input #0,") == std::string::npos) return shell::fail("Could not inspect media input: " + text);
    return text;
}

std::vector<DecoderPair> alpha_decoders(std::string_view header_text) {
    const std::string text = lossy_utf8(header_text);
    std::vector<DecoderPair> pairs;
    bool in_input = false;
    std::optional<DecoderPair> pending;
    for (std::string_view raw : split_lines(text)) {
        std::string_view line = trim(raw);
        if (line.starts_with("Input #")) {
            in_input = true;
            pending.reset();
        } else if (line.starts_with("Output #") || line.starts_with("Stream mapping:")) {
            in_input = false;
            pending.reset();
        } else if (!in_input) {
            continue;
        } else if (line.starts_with("Stream #0:")) {
            pending.reset();
            std::string_view rest = line.substr(10);
            size_t digits = 0;
            while (digits < rest.size() && g_ascii_isdigit(rest[digits])) ++digits;
            std::string_view index = rest.substr(0, digits);
            auto video = line.find(": Video:");
            if (video == std::string_view::npos || index.empty()) continue;
            std::string_view after = line.substr(video + 8);
            size_t start = 0;
            while (start < after.size() && g_ascii_isspace(after[start])) ++start;
            size_t end = start;
            while (end < after.size() && !g_ascii_isspace(after[end])) ++end;
            std::string_view codec = after.substr(start, end - start);
            while (!codec.empty() && codec.back() == ',') codec.remove_suffix(1);
            if (codec == "vp8" || codec == "vp9")
                pending = DecoderPair{"-c:" + std::string(index), codec == "vp8" ? "libvpx" : "libvpx-vp9"};
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view key = trim(line.substr(0, colon));
            if (key.size() == 10 && g_ascii_strncasecmp(key.data(), "alpha_mode", 10) == 0 &&
                trim(line.substr(colon + 1)) == "1" && pending) {
                pairs.push_back(std::move(*pending));
                pending.reset();
            }
        }
    }
    return pairs;
}

shell::Result<std::vector<std::string>> preserve_alpha(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size() + 2);
    size_t group_start = 0;  // the first argument that belongs to the current input
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-i" && i + 1 < args.size()) {
            const std::string& input = args[i + 1];
            struct stat st{};
            auto group = std::span(args).subspan(group_start, i - group_start);
            if (is_matroska(input) && is_regular_file(input, &st) &&
                std::none_of(group.begin(), group.end(), chooses_video_decoder)) {
                auto pairs = decoders_for(program, input, st);
                if (!pairs) return pairs.take_error();
                for (auto& pair : pairs.value()) {
                    if (std::find(group.begin(), group.end(), pair.option) != group.end()) continue;
                    out.push_back(std::move(pair.option));
                    out.push_back(std::move(pair.decoder));
                }
            }
            group_start = i + 2;
        }
        out.push_back(args[i]);
    }

    auto first = std::find(out.begin(), out.end(), "-i");
    if (first == out.end() || out.end() - first < 3) return out;
    const std::string& input = *(first + 1);
    struct stat st{};
    if (!is_regular_file(input, &st)) return out;
    if (!is_avif(input) && !is_avif(out.back())) return out;
    auto headers = read_headers(program, input);
    if (!headers) return headers.take_error();
    return avif::rewrite(out, headers.value());
}

size_t alpha_cache_size() {
    std::lock_guard lock(cache().mutex);
    return cache().entries.size();
}

void clear_alpha_cache() {
    std::lock_guard lock(cache().mutex);
    cache().entries.clear();
}

}  // namespace media_probe
