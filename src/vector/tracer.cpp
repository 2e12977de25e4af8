/*
 * Turns a picture into SVG text in one pass of stages: segment the pixels into regions, trace
 * their outlines, fit curves to the outline chains, then write one path element per region.
 * Regions are painted from largest to smallest area, and the same order, kept inverted as a rank
 * per region, tells open_holes which holes later paint will cover completely. The region indices
 * from the segmentation are used unchanged in the outline, the rank and the output loop. The path
 * text goes straight into the one output string, through PathWriter and put_number.
 */
#include "vector/tracer.h"

#include <algorithm>
#include <charconv>
#include <numeric>

#include "vector/trace_curves.h"
#include "vector/trace_outline.h"
#include "vector/trace_regions.h"

namespace vector {
namespace {

using trace::ChainShapes;
using trace::Outline;
using trace::RegionMap;
using trace::Vec2;

// Bottom-up segment tree: the least value of a range of pixels.
class MinTree {
public:
    // The values sit at n_ to 2 * n_ - 1 and slot i holds the lesser of slots 2i and 2i + 1, so
    // the loop must run downwards. It needs at least one value, because n_ - 1 wraps for zero;
    // open_holes builds the tree only after it has found a hole.
    explicit MinTree(const std::vector<int32_t>& values) : n_(values.size()), tree_(2 * values.size()) {
        std::copy(values.begin(), values.end(), tree_.begin() + n_);
        for (size_t i = n_ - 1; i > 0; --i) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
    }
    int32_t min(size_t from, size_t to) const {  // [from, to), not empty
        int32_t least = INT32_MAX;
        // An odd from is a right child whose parent also covers a pixel before the range, so it is
        // taken alone; an odd to is handled likewise at the other end. With 4 values, [1, 4)
        // becomes slots 5 to 8: slot 5 is taken, then slot 3, which covers slots 6 and 7.
        for (from += n_, to += n_; from < to; from /= 2, to /= 2) {
            if (from & 1) least = std::min(least, tree_[from++]);
            if (to & 1) least = std::min(least, tree_[--to]);
        }
        return least;
    }

private:
    size_t n_;
    std::vector<int32_t> tree_;
};

// Stacked: a hole may be painted over by its region when everything inside
// it is opaque and drawn later, so the region's edge lies under its inner
// neighbours instead of beside them. Cutout keeps every hole.
std::vector<uint8_t> open_holes(const RegionMap& map, const Outline& outline, const std::vector<int32_t>& rank,
                                Hierarchy hierarchy) {
    std::vector<uint8_t> open(outline.contours.size(), 1);
    if (hierarchy == Hierarchy::Cutout) return open;
    bool any = false;
    for (const trace::Contour& c : outline.contours) any = any || c.hole;
    if (!any) return open;

    const size_t n = map.labels.size();
    std::vector<int32_t> order_of(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t label = map.labels[i];
        // Ranks start at 0, so -1 lies below all of them: a single background or translucent pixel
        // inside a hole makes the minimum fail and keeps the hole open.
        order_of[i] = label != trace::kBackground && map.regions[label].a == 255 ? rank[label] : -1;
    }
    const MinTree tree(order_of);
    order_of = {};

    std::vector<uint64_t> crossings;  // row << 32 | x of each vertical edge of the hole
    for (uint32_t region = 0; region < map.regions.size(); ++region) {
        for (uint32_t c = outline.region_contours[region]; c < outline.region_contours[region + 1]; ++c) {
            const trace::Contour& contour = outline.contours[c];
            if (!contour.hole) continue;
            crossings.clear();
            for (uint32_t u = contour.first; u < contour.end; ++u) {
                const trace::Chain& chain = outline.chains[outline.uses[u].chain];
                for (uint32_t i = chain.first; i + 1 < chain.end; ++i) {
                    const trace::Point a = outline.points[i], b = outline.points[i + 1];
                    // A scan along a pixel row crosses only vertical edges. An edge several rows
                    // high gives one crossing per row, and its direction is irrelevant, so the
                    // reversed flag of the use is not consulted.
                    if (a.x != b.x) continue;
                    for (int32_t y = std::min(a.y, b.y); y < std::max(a.y, b.y); ++y)
                        crossings.push_back(uint64_t(y) << 32 | uint32_t(a.x));
                }
            }
            // Sorting by row and then x puts the crossings in pairs, each bounding a run of pixels
            // inside the hole. In a picture 5 wide, a one-pixel hole at x 2, row 1 has crossings
            // at 2 and 3, which gives the pixel range [7, 8).
            std::sort(crossings.begin(), crossings.end());
            bool covered = true;
            for (size_t i = 0; covered && i + 1 < crossings.size(); i += 2) {
                const size_t row = size_t(crossings[i] >> 32) * map.width;
                const size_t from = row + uint32_t(crossings[i]), to = row + uint32_t(crossings[i + 1]);
                // Strictly greater, since the whole run must be drawn after this region; an equal
                // rank would be the region itself.
                covered = to > from && tree.min(from, to) > rank[region];
            }
            open[c] = !covered;
        }
    }
    return open;
}

// Without a precision the shortest text that reads back as the same double is written. With one,
// trailing zeros go: 12.50 becomes 12.5 and 12.00 becomes 12.
void put_number(std::string& out, double value, const std::optional<uint32_t>& precision) {
    char buffer[64];
    char* end;
    if (precision) {
        const int digits = int(std::min<uint32_t>(*precision, 17));
        end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits).ptr;
        // With no decimals there is no point to stop at, and trimming would turn 100 into 1.
        if (digits > 0) {
            while (end[-1] == '0') --end;
            if (end[-1] == '.') --end;
        }
    } else {
        end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    }
    // A tiny negative value such as -0.001 at two decimals has been trimmed from -0.00 to -0 by
    // now.
    if (end - buffer == 2 && buffer[0] == '-' && buffer[1] == '0') out += '0';
    else out.append(buffer, end);
}

// Path data with the command letter only where it changes; a closing line
// is left to Z.
class PathWriter {
public:
    PathWriter(std::string& out, const std::optional<uint32_t>& precision) : out_(out), precision_(precision) {}

