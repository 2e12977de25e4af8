#include "compression_editor/encoder_pixels.h"

#include <glib.h>
#include <sys/stat.h>

#include <mutex>

#include "compression_editor/editor.h"
#include "conversion_jobs/fd.h"
#include "media_probe/text.h"

namespace compression_editor {
namespace {

constexpr std::string_view kPixelLine = "Supported pixel formats:";
constexpr size_t kCacheLimit = 4;

struct Cache {
    std::mutex mutex;  // held through lookup, probe and store
    std::map<std::string, EncoderPixelMap> entries;
};

Cache& cache() {
    static auto* instance = new Cache();  // never destroyed: a pool thread may still hold it at exit
    return *instance;
}

// Pieces of valid UTF-8 text between runs of Unicode white space.
std::vector<std::string> split_white_space(std::string_view text) {
    std::vector<std::string> pieces;
    const char* at = text.data();
    const char* end = at + text.size();
    std::string piece;
    while (at < end) {
        const char* next = g_utf8_next_char(at);
        if (g_unichar_isspace(g_utf8_get_char(at))) {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.append(at, static_cast<size_t>(next - at));
        }
        at = next;
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

}  // namespace

std::vector<std::string> parse_encoder_pixels(std::string_view help_text) {
    // Callers pass decoded text; decode again so stray bytes cannot upset the
    // character walk below.
    const std::string text = conversion_jobs::lossy_utf8(help_text);
    for (std::string_view line : media_probe::split_lines(text)) {
        std::string_view trimmed = media_probe::trim(line);
        if (trimmed.substr(0, kPixelLine.size()) == kPixelLine)
            return split_white_space(trimmed.substr(kPixelLine.size()));
    }
    return {};
}

std::string encoder_cache_key(const std::string& program) {
    std::string size = "-", time = "-";
    struct stat info {};
    // A bare name is found on PATH when it starts; reading it here would
    // read whatever file of that name the working folder holds.
    if (program.find('/') != std::string::npos && ::stat(program.c_str(), &info) == 0) {
        size = std::to_string(static_cast<unsigned long long>(info.st_size));
        time = std::to_string(static_cast<long long>(info.st_mtim.tv_sec)) + "." +
               std::to_string(static_cast<long long>(info.st_mtim.tv_nsec));
    }
    return program + ":" + size + ":" + time;
}

shell::Result<EncoderPixelMap> installed_encoder_pixels(const std::string& program) {
    const std::string key = encoder_cache_key(program);
    Cache& shared = cache();
    std::lock_guard lock(shared.mutex);
    if (auto found = shared.entries.find(key); found != shared.entries.end()) return found->second;

    EncoderPixelMap map;
    for (std::string_view encoder : kProbedEncoders) {
        auto run = editor_command(program, {"-nostdin", "-hide_banner", "-h", "encoder=" + std::string(encoder)});
        if (!run) return run.take_error();
        // A build without the encoder prints a note and exits with an error:
        // that is an empty list, not a failure.
        const std::string help = conversion_jobs::lossy_utf8(run.value().stdout_bytes) + "\n" +
                                 conversion_jobs::lossy_utf8(run.value().stderr_bytes);
        map.emplace(std::string(encoder), parse_encoder_pixels(help));
    }
    if (shared.entries.size() >= kCacheLimit) shared.entries.clear();
    shared.entries.emplace(key, map);
    return map;
}

size_t encoder_cache_size() {
    std::lock_guard lock(cache().mutex);
    return cache().entries.size();
}

void clear_encoder_cache() {
    std::lock_guard lock(cache().mutex);
    cache().entries.clear();
}

}  // namespace compression_editor
