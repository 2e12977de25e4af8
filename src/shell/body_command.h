// Commands whose bytes come as the body of a POST to the page scheme instead
// of base64 text inside the channel's JSON: a large output then crosses as
// it is (a 15 MB PDF in milliseconds rather than a second). Only commands
// that take bytes may come this way, and each goes through the same
// admission, path checks and code as when it comes through the channel; the
// body only stands in for its "data" argument.
//
// The request: POST "morvane://localhost" + kPath from the top page of a
// window, with headers kCommandHeader (the command's key), kArgsHeader (its
// other arguments as percent-encoded JSON) and kLengthHeader (the body's
// length in bytes). Those headers are what keeps other origins out: a form
// cannot send them, and a fetch from another origin (a sandboxed frame) must
// first pass a preflight, which this address never grants. The engine sends
// custom schemes no Origin header; where one comes, it must be the page's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/result.h"

typedef struct _GInputStream GInputStream;

namespace shell::body_command {

inline constexpr const char* kPath = "/.command-body";
inline constexpr const char* kCommandHeader = "X-Morvane-Command";
inline constexpr const char* kArgsHeader = "X-Morvane-Args";
inline constexpr const char* kLengthHeader = "X-Morvane-Length";

struct Headers {
    const char* origin = nullptr;   // each null when the request had none
    const char* command = nullptr;
    const char* args = nullptr;
    const char* length = nullptr;
};

struct Parsed {
    CommandRequest request;  // name and arguments, "data" not yet filled; label as given
    uint64_t length = 0;     // bytes the body must hold, exactly
};

// Judges the headers of a request from the window `label`; `page_origin` is
// the program's own ("morvane://localhost"). Fails with one sentence for
// another origin, a missing header, a command that takes no bytes, arguments that are not a
// JSON object, or a length that is not a plain decimal number.
Result<Parsed> parse(const Headers& headers, const std::string& label, std::string_view page_origin);

// Reads the body into the request's "data" argument as bytes. Fails, and
// fills nothing, when the stream fails or holds fewer or more bytes than
// `parsed.length`: a cut-short body never reaches the command, so nothing is
// written from it. A null stream is an empty body. Blocks; any thread.
Status read_body(GInputStream* body, Parsed& parsed);

}  // namespace shell::body_command