    void move(Vec2 p) {
        command('M');
        point(p);
        current_ = p;
        command_ = 'M';
    }
    // A line is held back until the next call, so that close() can drop the last one. The square
    // 0,0 5,0 5,5 0,5 0,0 comes out as M0 0H5V5H0Z.
    void line(Vec2 p) {
        flush();
        pending_ = p;
        has_pending_ = true;
    }
    void cubic(Vec2 c1, Vec2 c2, Vec2 p) {
        flush();
        command('C');
        point(c1), out_ += ' ', point(c2), out_ += ' ', point(p);
        current_ = p;
    }
    // The dropped line has to end at the contour's start, because Z draws exactly that line. A
    // final cubic has already been written and stays.
    void close() {
        has_pending_ = false;
        out_ += 'Z';
        command_ = 'Z';
    }

private:
    void flush() {
        if (!has_pending_) return;
        has_pending_ = false;
        const Vec2 p = pending_;
        // The comparison uses the unrounded coordinates and needs current_ to be the end of the
        // previous piece, so each drawing step updates it.
        if (p.y == current_.y) command('H'), put_number(out_, p.x, precision_);
        else if (p.x == current_.x) command('V'), put_number(out_, p.y, precision_);
        else command('L'), point(p);
        current_ = p;
    }
    void command(char letter) {
        // A repeated letter is replaced by the space that separates the numbers. M is written each
        // time, since SVG reads further pairs after an M as lines.
        if (letter == command_ && letter != 'M') out_ += ' ';
        else out_ += letter;
        command_ = letter;
    }
    void point(Vec2 p) {
        put_number(out_, p.x, precision_);
        out_ += ' ';
        put_number(out_, p.y, precision_);
    }

