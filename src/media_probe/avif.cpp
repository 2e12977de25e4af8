/*
 * Rewrites an FFmpeg argument list so that transparency survives when AVIF is read or written,
 * judging by file names and the printed stream headers. A list that needs no change comes back as
 * it was. The separate grey alpha stream of an AVIF input is merged into the colour; for an AVIF
 * output the alpha is split off into a second video stream. Plain user filters run between these
 * steps, and lists whose own graph or mapping cannot be adapted are answered with an error.
 */
#include "media_probe/avif.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "conversion_jobs/fd.h"
#include "media_probe/alpha.h"
#include "media_probe/text.h"

namespace media_probe::avif {
namespace {

constexpr const char* kLoseAlphaGraph = "The custom AVIF filter graph must explicitly preserve the alpha stream";
constexpr const char* kLoseAlphaMapping = "The custom AVIF stream mapping must explicitly preserve transparency";
// Every label this rewrite adds starts so; seeing it means the list was rewritten.
constexpr std::string_view kLabelMark = "mrv_avif_";
// The working format when a VP8/VP9 source with alpha shows no readable
// pixel format: libvpx decodes alpha to 4:2:0 with an alpha plane.
constexpr const char* kVpxAlphaPixel = "yuva420p";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Searches the name for the number: yuv420p10le gives 10, and rgba64le counts 64 bits per pixel,
// so 16 per component. Names without such a number count as 8 bits.
int bit_depth(std::string_view format) {
    if (contains(format, "64") || contains(format, "16")) return 16;
    if (contains(format, "12")) return 12;
    if (contains(format, "10")) return 10;
    return 8;
}

bool is_avif(const std::string& path) { return lower_extension(path) == "avif"; }

// "640x480": digits, "x", digits, each side fitting 32 bits.
bool is_size(std::string_view token) {
    auto x = token.find('x');
    if (x == std::string_view::npos || x == 0 || x + 1 == token.size()) return false;
    for (std::string_view side : {token.substr(0, x), token.substr(x + 1)}) {
        uint32_t value = 0;
        auto [end, error] = std::from_chars(side.data(), side.data() + side.size(), value);
        if (error != std::errc() || end != side.data() + side.size()) return false;
    }
    return true;
}

// Removes parenthesised parts, nested ones included, because the commas inside would split a
// header line in the wrong place. An unmatched ")" is kept, while an unclosed "(" drops the rest
// of the text.
std::string without_parentheses(std::string_view text) {
    std::string out;
    int depth = 0;
    for (char c : text) {
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        else if (depth == 0)
            out.push_back(c);
    }
    return out;
}

std::string_view first_token(std::string_view text) {
    size_t start = 0;
    while (start < text.size() && g_ascii_isspace(text[start])) ++start;
    size_t end = start;
    while (end < text.size() && !g_ascii_isspace(text[end])) ++end;
    return text.substr(start, end - start);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string replace_first(std::string text, std::string_view from, std::string_view to) {
    if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The colour image's range and colour space from its header line, as
// setparams names them: "yuv420p10le(tv, bt709)" gives limited, bt709.
std::pair<std::string, std::string> range_and_space(std::string_view header_text, const std::string& format) {
    std::string_view inside;
    for (std::string_view line : split_lines(header_text)) {
        if (!contains(line, ": Video:")) continue;
        std::string open = format + "(";
        if (auto at = line.find(open); at != std::string_view::npos) {
            std::string_view rest = line.substr(at + open.size());
            inside = rest.substr(0, rest.find(')'));
        }
        // Only the first video line counts, even if the format is not found in it; the result is
        // then unspecified and unknown.
        break;
    }
    auto comma = inside.find(',');
    std::string_view range = trim(inside.substr(0, comma));
    std::string range_name = range == "tv" ? "limited" : range == "pc" ? "full" : "unspecified";
    std::string space = "unknown";
    if (comma != std::string_view::npos) {
        std::string_view second = inside.substr(comma + 1);
        second = trim(second.substr(0, second.find(',')));
        // The second entry may list matrix, primaries and transfer, as in
        // "bt2020nc/bt2020/smpte2084"; the part before the first slash is the colour space.
        second = second.substr(0, second.find('/'));
        static constexpr std::array<std::string_view, 13> known = {
            "gbr",       "fcc",       "bt709",     "ycgco",           "ictcp",
            "bt470bg",   "bt2020c",   "bt2020nc",  "smpte170m",       "smpte240m",
            "smpte2085", "chroma-derived-c", "chroma-derived-nc"};
        // The entry may be something else, such as "progressive"; setparams would reject that and
        // the graph would fail, so the space stays unknown.
        if (std::find(known.begin(), known.end(), second) != known.end()) space = std::string(second);
    }
    return {range_name, space};
}

}  // namespace

bool carries_alpha(std::string_view format) {
    for (std::string_view prefix : {"rgba", "bgra", "argb", "abgr", "yuva", "gbrap", "ya"})
        if (format.starts_with(prefix)) return true;
    return format == "pal8";
}

// Edits the prefix to name a format with alpha: yuvj420p gives yuva420p, gbrp10le gives gbrap10le,
// gray10le gives yuva444p10le. The order matters: formats that carry alpha must leave first, or
// yuva420p would become yuvaa420p, and yuvj must be tested before yuv.
std::string alpha_working_pixel(std::string_view format) {
    if (format == "pal8") return "rgba";
    if (carries_alpha(format)) return std::string(format);
    if (format.starts_with("yuvj")) return "yuva" + std::string(format.substr(4));
    if (format.starts_with("yuv")) return "yuva" + std::string(format.substr(3));
    if (format.starts_with("gbrp")) return "gbrap" + std::string(format.substr(4));
    if (format.starts_with("gray")) return "yuva444p" + std::string(format.substr(4));
    return "rgba";
}

// Takes the piece in front of the picture size: "vp9 (Profile 0), yuv420p(tv, bt709), 640x480"
// splits into vp9, yuv420p and 640x480, which gives yuv420p. A video line without a size adds
// nothing, so positions in the result can differ from stream numbers.
std::vector<std::string> video_pixels(std::string_view header_text) {
    const std::string text = conversion_jobs::lossy_utf8(header_text);
    std::string_view inputs = std::string_view(text).substr(0, text.find("Output #"));
    std::vector<std::string> formats;
    for (std::string_view line : split_lines(inputs)) {
        auto video = line.find(": Video:");
        if (video == std::string_view::npos) continue;
        std::string rest = without_parentheses(line.substr(video + 8));
        std::vector<std::string_view> pieces;
        for (std::string_view left = rest;;) {
            auto cut = left.find(", ");
            pieces.push_back(left.substr(0, cut));
            if (cut == std::string_view::npos) break;
            left.remove_prefix(cut + 2);
        }
        for (size_t i = 1; i < pieces.size(); ++i) {
            if (!is_size(first_token(pieces[i]))) continue;
            std::string_view format = pieces[i - 1];
            formats.emplace_back(trim(format.substr(0, format.find('('))));
            break;
        }
    }
    return formats;
}

// `pixels` must hold two entries, colour then alpha. The graph's last filter has no output label,
// so the caller can continue the chain or name it. At 8 bits alphamerge is enough; deeper input is
// merged plane by plane at the greater depth: yuv420p10le with gray10le and KeepYuv gives
// yuva420p10le.
MergeGraph source_alpha_graph(const std::vector<std::string>& pixels, std::string_view raw_header_text, Layout layout) {
    const std::string header_text = conversion_jobs::lossy_utf8(raw_header_text);
    const std::string& color = pixels.at(0);
    int depth = std::max(bit_depth(color), bit_depth(pixels.at(1)));
    if (depth == 8) return {"[0:v:0][0:v:1]alphamerge", alpha_working_pixel(color)};
    std::string base = "gbrp";
    if (layout == Layout::KeepYuv) {
        if (color.starts_with("gbr"))
            base = "gbrp";
        else if (color.starts_with("yuv420"))
            base = "yuv420p";
        else if (color.starts_with("yuv422"))
            base = "yuv422p";
        else
            base = "yuv444p";
        // No 12-bit 4:2:0 format with alpha exists to merge into.
        if (base == "yuv420p" && depth == 12) depth = 16;
    } else {
        depth = 16;
    }
    const std::string bits = std::to_string(depth);
    const std::string planar = base + bits + "le";
    const std::string merged = replace_first(replace_first(planar, "gbrp", "gbrap"), "yuv", "yuva");
    auto [range, space] = layout == Layout::KeepYuv ? range_and_space(header_text, color)
                                                     : std::pair<std::string, std::string>{"full", "gbr"};
    // The alpha is kept at full range and brought into the colour's planar format, so that both
    // inputs of mergeplanes match. Output planes 0 to 2 come from the colour, and plane 3 from the
    // first plane of the alpha branch.
    std::string graph = "[0:v:0]format=" + planar + "[mrv_avif_input_color];[0:v:1]scale=in_range=full:out_range=full,format=gray" +
                        bits + "le,format=" + planar + ",setparams=range=" + range + ":colorspace=" + space +
                        "[mrv_avif_input_alpha];[mrv_avif_input_color][mrv_avif_input_alpha]mergeplanes=map0s=0:map0p=0:"
                        "map1s=0:map1p=1:map2s=0:map2p=2:map3s=1:map3p=0:format=" +
                        merged;
    return {graph, merged};
}

shell::Result<std::vector<std::string>> rewrite(const std::vector<std::string>& args, std::string_view header_text) {
    auto first = std::find(args.begin(), args.end(), "-i");
    if (first == args.end()) return args;
    size_t f = static_cast<size_t>(first - args.begin());
    const std::string& output = args.back();
    // The list must hold "-i", the input and an output: with "-i" at 0 it needs 3 entries, or the
    // last one would be the input itself.
    if (args.size() < f + 3 || output == "-" || output.starts_with("pipe:")) return args;
    const bool input_avif = is_avif(args[f + 1]);
    const bool output_avif = is_avif(output);
    if (!input_avif && !output_avif) return args;

    const std::vector<std::string> pixels = video_pixels(header_text);
    const bool alpha_aux = input_avif && pixels.size() == 2 && pixels[1].starts_with("gray");
    bool needed;
    if (!pixels.empty() && carries_alpha(pixels[0]))
        needed = alpha_aux || output_avif;
    else
        needed = alpha_aux || (output_avif && !alpha_decoders(header_text).empty());
    if (!needed) return args;
    // A second pass changes nothing: a list that already has these labels is returned as it is.
    if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return contains(a, kLabelMark); })) return args;

