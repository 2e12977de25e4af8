#include "shell/body_command.h"

#include <gio/gio.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace shell::body_command {
namespace {

// The commands that take bytes in their "data" argument.
constexpr std::string_view kTakesBody[] = {"plugin:fs|write_file", "publish_log_snapshot"};

bool takes_body(std::string_view key) {
    for (auto known : kTakesBody)
        if (key == known) return true;
    return false;
}

// Larger than any output a page holds in memory; a bigger length is a lie.
constexpr uint64_t kMaxLength = uint64_t{1} << 34;
// What is set aside before any byte arrived.
constexpr uint64_t kReserveAtMost = uint64_t{64} << 20;

}  // namespace

Result<Parsed> parse(const Headers& headers, const std::string& label, std::string_view page_origin) {
    // The engine sends this scheme no Origin today; where it does, it must be ours (a sandboxed frame's is "null").
    if (headers.origin && page_origin != headers.origin) return fail("Commands are accepted only from the program's own pages");
    if (!headers.command || !takes_body(headers.command))
        return fail(std::string("Command ") + (headers.command ? headers.command : "") + " takes no request body");
    std::string_view length_text = headers.length ? headers.length : "";
    uint64_t length = 0;
    auto [end, error] = std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
    if (length_text.empty() || error != std::errc() || end != length_text.data() + length_text.size() || length > kMaxLength)
        return fail("The request body has no valid length");
    g_autofree char* args_text = headers.args ? g_uri_unescape_string(headers.args, nullptr) : nullptr;
    Json args = args_text ? parse_json(args_text, nullptr) : Json(nullptr);
    if (!args.is_object()) return fail("The request body's command has no valid arguments");
    args.erase("data");
    return Parsed{CommandRequest{headers.command, std::move(args), label}, length};
}

Status read_body(GInputStream* body, Parsed& parsed) {
    // Grown as bytes arrive, never sized by the stated length alone: a page
    // may state any length over a body of a few bytes.
    Json::binary_t bytes;
    bytes.reserve(static_cast<size_t>(std::min(parsed.length, kReserveAtMost)));
    if (body) {
        constexpr size_t kChunk = size_t{1} << 20;
        for (;;) {
            // One byte past the stated length tells a longer body from an exact one.
            size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, parsed.length + 1 - bytes.size()));
            size_t at = bytes.size();
            bytes.resize(at + want);
            g_autoptr(GError) error = nullptr;
            gsize got = 0;
            if (!g_input_stream_read_all(body, bytes.data() + at, want, &got, nullptr, &error))
                return fail(std::string("The request body could not be read: ") + error->message);
            bytes.resize(at + got);
            if (bytes.size() > parsed.length) return fail("The request body is longer than its stated length");
            if (got < want) break;
        }
    }
    if (bytes.size() != parsed.length) return fail("The request body is shorter than its stated length");
    parsed.request.args["data"] = Json::binary(std::move(bytes));
    return ok();
}

}  // namespace shell::body_command