    std::string& out_;
    const std::optional<uint32_t>& precision_;
    Vec2 current_, pending_;
    bool has_pending_ = false;
    char command_ = 0;
};

// Chains are stored in one direction but may be used in either. Only the first use moves the pen;
// later ones must begin where the previous one ended.
void write_contour(PathWriter& path, const Outline& outline, const ChainShapes& shapes, const trace::Contour& contour) {
    bool first = true;
    for (uint32_t u = contour.first; u < contour.end; ++u) {
        const trace::ChainUse use = outline.uses[u];
        const trace::ChainShape& shape = shapes.chains[use.chain];
        const trace::Segment* seg = shapes.segments.data();
        if (!use.reversed) {
            if (first) path.move(shape.start);
            for (uint32_t i = shape.first; i < shape.end; ++i)
                seg[i].cubic ? path.cubic(seg[i].c1, seg[i].c2, seg[i].to) : path.line(seg[i].to);
        } else {
            if (first) path.move(seg[shape.end - 1].to);
            // Backwards, segment i ends where segment i - 1 ended, or at the chain's start for the
            // first, and a cubic's control points swap. A chain from A through B to C is written
            // as move C, line B, line A.
            for (uint32_t i = shape.end; i-- > shape.first;) {
                const Vec2 to = i > shape.first ? seg[i - 1].to : shape.start;
                seg[i].cubic ? path.cubic(seg[i].c2, seg[i].c1, to) : path.line(to);
            }
        }
        first = false;
    }
    path.close();
}

// Both digits are written even for small values, so 10 gives 0a and the fill keeps six digits.
void put_hex(std::string& out, uint8_t value) {
    constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[value >> 4];
    out += kDigits[value & 15];
}

}  // namespace

std::string trace_pixels(const RgbaImage& image, const TracingConfig& config) {
    const RegionMap map = trace::segment(image, config);
    const Outline outline = trace::trace_outline(map);
    const ChainShapes shapes = trace::fit_chains(outline, config);

    // Larger regions first, so that later (smaller) ones lie on top.
    std::vector<uint32_t> order(map.regions.size());
    std::iota(order.begin(), order.end(), 0u);
    // The stable sort leaves regions of equal area in index order, which keeps the output the same
    // from run to run.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return map.regions[a].area > map.regions[b].area; });
    std::vector<int32_t> rank(map.regions.size());
    // Inverts the order: with order 2, 0, 1 the ranks of regions 0, 1, 2 are 1, 2, 0.
    for (uint32_t i = 0; i < order.size(); ++i) rank[order[i]] = int32_t(i);
    const std::vector<uint8_t> open = open_holes(map, outline, rank, config.hierarchy);

    std::string out;
    out.reserve(64 + shapes.segments.size() * 16);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"";
    out += std::to_string(image.width);
    out += "\" height=\"";
    out += std::to_string(image.height);
    out += "\">\n";
    for (uint32_t region : order) {
        out += "<path d=\"";
        PathWriter path(out, config.path_precision);
        for (uint32_t c = outline.region_contours[region]; c < outline.region_contours[region + 1]; ++c)
            if (!outline.contours[c].hole || open[c]) write_contour(path, outline, shapes, outline.contours[c]);
        const trace::Region& r = map.regions[region];
        out += "\" fill=\"#";
        put_hex(out, r.r), put_hex(out, r.g), put_hex(out, r.b);
        out += '"';
        // Opaque regions leave the attribute out, as SVG's default is 1. An alpha of 128 is
        // written as 0.502.
        if (r.a < 255) {
            out += " fill-opacity=\"";
            put_number(out, r.a / 255.0, 3);
            out += '"';
        }
        out += "/>\n";
    }
    out += "</svg>\n";
    return out;
}

}  // namespace vector