    auto graph_at = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a == "-filter_complex" || a == "-lavfi"; });
    if (graph_at != args.end()) {
        // Only a read into another format takes a user graph: there the
        // merged stream simply replaces the colour stream it names. A write
        // would need the alpha split after the user's outputs, which cannot
        // be told apart here.
        if (!alpha_aux || output_avif) return shell::fail(kLoseAlphaGraph);
        if (graph_at + 1 == args.end()) return shell::fail("Missing FFmpeg filter graph");
        const std::string& user = *(graph_at + 1);
        // Three spellings of the colour stream are redirected: "[0:v]scale=320:-1[v]" becomes
        // "[mrv_avif_rgba]scale=320:-1[v]". A graph with none of them would bypass the merge and
        // is refused.
        std::string spliced = replace_all(replace_all(replace_all(user, "[0:v:0]", "[mrv_avif_rgba]"), "[0:v]", "[mrv_avif_rgba]"),
                                          "[0:0]", "[mrv_avif_rgba]");
        if (spliced == user) return shell::fail(kLoseAlphaGraph);
        std::vector<std::string> out = args;
        out[static_cast<size_t>(graph_at + 1 - args.begin())] =
            source_alpha_graph(pixels, header_text, Layout::Rgb).graph + "[mrv_avif_rgba];" + spliced;
        return out;
    }
    // From here on the rewrite adds its own -map options and reads input 0, which would clash with
    // a user's mapping or leave out further inputs.
    if (std::count(args.begin(), args.end(), "-i") > 1 || std::find(args.begin(), args.end(), "-map") != args.end())
        return shell::fail(kLoseAlphaMapping);

    std::vector<std::string> out, filters;
    // Stops before the output, which is put back at the end, because FFmpeg applies options to the
    // file that follows them. Simple filters are pulled out, since FFmpeg refuses them on a stream
    // that comes from a complex graph.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-vf" || arg == "-filter:v" || arg == "-filter:v:0") {
            if (i + 2 < args.size()) filters.push_back(args[++i]);
            continue;
        }
        out.push_back(arg);
    }
    std::string source, working;
    if (alpha_aux) {
        auto merge = source_alpha_graph(pixels, header_text, output_avif ? Layout::KeepYuv : Layout::Rgb);
        source = merge.graph + ",";
        working = merge.pixel_format;
    } else {
        source = "[0:v:0]";
        working = pixels.empty() ? kVpxAlphaPixel : alpha_working_pixel(pixels[0]);
    }
    std::string user_filters;
    for (const auto& filter : filters) user_filters += filter + ",";
    if (output_avif) {
        // The depth follows the alpha stream, or the colour if there is none. AV1 stores at most
        // 12 bits, so gray16le gives gray12le.
        const std::string reference = alpha_aux ? pixels[1] : pixels.empty() ? std::string() : pixels[0];
        const char* alpha_pixel = contains(reference, "16") || contains(reference, "64") || contains(reference, "12") ? "gray12le"
                                  : contains(reference, "10")                                                       ? "gray10le"
                                                                                                                    : "gray";
        // The mapping order makes the colour v:0 and the alpha v:1, which the ":v:1" options rely
        // on. The format step before the split gives alphaextract an alpha plane to read.
        out.insert(out.end(), {"-filter_complex",
                               source + user_filters + "format=" + working +
                                   ",split[mrv_avif_color][mrv_avif_mask];[mrv_avif_mask]alphaextract,setparams=colorspace=bt709:"
                                   "range=full[mrv_avif_alpha]",
                               "-map", "[mrv_avif_color]", "-map", "[mrv_avif_alpha]", "-pix_fmt:v:1", alpha_pixel, "-crf:v:1", "0",
                               "-colorspace:v:1", "bt709", "-color_range:v:1", "pc"});
    } else {
        // The text before it ends in a comma and needs a filter to follow; null passes the frames
        // through unchanged.
        out.insert(out.end(), {"-filter_complex", source + user_filters + "null[mrv_avif_video]", "-map", "[mrv_avif_video]"});
    }
    out.push_back(output);
    return out;
}

}  // namespace media_probe::avif
