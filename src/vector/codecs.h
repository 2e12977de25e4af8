// Raster codecs of the vector converter, chosen by the file's extension
// (png, jpg/jpeg, webp, any ASCII case): a PNG named ".jpg" goes to the
// JPEG decoder and fails there. Failures are the codec's own short text;
// the callers put their sentence in front.
#pragma once

#include <cstdio>
#include <string>

#include "shell/result.h"
#include "vector/image.h"

namespace vector::codecs {

// The pixel size from the file's header, without decoding the pixels (PNG:
// its first 24 bytes; JPEG: up to the frame header; WebP: the container's
// start).
shell::Result<ImageSize> read_size(const std::string& path);

// Whether a PNG has a pixel whose alpha is below 255 once read as 8-bit
// RGBA (a tRNS chunk counts as alpha, 16 bits are scaled down): false at
// once for a colour type without alpha and no tRNS; otherwise the rows are
// read until the first such pixel. Any name: only the signature counts.
shell::Result<bool> png_has_transparency(const std::string& path);

// The whole picture, straight RGBA. Refused past 1 GiB of RGBA, before
// anything is allocated; an animated WebP is refused. A cut JPEG decodes
// with libjpeg's grey filling (it only warns).
shell::Result<RgbaImage> decode(const std::string& path);

// Triangle scaling to exactly width x height (0 counts as 1). Shrinking
// widens the filter by the factor, so no source pixel is skipped; colours
// are averaged premultiplied, so transparent pixels lend none.
RgbaImage scale_bilinear(const RgbaImage& image, uint32_t width, uint32_t height);

// Writes the picture as 8-bit RGBA PNG to the file (created or truncated,
// 0666 before the umask, a link at the path not followed).
shell::Status save_png(const RgbaImage& image, const std::string& path);

// Encoders writing into an open file; the caller opened and closes it.
shell::Status encode_png(const RgbaImage& image, FILE* out);
// Flattened onto white row by row while writing (no whole RGB copy).
shell::Status encode_jpeg_on_white(const RgbaImage& image, int quality, FILE* out);
// Lossless; over 16,383 pixels a side the encoder's own failure.
shell::Status encode_webp_lossless(const RgbaImage& image, FILE* out);

}  // namespace vector::codecs
