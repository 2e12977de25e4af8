// Reading an HTTP "Range" request header against a resource of known size,
// for the schemes that serve bytes to the pages. One range per request: a
// list of ranges, another unit or a malformed header is ignored (the whole
// resource is served), as HTTP allows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace shell::http_range {

enum class RangeKind {
    Whole,          // no usable Range header: answer 200 with every byte
    Partial,        // answer 206 with bytes first..last and Content-Range
    Unsatisfiable,  // answer 416 with "bytes */size"
};

struct RangeAnswer {
    RangeKind kind = RangeKind::Whole;
    uint64_t first = 0;  // inclusive; meaningful for Partial only
    uint64_t last = 0;   // inclusive, always < size for Partial
    uint64_t length() const { return last - first + 1; }
};

// "bytes=a-b", "bytes=a-" and "bytes=-n" (the last n bytes), the unit in any
// case, spaces around the numbers allowed. A last position past the end is
// cut to the end; a first position at or past the end (or "-0") is
// unsatisfiable. An empty header means Whole.
RangeAnswer resolve(std::string_view header, uint64_t size);

// The Content-Range value: "bytes a-b/size" for Partial, "bytes */size" for
// Unsatisfiable, empty for Whole.
std::string content_range(const RangeAnswer& answer, uint64_t size);

}  // namespace shell::http_range
