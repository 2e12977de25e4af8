// The asset scheme: "asset://localhost" + an absolute path shows a local file
// in an image, media element or fetch of the program's pages, once that file
// was admitted at run time. Nothing is admitted at start; dialog picks, drops
// and the program (allow_portable_preview) add files, and nothing removes
// them while the program runs.
//
// What is served: exactly the admitted regular files (a link as the file it
// names, judged where it leads when opened), for GET and HEAD, whole (200) or
// one byte range (206, 416), read from disk as the web view pulls, never
// whole in memory, never with a script type. Anything else is "Not found".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/result.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GInputStream GInputStream;

namespace shell::asset_scheme {

inline constexpr const char* kScheme = "asset";

// "asset://localhost" + the path, every byte other than an unreserved
// character (letters, digits, "-", ".", "_", "~") and "/" percent-encoded.
std::string address(const std::string& path);

// The path an address names, percent-decoding undone; nullopt for another
// scheme or host, a relative path or an encoded NUL.
std::optional<std::string> path_of(const std::string& uri);

// Admits exactly this file, as named and where it leads now. Characters that
// globbing would treat as wildcards are plain characters here. Fails with
// the scope's sentence for a path that is not absolute UTF-8.
Status allow_file(const std::string& path);
// Admits a folder with everything below it (a picked or dropped folder).
void allow_directory(const std::string& path);

// Whether the scope admits this path as named (no links resolved).
bool admits(const std::string& path);

// The content type a served file gets, by its extension: images, audio,
// video and PDF by name, everything else "application/octet-stream", so no
// file ever comes back as a script or a document.
std::string content_type(const std::string& path);

// A stream over `length` bytes of `fd` from `offset`; owns and closes the
// descriptor. A file that shrank ends it early. Asynchronous reads fill a
// block on GIO's thread pool and serve the reads after it from that block,
// so small pulls cost no thread hop each; one operation at a time, as every
// GInputStream. The caller owns the reference.
GInputStream* span_stream(int fd, uint64_t offset, uint64_t length);

// Registers the scheme on the context as secure and CORS-enabled. [main]
void register_scheme(WebKitWebContext* context, const std::string& page_origin);

// Bytes read from disk by served responses since start; benchmarks compare it
// with what was asked for.
struct Counters {
    uint64_t requests = 0;
    uint64_t bytes_asked = 0;  // sum of the spans answered (whole file for a 200)
    uint64_t bytes_read = 0;   // what the web view actually pulled
};
Counters counters();

// Forgets everything admitted; for tests only.
void reset_for_tests();

}  // namespace shell::asset_scheme
