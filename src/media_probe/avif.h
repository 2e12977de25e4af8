// AVIF keeps transparency as a second, gray image. FFmpeg shows such a file
// as two video streams and writes alpha only when given two video streams,
// so a plain conversion drops it both ways. These rewrite an FFmpeg argument
// list so the alpha survives; pixel formats are FFmpeg's names, compared
// exactly. Pure text work: no file is opened here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace media_probe::avif {

// The list with AVIF alpha merged on input and split on output, given the
// header text of its first input. Unchanged when neither the first input
// nor the last argument is ".avif", when the output is "-" or "pipe:…",
// when no alpha is in play, or when a "mrv_avif_" label shows the list was
// rewritten already. Fails on a user graph or stream mapping that would
// lose the alpha, and on "-filter_complex"/"-lavfi" without a graph.
shell::Result<std::vector<std::string>> rewrite(const std::vector<std::string>& args, std::string_view header_text);

enum class Layout { KeepYuv, Rgb };  // what the merged stream's samples look like

struct MergeGraph {
    std::string graph;         // merges [0:v:0] (colour) and [0:v:1] (alpha) into one stream
    std::string pixel_format;  // the merged stream's format
};
// pixels: at least two entries (colour, alpha). 8-bit pairs use alphamerge;
// deeper ones mergeplanes at the colour's layout (KeepYuv) or gbrap16le.
MergeGraph source_alpha_graph(const std::vector<std::string>& pixels, std::string_view header_text, Layout layout);

// True for rgba/bgra/argb/abgr/yuva/gbrap/ya… formats and "pal8".
bool carries_alpha(std::string_view format);

// The format with an alpha plane closest to `format`: yuv… and yuvj… give
// yuva…, gbrp… gives gbrap…, gray… gives yuva444p…, pal8 and anything
// unknown give rgba; formats that carry alpha stay.
std::string alpha_working_pixel(std::string_view format);

// One pixel format per video stream line of the text before "Output #",
// in order; a line without a readable size gives none.
std::vector<std::string> video_pixels(std::string_view header_text);

}  // namespace media_probe::avif
