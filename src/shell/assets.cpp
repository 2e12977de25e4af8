/*
 * Serves files from a brotli-packed blob linked into the executable and works out the content
 * security policy that goes with them. The row table is turned once, on first use, into a sorted
 * vector whose views point into the blob; get() bisects that vector and unpacks a fresh copy per
 * call. page_policy() reads the index page through get() and keeps the result, and load_policy()
 * merges it with the media origin, which is state set at run time and guarded by a mutex.
 */
#include "shell/assets.h"

#include <mutex>

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

extern "C" {
// Declared as arrays so that each name is itself an address: the blob's size is the distance
// between the two.
extern const char morvane_assets_blob[];
extern const char morvane_assets_blob_end[];
}

namespace shell::assets {
namespace {

struct Row {
    const char* path;
    // Counted from the start of the blob; `packed` is the compressed length stored there, `size`
    // the length after decompression.
    uint64_t offset;
    uint64_t packed;
    uint64_t size;
    const char* hash;
};

const Row kRows[] = {
#include "embedded_assets.inc"
};

struct ConfigRow {
    const char* name;
    std::string_view text;
};

const ConfigRow kConfigs[] = {
#include "embedded_config.inc"
};

std::vector<Entry> build_entries() {
    std::vector<Entry> entries;
    const size_t blob_size = static_cast<size_t>(morvane_assets_blob_end - morvane_assets_blob);
    for (const Row& row : kRows) {
        // With a blob of 1000 bytes, offset 900 with 100 packed bytes is kept and 101 is dropped,
        // so get() reports that path as absent.
        if (row.offset + row.packed > blob_size) continue;  // a torn build; never serve garbage
        entries.push_back(Entry{row.path, std::string_view(morvane_assets_blob + row.offset, row.packed),
                                static_cast<size_t>(row.size), row.hash});
    }
    // get() bisects by the same bytewise path comparison; in any other order it would miss paths
    // that are present.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
}

}  // namespace

const std::vector<Entry>& list() {
    // Built by the first caller, with other threads waiting for it. The blob lives as long as the
    // process, so the views in the entries stay valid.
    static const std::vector<Entry> entries = build_entries();
    return entries;
}

std::optional<std::string> get(std::string_view path) {
    const auto& entries = list();
    auto it = std::lower_bound(entries.begin(), entries.end(), path,
                               [](const Entry& e, std::string_view p) { return e.path < p; });
    // lower_bound yields the first path not less than the one asked for, which may be a different
    // file, hence the equality test.
    if (it == entries.end() || it->path != path) return std::nullopt;
    std::string out(it->size, '\0');
    // Goes in as the room available and comes back as the bytes written. A stream that unpacks to
    // more than `size` fails, and one that unpacks to less is caught by the comparison below.
    size_t out_size = out.size();
    auto status = BrotliDecoderDecompress(it->compressed.size(), reinterpret_cast<const uint8_t*>(it->compressed.data()),
                                          &out_size, reinterpret_cast<uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != it->size) return std::nullopt;
    return out;
}

std::vector<std::string> script_hashes() {
    std::vector<std::string> hashes;
    for (const auto& e : list())
        if (!e.script_hash.empty()) hashes.emplace_back(e.script_hash);
    return hashes;
}

std::string policy_from_html(std::string_view html) {
    // Tags are matched case-insensitively, values taken verbatim.
    std::string lower(html);
    // Lowering byte by byte keeps the length, so an offset found in `lower` is valid in `html`
    // too.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto attribute = [&](std::string_view tag, size_t tag_at, std::string_view name) -> std::optional<std::string> {
        for (size_t at = 0; (at = tag.find(name, at)) != std::string_view::npos; at += name.size()) {
            // The name must start an attribute, not end another's ("data-content=").
            if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
            size_t i = at + name.size();
            while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
            if (i >= tag.size() || tag[i] != '=') continue;
            ++i;
            while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
            if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
            char quote = tag[i];
            size_t end = tag.find(quote, i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            // `i` is the opening quote within the tag. With tag_at 100, i 15 and end 20, this cuts
            // 4 bytes from offset 116 of the original text, keeping their case.
            return std::string(html.substr(tag_at + i + 1, end - i - 1));
        }
        return std::nullopt;
    };
    for (size_t at = 0; (at = lower.find("<meta", at)) != std::string::npos; at += 5) {
        size_t end = lower.find('>', at);
        if (end == std::string::npos) break;
        std::string_view tag(lower.data() + at, end - at);
        auto equiv = attribute(tag, at, "http-equiv");
        if (!equiv) continue;
        // The value was cut from the original text, so it has to be lowered before it is compared.
        for (auto& c : *equiv) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (*equiv != "content-security-policy") continue;
        auto content = attribute(tag, at, "content");
        // A policy tag without a readable content attribute does not end the search; a later tag
        // may still supply it.
        if (content) return *content;
    }
    return {};
}

const std::string& page_policy() {
    // The outcome is kept even when it is empty, so a page without a policy is not unpacked again.
    static const std::string policy = [] {
        auto index = get("/index.html");
        return index ? policy_from_html(*index) : std::string();
    }();
    return policy;
}

std::string policy_with_media_origin(std::string_view policy, std::string_view origin) {
    std::string out;
    const std::string_view source = kLoopbackMediaSource;
    while (!policy.empty()) {
        auto at = policy.find(source);
        // Only a whole source expression, not a prefix of a longer one.
        while (at != std::string_view::npos) {
            size_t after = at + source.size();
            bool whole = (at == 0 || policy[at - 1] == ' ') && (after == policy.size() || policy[after] == ' ' || policy[after] == ';');
            if (whole) break;
            at = policy.find(source, at + 1);
        }
        if (at == std::string_view::npos) {
            out += policy;
            break;
        }
        out += policy.substr(0, at);
        if (!origin.empty()) out += origin;
        else if (!out.empty() && out.back() == ' ') out.pop_back();
        // Each round drops at least the source's own length, so the loop ends; the text after the
        // last match is appended by the branch above.
        policy.remove_prefix(at + source.size());
    }
    return out;
}

namespace {
// Guards g_media_origin, so that a load on one thread cannot copy the string while another
// replaces it.
std::mutex g_media_origin_mutex;
std::string g_media_origin;
}  // namespace

void set_media_origin(std::string origin) {
    std::lock_guard lock(g_media_origin_mutex);
    g_media_origin = std::move(origin);
}

std::string load_policy() {
    // Without a page policy there is nothing to narrow, and the media origin alone must not
    // produce a header.
    if (page_policy().empty()) return {};
    std::lock_guard lock(g_media_origin_mutex);
    return policy_with_media_origin(page_policy(), g_media_origin);
}

std::string_view mime_type(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".wasm", "application/wasm"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
    };
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // The whole extension is compared, so ".js" does not catch ".json"; "app.js.map" counts as
    // ".map".
    for (const auto& [suffix, type] : kTypes)
        if (ext == suffix) return type;
    return "application/octet-stream";
}

std::string_view config_file(std::string_view name) {
    for (const auto& row : kConfigs)
        if (name == row.name) return row.text;
    // A caller cannot tell an absent name from an embedded file that is empty.
    return {};
}

}  // namespace shell::assets
