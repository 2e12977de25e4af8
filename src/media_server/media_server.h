// The loopback media server: large audio and video of a preview play from
// "http://127.0.0.1:PORT/TOKEN", because the web engine's media elements
// load only http(s), blob and data addresses, and a whole file in memory is
// what the in-memory limit forbids.
//
// What it serves: only files admitted for a window, each under its own
// random 128-bit token (hex) as the whole path; GET and HEAD, whole (200) or
// one byte range (206, 416); the Host header must be the server's own
// address and port; nothing else answers but a refusal. A file is opened
// without waiting and without following a link at each request, and served
// only while it is still the regular file admitted (same device and inode),
// in slices, never whole.
//
// Life: the port is reserved (bound, not listening) once, so every page's
// policy can name the one origin; the server listens from the first
// admission and stops when the last token is dropped.
#pragma once

#include <cstddef>
#include <string>

#include "shell/result.h"

namespace media_server {

// Binds the port for the program's life and answers the origin
// ("http://127.0.0.1:PORT"); empty when no loopback port could be bound.
// Idempotent, any thread.
std::string reserve();

// The origin of reserve(), empty before it or when it failed.
std::string origin();

// The one page origin that may read the bytes from script (CORS); empty: none.
void set_page_origin(const std::string& origin);

// Admits the regular file `path` for the window `label` and answers its
// address; the same file for the same window shares one token, counted per
// admission. Links in `path` are resolved now, once; the caller has checked
// that the window may see the path. Starts the server. Any thread.
shell::Result<std::string> admit(const std::string& label, const std::string& path);

// Drops one admission of `address` for `label`; the token goes with the last.
// False when the window holds no such address. Any thread.
bool release(const std::string& label, const std::string& address);

// Drops every token of the window. Any thread.
void drop_window(const std::string& label);

bool running();
size_t token_count();

// Drops every token and stops; for tests.
void reset_for_tests();

}  // namespace media_server
