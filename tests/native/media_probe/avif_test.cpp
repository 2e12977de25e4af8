// AVIF transparency: pixel-format rules, the formats read from header text,
// the graphs that merge an AVIF's colour and alpha images, and the rewrite
// of whole FFmpeg lists, on header text written the way FFmpeg prints a
// two-stream AVIF (the FFmpeg of this machine shows such a file as one).
#include "media_probe/avif.h"

#include <gtest/gtest.h>

using namespace media_probe::avif;
using Args = std::vector<std::string>;

namespace {

// `color` and `alpha` go in as given, directly before the size, so a caller can pass a bare format
// or one with colour details, such as "yuv420p10le(tv, bt709)". Codec, size and rates are fixed,
// which leaves the pixel format text as the thing that varies between rows.
std::string avif_headers(const std::string& color, const std::string& alpha) {
    std::string text =
        "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.avif':\n"
        "  Metadata:\n"
        "    major_brand     : avif\n"
        "  Duration: N/A, start: 0.000000, bitrate: N/A\n"
        "  Stream #0:0[0x1]: Video: av1 (libdav1d) (Main) (av01 / 0x31307661), " +
        color + ", 64x64 [SAR 1:1 DAR 1:1], 1 fps, 1 tbr, 1 tbn\n";
    // An empty `alpha` leaves stream 0:1 out of the text. That gives an AVIF without transparency,
    // which `rewrite` must hand back unchanged.
    if (!alpha.empty())
        text += "  Stream #0:1[0x2]: Video: av1 (libdav1d) (Main) (av01 / 0x31307661), " + alpha +
                ", 64x64 [SAR 1:1 DAR 1:1], 1 fps, 1 tbr, 1 tbn\n";
    return text + "At least one output file must be specified\n";
}

// The alpha sits inside the one stream's own format here, so writing AVIF from this input needs
// the split into two images but no merge beforehand. The format reads as "rgba", without "(pc)".
const std::string kRgbaPng = "Input #0, png_pipe, from 'in.png':\n  Stream #0:0: Video: png, rgba(pc), 64x64 [SAR 1:1 DAR 1:1], 25 tbr\n";
// The opaque counterpart of the text above: rgb24 has no alpha, so a list that turns it into AVIF
// must come back as it went in.
const std::string kRgbPng = "Input #0, png_pipe, from 'in.png':\n  Stream #0:0: Video: png, rgb24(pc), 64x64, 25 tbr\n";
// The format names no alpha; the alpha_mode line alone reveals it. The rewrite therefore has to
// work in yuva420p, the alpha counterpart of the yuv420p that is printed.
const std::string kVp9Alpha =
    "Input #0, matroska,webm, from 'in.webm':\n"
    "  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv, progressive), 64x64, SAR 1:1 DAR 1:1, 25 fps\n"
    "    Metadata:\n"
    "      alpha_mode      : 1\n";

// The mergeplanes graph for colour format `c` at depth `d`, as FFmpeg reads it.
std::string merge(const std::string& c, int d, const std::string& range, const std::string& space, const std::string& merged) {
    // The alpha image becomes full-range gray and then takes the colour image's format, so both
    // inputs of mergeplanes match. Planes 0 to 2 come from the colour image and plane 3 from plane
    // 0 of the alpha image. `d` must be above 8, because "le" is appended: 10 gives gray10le,
    // while gray8le is no FFmpeg format.
    return "[0:v:0]format=" + c + "[mrv_avif_input_color];[0:v:1]scale=in_range=full:out_range=full,format=gray" + std::to_string(d) +
           "le,format=" + c + ",setparams=range=" + range + ":colorspace=" + space +
           "[mrv_avif_input_alpha];[mrv_avif_input_color][mrv_avif_input_alpha]mergeplanes=map0s=0:map0p=0:map1s=0:map1p=1:"
           "map2s=0:map2p=2:map3s=1:map3p=0:format=" +
           merged;
}

// Starts with a comma because it is chained to the last filter of a graph. One copy goes out
// untouched as the colour image; the other is reduced to its alpha plane and tagged bt709, full
// range. The two output labels are the ones that `write_tail` maps.
const std::string kSplit =
    ",split[mrv_avif_color][mrv_avif_mask];[mrv_avif_mask]alphaextract,setparams=colorspace=bt709:range=full[mrv_avif_alpha]";

// What follows the graph of a list that writes AVIF, with its alpha plane format.
Args write_tail(const std::string& alpha_format, const std::string& output) {
    // The order of the two maps numbers the output streams: colour becomes v:0 and alpha v:1. The
    // options ending in ":v:1" rely on that and would hit the colour image if the maps were
    // swapped. The output name comes last because FFmpeg applies options to the file that follows
    // them.
    return {"-map", "[mrv_avif_color]", "-map", "[mrv_avif_alpha]", "-pix_fmt:v:1", alpha_format, "-crf:v:1", "0",
            "-colorspace:v:1", "bt709", "-color_range:v:1", "pc", output};
}

// `head` is taken by value, so it can be extended and returned while the row's own list stays
// untouched. Rows pass the part up to the graph as `head` and the result of `write_tail` as
// `tail`.
Args join(Args head, const Args& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace

// Names are matched whole and in lower case: "RGBA", "xrgba" and "pal8le" do not count as carrying
// alpha. A format with alpha is its own working format, except pal8, which becomes rgba.
TEST(AvifPixels, WhichFormatsCarryAlphaAndTheirWorkingFormat) {
    // For opaque formats the depth suffix survives the change: yuv422p10le becomes yuva422p10le
    // and gbrp12le becomes gbrap12le. The "j" of yuvj420p is dropped. Gray goes to yuva444p, with
    // "10le" kept for gray10le. What has no such counterpart here, including nv12 and the empty
    // name, falls back to rgba.
    struct Row {
        std::string format;
        bool carries;
        std::string working;
    } rows[] = {
        {"rgba", true, "rgba"},          {"bgra", true, "bgra"},           {"argb", true, "argb"},
        {"abgr", true, "abgr"},          {"rgba64le", true, "rgba64le"},   {"yuva420p", true, "yuva420p"},
        {"gbrap10le", true, "gbrap10le"}, {"ya8", true, "ya8"},            {"ya16be", true, "ya16be"},
        {"pal8", true, "rgba"},          {"yuv420p", false, "yuva420p"},   {"yuvj420p", false, "yuva420p"},
        {"yuv422p10le", false, "yuva422p10le"}, {"yuvj444p", false, "yuva444p"}, {"gbrp", false, "gbrap"},
        {"gbrp12le", false, "gbrap12le"}, {"gray", false, "yuva444p"},     {"gray10le", false, "yuva444p10le"},
        {"rgb24", false, "rgba"},        {"nv12", false, "rgba"},          {"RGBA", false, "rgba"},
        {"xrgba", false, "rgba"},        {"pal8le", false, "rgba"},        {"", false, "rgba"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(carries_alpha(row.format), row.carries) << row.format;
        EXPECT_EQ(alpha_working_pixel(row.format), row.working) << row.format;
    }
}

// The size is the anchor: the format is the comma-separated piece just before it, trimmed and cut
// at its parenthesis. Commas inside parentheses must not split, or "yuv420p(tv, bt709,
// progressive), 1920x1080" would give "progressive)".
TEST(AvifPixels, EachVideoLineGivesThePieceBeforeItsSize) {
    // Both sides of the size must be plain digits that fit 32 bits, so 4294967295x1 counts while
    // 4294967296x1 and +64x64 do not. Without a size, or with nothing before it, the line adds no
    // entry. The audio row holds "2x2" to show that the stream kind is checked too, and the last
    // row that an output's rgb24 is left out.
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> formats;
    } rows[] = {
        {"png", kRgbaPng, {"rgba"}},
        {"two_stream_avif", avif_headers("yuv420p10le(tv, bt709)", "gray(pc)"), {"yuv420p10le", "gray"}},
        {"vp9_profile_and_colour_info", kVp9Alpha, {"yuv420p"}},
        {"nested_parentheses", "Input #0, x:\n  Stream #0:0: Video: h264 (High (x)), yuv420p(tv, bt709, progressive), 1920x1080 [SAR 1:1]\n", {"yuv420p"}},
        {"padded_format", "Input #0, x:\n  Stream #0:0: Video: png,  rgba , 8x8\n", {"rgba"}},
        {"no_size", "Input #0, x:\n  Stream #0:0: Video: png, rgba\n", {}},
        {"size_as_first_piece_only", "Input #0, x:\n  Stream #0:0: Video: 8x8, rgba\n", {}},
        {"largest_32_bit_size", "Input #0, x:\n  Stream #0:0: Video: raw, rgba, 4294967295x1\n", {"rgba"}},
        {"size_past_32_bits", "Input #0, x:\n  Stream #0:0: Video: raw, rgba, 4294967296x1\n", {}},
        {"size_without_left_digits", "Input #0, x:\n  Stream #0:0: Video: raw, rgba, x64\n", {}},
        {"size_without_right_digits", "Input #0, x:\n  Stream #0:0: Video: raw, rgba, 64x\n", {}},
        {"size_with_sign", "Input #0, x:\n  Stream #0:0: Video: raw, rgba, +64x64\n", {}},
        {"audio_is_not_video", "Input #0, x:\n  Stream #0:0: Audio: pcm_s16le, 44100 Hz, 2x2\n", {}},
        {"output_section_ignored",
         kRgbaPng + "Output #0, image2, to 'o.png':\n  Stream #0:0: Video: png, rgb24, 64x64\n", {"rgba"}},
    };
    for (const auto& row : rows) EXPECT_EQ(video_pixels(row.text), row.formats) << row.name;
}

// Two 8-bit images go through alphamerge. Once either is deeper, the planes are merged at a depth
// that holds both: yuv420p with gray10le works at 10 bits. The range and colour space of the alpha
// image are labelled from the colour stream's header details, so that both inputs agree.
TEST(AvifGraph, MergesColourAndAlphaByDepthAndLayout) {
    // Twelve-bit 4:2:0 moves up to 16 bits because FFmpeg has yuva422p12le but no yuva420p12le. Of
    // the details, "tv" gives limited and "pc" full, and "bt2020nc/bt2020/smpte2084" gives its
    // first part as the space. Missing or damaged details give unspecified and unknown. The RGB
    // layout ignores them: "tv, bt709" still yields full and gbr.
    struct Row {
        const char* name;
        std::vector<std::string> pixels;
        std::string headers;
        Layout layout;
        std::string graph, format;
    } rows[] = {
        {"eight_bit", {"yuv420p", "gray"}, "", Layout::KeepYuv, "[0:v:0][0:v:1]alphamerge", "yuva420p"},
        {"eight_bit_rgb", {"gbrp", "gray"}, "", Layout::Rgb, "[0:v:0][0:v:1]alphamerge", "gbrap"},
        {"ten_bit_colour_to_rgb", {"yuv420p10le", "gray"}, avif_headers("yuv420p10le(tv, bt709)", "gray(pc)"), Layout::Rgb,
         merge("gbrp16le", 16, "full", "gbr", "gbrap16le"), "gbrap16le"},
        {"ten_bit_colour_kept", {"yuv420p10le", "gray"}, avif_headers("yuv420p10le(tv, bt709)", "gray(pc)"), Layout::KeepYuv,
         merge("yuv420p10le", 10, "limited", "bt709", "yuva420p10le"), "yuva420p10le"},
        {"ten_bit_alpha_decides", {"yuv420p", "gray10le"}, avif_headers("yuv420p(pc, smpte170m)", "gray10le(pc)"), Layout::KeepYuv,
         merge("yuv420p10le", 10, "full", "smpte170m", "yuva420p10le"), "yuva420p10le"},
        {"twelve_bit_420_goes_to_16", {"yuv420p12le", "gray12le"}, avif_headers("yuv420p12le(tv, bt2020nc/bt2020/smpte2084)", "gray12le"),
         Layout::KeepYuv, merge("yuv420p16le", 16, "limited", "bt2020nc", "yuva420p16le"), "yuva420p16le"},
        {"twelve_bit_422_stays", {"yuv422p12le", "gray"}, avif_headers("yuv422p12le(pc)", "gray"), Layout::KeepYuv,
         merge("yuv422p12le", 12, "full", "unknown", "yuva422p12le"), "yuva422p12le"},
        {"other_yuv_is_444", {"yuvj420p10", "gray"}, "", Layout::KeepYuv, merge("yuv444p10le", 10, "unspecified", "unknown", "yuva444p10le"),
         "yuva444p10le"},
        {"gbr_kept", {"gbrp10le", "gray"}, avif_headers("gbrp10le(pc, gbr/bt709/iec61966-2-1)", "gray"), Layout::KeepYuv,
         merge("gbrp10le", 10, "full", "gbr", "gbrap10le"), "gbrap10le"},
        {"invalid_bytes_in_the_colour_info", {"yuv420p10le", "gray"}, avif_headers("yuv420p10le(tv \xe2, bt709\xff)", "gray"),
         Layout::KeepYuv, merge("yuv420p10le", 10, "unspecified", "unknown", "yuva420p10le"), "yuva420p10le"},
        {"unknown_colour_space", {"yuv444p10le", "gray"}, avif_headers("yuv444p10le(tv, reserved)", "gray"), Layout::KeepYuv,
         merge("yuv444p10le", 10, "limited", "unknown", "yuva444p10le"), "yuva444p10le"},
    };
    for (const auto& row : rows) {
        // The formats and the header text are separate arguments. Rows with empty headers still
        // get a graph, since the headers supply just the range and colour space.
        auto got = source_alpha_graph(row.pixels, row.headers, row.layout);
        EXPECT_EQ(got.graph, row.graph) << row.name;
        // The format is returned beside the graph because `rewrite` needs it again: writing AVIF
        // from a merged source repeats it as ",format=yuva420p10le" before the split.
        EXPECT_EQ(got.pixel_format, row.format) << row.name;
    }
}

// A list's own video filters are taken out of their places and chained behind the source, because
// the result is a single -filter_complex. An AVIF output then gets the split and two maps, another
// image format gets one labelled stream. Other options keep their order.
TEST(AvifRewrite, ListsAreMergedOnReadAndSplitOnWrite) {
    // Colour has 10 bits but alpha 8. The merge runs at the greater depth, while the alpha plane
    // is still written as plain gray, matching its source.
    const std::string ten = avif_headers("yuv420p10le(tv, bt709)", "gray(pc)");
    // The merge for this input runs at 16 bits, yet its alpha plane is written as gray12le. The
    // 16-bit PNG row ends at gray12le too, since AV1 stores at most 12 bits.
    const std::string twelve = avif_headers("yuv420p12le(tv, bt709)", "gray12le(pc)");
    // The video line stops after the codec, so no pixel format can be read from it. The alpha_mode
    // line alone must still lead to yuva420p.
    const std::string no_pixels =
        "Input #0, matroska,webm, from 'in.webm':\n  Stream #0:0: Video: vp9 (Profile 0)\n    Metadata:\n      alpha_mode      : 1\n";
    // Three filter options a=1, b=2 and c=3 end up as "a=1,b=2,c=3", in the order given, and
    // "o.AVIF" counts as AVIF despite its case. With a graph of the user's own, [0:v], [0:0] and
    // [0:v:0] are replaced by the label of the merged image, and no map is added, because the
    // user's labels still apply.
    struct Row {
        const char* name;
        Args args;
        std::string headers;
        Args expected;
    } rows[] = {
        {"eight_bit_avif_to_png", {"-i", "in.avif", "out.png"}, avif_headers("yuv420p(pc)", "gray(pc)"),
         {"-i", "in.avif", "-filter_complex", "[0:v:0][0:v:1]alphamerge,null[mrv_avif_video]", "-map", "[mrv_avif_video]", "out.png"}},
        {"rgba_png_to_avif_with_a_filter", {"-y", "-i", "in.png", "-vf", "scale=640:-1", "-c:v", "libaom-av1", "out.avif"}, kRgbaPng,
         join({"-y", "-i", "in.png", "-c:v", "libaom-av1", "-filter_complex", "[0:v:0]scale=640:-1,format=rgba" + kSplit},
              write_tail("gray", "out.avif"))},
        {"filters_given_twice_in_order", {"-i", "in.png", "-vf", "a=1", "-filter:v", "b=2", "-filter:v:0", "c=3", "o.AVIF"}, kRgbaPng,
         join({"-i", "in.png", "-filter_complex", "[0:v:0]a=1,b=2,c=3,format=rgba" + kSplit}, write_tail("gray", "o.AVIF"))},
        {"ten_bit_avif_to_png", {"-i", "in.avif", "-vf", "scale=32:32", "out.png"}, ten,
         {"-i", "in.avif", "-filter_complex", merge("gbrp16le", 16, "full", "gbr", "gbrap16le") + ",scale=32:32,null[mrv_avif_video]",
          "-map", "[mrv_avif_video]", "out.png"}},
        {"ten_bit_avif_to_avif", {"-i", "in.avif", "out.avif"}, ten,
         join({"-i", "in.avif", "-filter_complex",
               merge("yuv420p10le", 10, "limited", "bt709", "yuva420p10le") + ",format=yuva420p10le" + kSplit},
              write_tail("gray", "out.avif"))},
        {"twelve_bit_420_avif_to_avif", {"-i", "in.avif", "out.avif"}, twelve,
         join({"-i", "in.avif", "-filter_complex",
               merge("yuv420p16le", 16, "limited", "bt709", "yuva420p16le") + ",format=yuva420p16le" + kSplit},
              write_tail("gray12le", "out.avif"))},
        {"ten_bit_alpha_plane", {"-i", "in.avif", "out.avif"}, avif_headers("yuv444p10le(pc)", "gray10le(pc)"),
         join({"-i", "in.avif", "-filter_complex",
               merge("yuv444p10le", 10, "full", "unknown", "yuva444p10le") + ",format=yuva444p10le" + kSplit},
              write_tail("gray10le", "out.avif"))},
        {"sixteen_bit_png_to_avif", {"-i", "in.png", "out.avif"},
         "Input #0, png_pipe, from 'in.png':\n  Stream #0:0: Video: png, rgba64be(pc), 64x64, 25 tbr\n",
         join({"-i", "in.png", "-filter_complex", "[0:v:0]format=rgba64be" + kSplit}, write_tail("gray12le", "out.avif"))},
        {"vp9_alpha_webm_to_avif", {"-c:0", "libvpx-vp9", "-i", "in.webm", "out.avif"}, kVp9Alpha,
         join({"-c:0", "libvpx-vp9", "-i", "in.webm", "-filter_complex", "[0:v:0]format=yuva420p" + kSplit}, write_tail("gray", "out.avif"))},
        {"vp9_alpha_without_a_pixel_format", {"-i", "in.webm", "out.avif"}, no_pixels,
         join({"-i", "in.webm", "-filter_complex", "[0:v:0]format=yuva420p" + kSplit}, write_tail("gray", "out.avif"))},
        {"user_graph_on_the_first_stream", {"-i", "in.avif", "-filter_complex", "[0:v]scale=32:32[out]", "-map", "[out]", "o.png"},
         avif_headers("yuv420p(pc)", "gray(pc)"),
         {"-i", "in.avif", "-filter_complex", "[0:v:0][0:v:1]alphamerge[mrv_avif_rgba];[mrv_avif_rgba]scale=32:32[out]", "-map", "[out]",
          "o.png"}},
        {"lavfi_graph_by_stream_number", {"-i", "in.avif", "-lavfi", "[0:0]split[a][b];[0:v:0]null[c]", "o.png"}, ten,
         {"-i", "in.avif", "-lavfi",
          merge("gbrp16le", 16, "full", "gbr", "gbrap16le") + "[mrv_avif_rgba];[mrv_avif_rgba]split[a][b];[mrv_avif_rgba]null[c]", "o.png"}},
    };
    for (const auto& row : rows) {
        auto out = rewrite(row.args, row.headers);
        ASSERT_TRUE(out) << row.name << ": " << out.error();
        // The whole list is compared, order included: "-c:0 libvpx-vp9" has to stay before -i to
        // remain the input's decoder.
        EXPECT_EQ(out.value(), row.expected) << row.name;
        // Rewritten once, a list stays as it is.
        auto again = rewrite(out.value(), row.headers);
        ASSERT_TRUE(again) << row.name;
        // The second pass sees the same headers, which still describe transparency, so the list
        // itself has to show that the work is done. Without that, the graph added by the first
        // pass would be taken for a user's graph.
        EXPECT_EQ(again.value(), out.value()) << row.name;
    }
}

// These lists come back unchanged and without an error. Either the output is no image file, the
// input has no alpha to keep, or the target is not AVIF and the source format already carries its
// alpha.
TEST(AvifRewrite, ListsWithoutAlphaInPlayStayAsTheyAre) {
    const std::string two = avif_headers("yuv420p(pc)", "gray(pc)");
    // A second video stream counts as alpha only when it is gray. The row with in.png before
    // in.avif passes although the headers show two streams; with in.avif first, two inputs are
    // refused. A label starting with "mrv_avif_" is enough to mark a list as already rewritten,
    // even inside a plain -vf.
    struct Row {
        const char* name;
        Args args;
        std::string headers;
    } rows[] = {
        {"null_output", {"-i", "in.avif", "-f", "null", "-"}, two},
        {"pipe_output", {"-i", "in.avif", "-f", "image2pipe", "pipe:1"}, two},
        {"one_stream_avif_to_png", {"-i", "in.avif", "out.png"}, avif_headers("yuv420p(pc)", "")},
        {"second_stream_not_gray", {"-i", "in.avif", "out.png"}, avif_headers("yuv420p(pc)", "yuv420p(pc)")},
        {"opaque_png_to_avif", {"-i", "in.png", "out.avif"}, kRgbPng},
        {"alpha_png_to_png", {"-i", "in.png", "out.png"}, kRgbaPng},
        {"alpha_named_on_a_later_input", {"-i", "in.png", "-i", "in.avif", "out.png"}, two},
        {"no_input", {"-f", "lavfi", "out.avif"}, kRgbaPng},
        {"nothing_after_the_input", {"-y", "-i", "in.avif"}, two},
        {"already_rewritten_label", {"-i", "in.png", "-vf", "[mrv_avif_x]null", "out.avif"}, kRgbaPng},
    };
    for (const auto& row : rows) {
        auto out = rewrite(row.args, row.headers);
        ASSERT_TRUE(out) << row.name << ": " << out.error();
        EXPECT_EQ(out.value(), row.args) << row.name;
    }
}

// Where the alpha cannot be carried through a user's own graph or maps, the rewrite fails rather
// than return a list that drops it without notice.
TEST(AvifRewrite, GraphsAndMapsThatWouldLoseTheAlphaAreRefused) {
    const std::string two = avif_headers("yuv420p(pc)", "gray(pc)");
    // Applies to a user graph that writes AVIF from a source with alpha, and to one that reads an
    // AVIF without naming its first stream, as "[0:v:1]null[a]" does: there is no label to replace
    // with the merged image.
    const std::string graph = "The custom AVIF filter graph must explicitly preserve the alpha stream";
    // Applies when the list has its own -map or a second input. The added maps would then compete
    // with the user's choice of streams.
    const std::string mapping = "The custom AVIF stream mapping must explicitly preserve transparency";
    // A graph flag at the very end has no value to read, so it gets its own message and not one
    // about lost alpha.
    struct Row {
        const char* name;
        Args args;
        std::string headers;
        std::string error;
    } rows[] = {
        {"user_graph_writing_avif", {"-i", "in.png", "-filter_complex", "[0:v]scale=8:8", "out.avif"}, kRgbaPng, graph},
        {"user_graph_avif_to_avif", {"-i", "in.avif", "-filter_complex", "[0:v]scale=8:8", "out.avif"}, two, graph},
        {"user_graph_writing_avif_from_vp9_alpha", {"-i", "in.webm", "-lavfi", "[0:v]null", "out.avif"}, kVp9Alpha, graph},
        {"user_graph_without_the_first_stream", {"-i", "in.avif", "-filter_complex", "[0:v:1]null[a]", "-map", "[a]", "o.png"}, two, graph},
        {"graph_flag_last", {"-i", "in.avif", "o.png", "-filter_complex"}, two, "Missing FFmpeg filter graph"},
        {"lavfi_flag_last", {"-i", "in.avif", "o.png", "-lavfi"}, two, "Missing FFmpeg filter graph"},
        {"two_inputs", {"-i", "in.avif", "-i", "logo.png", "o.png"}, two, mapping},
        {"a_map", {"-i", "in.avif", "-map", "0:v:0", "o.png"}, two, mapping},
        {"a_map_writing_avif", {"-i", "in.png", "-map", "0", "o.avif"}, kRgbaPng, mapping},
    };
    for (const auto& row : rows) {
        auto out = rewrite(row.args, row.headers);
        // Must stop the test on an unexpected success, because the next line reads the error.
        ASSERT_FALSE(out) << row.name;
        EXPECT_EQ(out.error(), row.error) << row.name;
    }
}
