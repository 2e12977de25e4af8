// SVG and SVGZ: reading a document's bytes, writing them plain or gzipped,
// and rendering one into PNG, JPEG or WebP. Blocking, without state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"
#include "vector/image.h"

namespace vector {

inline constexpr uint64_t kMaxRenderPixels = 100'000'000;

// "svgz" (the lower-cased extension) decompresses one gzip member; anything
// else reads the file unchanged.
// A few kilobytes of gzip can claim gigabytes: an SVGZ whose document grows
// past max_document is refused instead of taking the process's memory.
inline constexpr size_t kMaxSvgzDocumentBytes = size_t(1) << 30;
shell::Result<std::string> read_svg_bytes(const std::string& path, const std::string& extension,
                                          size_t max_document = kMaxSvgzDocumentBytes);

// Gzip level 6, default header (no name, mtime 0), written in one go.
shell::Status write_svgz(const std::string& bytes, const std::string& output_path);

// svg or svgz to svg: the document's bytes as they are.
shell::Status write_plain_svg(const std::string& bytes, const std::string& output_path);

// The render branch: format is png, jpg, jpeg or webp (lower case). The
// output is created only after the document rendered; after an encoder
// failure the partial file stays for the caller to remove.
shell::Status render_svg_to_raster(const std::string& input_path, const std::string& output_path,
                                   const std::string& format);

// Renders a document at its own (rounded) size into straight RGBA. Relative
// links resolve in the folder of base_file, the document's own path (none
// when empty; the renderer also keeps them inside that folder). `label`
// names the document in the parse sentence. The too-large and allocation
// sentences are the render branch's. Gzip bytes are refused as unparsable.
shell::Result<RgbaImage> render_svg_document(const std::string& bytes, const std::string& base_file,
                                             const std::string& label);

// c' = floor((c*a + 255*(255-a)) / 255) per channel; alpha dropped. A
// trailing partial pixel is ignored.
std::vector<uint8_t> rgba_to_rgb_on_white(const uint8_t* rgba, size_t length);

}  // namespace vector
