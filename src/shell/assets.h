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

// MIME type served for a path, by its extension.
std::string_view mime_type(std::string_view path);

// Embedded configuration file ("app.json" …) or empty when absent.
std::string_view config_file(std::string_view name);

}  // namespace shell::assets
