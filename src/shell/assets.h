// The page build compiled into the executable: a sorted table of paths to
// brotli streams. Nothing of the page is read from disk at run time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::assets {

struct Entry {
    std::string_view path;        // "/index.html"; compared byte for byte
    std::string_view compressed;  // brotli stream, no header of its own
    size_t size;                  // size of the file once decompressed
    std::string_view script_hash; // "'sha256-…'" for .js/.mjs, else empty
};

// The file's bytes, decompressed anew on every call; nullopt when the path is
// not in the table or its stream does not decompress.
std::optional<std::string> get(std::string_view path);

// Every entry, sorted by path.
const std::vector<Entry>& list();

// Content hashes of every script, for a content security policy.
std::vector<std::string> script_hashes();

// The content of the first <meta http-equiv="Content-Security-Policy"> of an
// HTML text (either attribute order, either quote); empty when there is none.
std::string policy_from_html(std::string_view html);

// The entry page's own policy, read once from the embedded index.html. Workers
// take their policy from their script's response, so scripts are served with
// it as a header. Empty when the page has none.
const std::string& page_policy();

// The source the page's own policy names for the loopback media server; each
// load's policy header narrows it to the server's one origin.
inline constexpr std::string_view kLoopbackMediaSource = "http://127.0.0.1:*";

// `policy` with each kLoopbackMediaSource replaced by `origin`, or removed
// (with its space) when `origin` is empty.
std::string policy_with_media_origin(std::string_view policy, std::string_view origin);

// The media server's origin, set once before the first window; empty: none.
void set_media_origin(std::string origin);

// The policy header of every page and script load: page_policy() narrowed
// to the media origin. Empty when the page has no policy.
std::string load_policy();

// MIME type served for a path, by its extension.
std::string_view mime_type(std::string_view path);

// Embedded configuration file ("app.json" …) or empty when absent.
std::string_view config_file(std::string_view name);

}  // namespace shell::assets
