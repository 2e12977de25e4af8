#include "compression_editor/encoder_pixels.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>

#include "compression_editor/editor.h"
#include "conversion_jobs/fd.h"
#include "media_probe/text.h"
#include "shell/json.h"
#include "shell/paths.h"

namespace compression_editor {
namespace {

constexpr std::string_view kPixelLine = "Supported pixel formats:";
constexpr size_t kCacheLimit = 4;
constexpr std::string_view kDiskCacheName = "encoder-pixels.json";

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

std::optional<std::string> encoder_cache_file() {
    auto dir = shell::paths::user_cache_dir();
    if (!dir) return std::nullopt;
    return *dir + "/morvane/" + std::string(kDiskCacheName);
}

namespace {

// The disk copy is keyed by the file that runs: a bare name is looked up on
// PATH as the runner finds it (only an absolute hit counts); a program whose
// metadata cannot be read has no identity and is never kept.
std::optional<std::string> disk_identity(const std::string& program) {
    std::string path = program;
    if (program.find('/') == std::string::npos) {
        g_autofree gchar* found = g_find_program_in_path(program.c_str());
        if (!found || found[0] != '/') return std::nullopt;
        path = found;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return encoder_cache_key(path);
}

std::optional<EncoderPixelMap> read_encoder_cache(const std::string& file, const std::string& key) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    shell::Json saved = shell::Json::parse(in, nullptr, false);
    if (saved.is_discarded() || !saved.is_object() || saved.value("key", "") != key) return std::nullopt;
    const auto& encoders = saved["encoders"];
    if (!encoders.is_object()) return std::nullopt;
    EncoderPixelMap map;
    for (std::string_view encoder : kProbedEncoders) {
        auto found = encoders.find(std::string(encoder));
        if (found == encoders.end() || !found->is_array()) return std::nullopt;
        std::vector<std::string> formats;
        for (const auto& name : *found) {
            if (!name.is_string()) return std::nullopt;
            formats.push_back(name.get<std::string>());
        }
        map.emplace(std::string(encoder), std::move(formats));
    }
    return map;
}

void write_encoder_cache(const std::string& file, const std::string& key, const EncoderPixelMap& map) {
    // Beside the target and renamed over it, so a reader never sees half a file.
    const std::string partial = file + ".partial";
    if (auto slash = file.rfind('/'); slash != std::string::npos && slash > 0)
        (void)g_mkdir_with_parents(file.substr(0, slash).c_str(), 0700);
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << shell::Json{{"key", key}, {"encoders", map}}.dump();
        if (!out.flush()) {
            std::remove(partial.c_str());
            return;
        }
    }
    if (std::rename(partial.c_str(), file.c_str()) != 0) std::remove(partial.c_str());
}

}  // namespace

shell::Result<EncoderPixelMap> installed_encoder_pixels(const std::string& program, const std::optional<std::string>& disk_file) {
    const std::string key = encoder_cache_key(program);
    Cache& shared = cache();
    std::lock_guard lock(shared.mutex);
    if (auto found = shared.entries.find(key); found != shared.entries.end()) return found->second;
    const auto identity = disk_file ? disk_identity(program) : std::nullopt;
    if (identity) {
        if (auto saved = read_encoder_cache(*disk_file, *identity)) {
            if (shared.entries.size() >= kCacheLimit) shared.entries.clear();
            shared.entries.emplace(key, *saved);
            return *saved;
        }
    }

    EncoderPixelMap map;
    for (std::string_view encoder : kProbedEncoders) {
        auto run = editor_command(program, {"-nostdin", "-hide_banner", "-h", "encoder=" + std::string(encoder)}, {});
        if (!run) return run.take_error();
        // A build without the encoder prints a note and exits with an error:
        // that is an empty list, not a failure.
        const std::string help = conversion_jobs::lossy_utf8(run.value().stdout_bytes) + "\n" +
                                 conversion_jobs::lossy_utf8(run.value().stderr_bytes);
        map.emplace(std::string(encoder), parse_encoder_pixels(help));
    }
    if (shared.entries.size() >= kCacheLimit) shared.entries.clear();
    shared.entries.emplace(key, map);
    if (identity) write_encoder_cache(*disk_file, *identity, map);
    return map;
}

shell::Result<EncoderPixelMap> installed_encoder_pixels(const std::string& program) {
    return installed_encoder_pixels(program, encoder_cache_file());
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
