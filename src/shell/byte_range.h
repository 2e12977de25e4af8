// One "Range: bytes=…" request header against a resource of known size, as
// a file server answers it: a single range, clamped to the resource.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace shell::byte_range {

struct Span {
    uint64_t first = 0;   // offset of the first byte served
    uint64_t length = 0;  // bytes served; never 0, never past the end
};

enum class Verdict {
    Whole,          // no usable header: answer 200 with the whole resource
    Partial,        // answer 206 with `span`
    Unsatisfiable,  // answer 416 with "bytes */size"
};

struct Decision {
    Verdict verdict = Verdict::Whole;
    Span span;  // meaningful for Partial only
};

// Decides `header` (the header's value, or nullopt when absent) for a
// resource of `size` bytes. "bytes=a-b", "bytes=a-" and "bytes=-n" are
// understood; a header that does not parse, another unit, or a list of
// several ranges is ignored (Whole), as a server may. A start at or past the
// end, or a suffix of 0 bytes, is Unsatisfiable; an end past the last byte
// is clamped.
Decision decide(std::optional<std::string_view> header, uint64_t size);

}  // namespace shell::byte_range
