#include "vector/trace_outline.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace vector::trace {
namespace {

// Directions on screen (y down): east, south, west, north.
constexpr int kDx[4] = {1, 0, -1, 0};
constexpr int kDy[4] = {0, 1, 0, -1};
int left_of(int d) { return (d + 3) & 3; }
int right_of(int d) { return (d + 1) & 3; }
int back_of(int d) { return (d + 2) & 3; }

bool paints(uint32_t label) { return label < kOutside; }

int direction(Point from, Point to) {
    if (to.x > from.x) return 0;
    if (to.y > from.y) return 1;
    if (to.x < from.x) return 2;
    return 3;
}

class EdgeGrid {
public:
    explicit EdgeGrid(const RegionMap& map)
        : map_(map), w_(int(map.width)), h_(int(map.height)),
          seen_h_(size_t(map.width) * (map.height + 1), 0), seen_v_(size_t(map.width + 1) * map.height, 0) {}

    int width() const { return w_; }
    int height() const { return h_; }

    uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return kOutside;
        return map_.labels[size_t(y) * w_ + x];
    }

    // The labels on the left and on the right of the pixel edge that leaves
    // corner (x, y) in direction d.
    std::pair<uint32_t, uint32_t> sides(int x, int y, int d) const {
        switch (d) {
        case 0: return {at(x, y - 1), at(x, y)};
        case 1: return {at(x, y), at(x - 1, y)};
        case 2: return {at(x - 1, y), at(x - 1, y - 1)};
        default: return {at(x - 1, y - 1), at(x, y - 1)};
        }
    }

    bool is_edge(int x, int y, int d) const {
        const auto [l, r] = sides(x, y, d);
        return l != r && (paints(l) || paints(r));
    }

    uint8_t& seen(int x, int y, int d) {
        switch (d) {
        case 0: return seen_h_[size_t(y) * w_ + x];
        case 2: return seen_h_[size_t(y) * w_ + x - 1];
        case 1: return seen_v_[size_t(y) * (w_ + 1) + x];
        default: return seen_v_[size_t(y - 1) * (w_ + 1) + x];
        }
    }

    // Chains end where three or more edges meet, where the regions on
    // either side change (the picture's edge beside a transparent run), and
    // at the picture's corners, so that a smoothed chain never rounds them.
    bool is_junction(int x, int y) const {
        const uint32_t tl = at(x - 1, y - 1), tr = at(x, y - 1), bl = at(x - 1, y), br = at(x, y);
        if (tl == tr && tl == bl && tl == br) return false;
        int edges[4], degree = 0;
        for (int d = 0; d < 4; ++d)
            if (is_edge(x, y, d)) edges[degree++] = d;
        if (degree != 2) return degree > 2;
        if ((x == 0 || x == w_) && (y == 0 || y == h_)) return true;
        const auto a = sides(x, y, edges[0]), b = sides(x, y, edges[1]);
        return !((a.first == b.first && a.second == b.second) || (a.first == b.second && a.second == b.first));
    }

private:
    const RegionMap& map_;
    int w_, h_;
    std::vector<uint8_t> seen_h_;  // horizontal edge from corner (x, y) to (x + 1, y): y * w + x
    std::vector<uint8_t> seen_v_;  // vertical edge from corner (x, y) to (x, y + 1): y * (w + 1) + x
};

void walk(EdgeGrid& grid, int x0, int y0, int d0, bool closed, Outline& out) {
    Chain chain;
    chain.first = uint32_t(out.points.size());
    chain.closed = closed;
    std::tie(chain.left, chain.right) = grid.sides(x0, y0, d0);
    out.points.push_back({x0, y0});
    int x = x0, y = y0, d = d0;
    for (;;) {
        grid.seen(x, y, d) = 1;
        x += kDx[d], y += kDy[d];
        if (closed ? (x == x0 && y == y0) : grid.is_junction(x, y)) {
            out.points.push_back({x, y});
            break;
        }
        // Not a junction: exactly one edge goes on.
        int next = left_of(d);
        if (!grid.is_edge(x, y, next)) next = grid.is_edge(x, y, d) ? d : right_of(d);
        if (next != d) out.points.push_back({x, y});
        d = next;
    }
    chain.end = uint32_t(out.points.size());
    out.chains.push_back(chain);
}

int64_t twice_area(const Outline& out, const Chain& chain) {
    int64_t sum = 0;
    for (uint32_t i = chain.first; i + 1 < chain.end; ++i) {
        const Point a = out.points[i], b = out.points[i + 1];
        sum += int64_t(a.x) * b.y - int64_t(b.x) * a.y;
    }
    return sum;
}

// One chain as one region walks it.
struct Use {
    ChainUse use;
    uint64_t from = 0, to = 0;  // corner numbers
    int first_dir = 0, last_dir = 0;
};

void build_contours(const RegionMap& map, Outline& out) {
    const uint32_t regions = uint32_t(map.regions.size());
    const uint64_t row = uint64_t(map.width) + 1;
    auto corner = [&](Point p) { return uint64_t(p.y) * row + uint64_t(p.x); };

    std::vector<uint32_t> offsets(regions + 1, 0);
    for (const Chain& c : out.chains) {
        if (paints(c.left)) ++offsets[c.left + 1];
        if (paints(c.right)) ++offsets[c.right + 1];
    }
    for (uint32_t r = 0; r < regions; ++r) offsets[r + 1] += offsets[r];
    std::vector<Use> uses(offsets[regions]);
    {
        std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
        for (uint32_t i = 0; i < out.chains.size(); ++i) {
            const Chain& c = out.chains[i];
            const Point first = out.points[c.first], second = out.points[c.first + 1];
            const Point before_last = out.points[c.end - 2], last = out.points[c.end - 1];
            const int forward_first = direction(first, second), forward_last = direction(before_last, last);
            if (paints(c.left))
                uses[fill[c.left]++] = Use{{i, false}, corner(first), corner(last), forward_first, forward_last};
            if (paints(c.right))
                uses[fill[c.right]++] =
                    Use{{i, true}, corner(last), corner(first), back_of(forward_last), back_of(forward_first)};
        }
    }
    std::vector<int64_t> areas(out.chains.size());
    for (size_t i = 0; i < out.chains.size(); ++i) areas[i] = twice_area(out, out.chains[i]);

    std::vector<uint8_t> used(uses.size(), 0);
    std::vector<std::pair<uint64_t, uint32_t>> starts;  // corner, index into uses
    out.region_contours.assign(regions + 1, 0);
    for (uint32_t r = 0; r < regions; ++r) {
        const uint32_t begin = offsets[r], end = offsets[r + 1];
        starts.clear();
        for (uint32_t i = begin; i < end; ++i)
            if (!out.chains[uses[i].use.chain].closed) starts.push_back({uses[i].from, i});
        std::sort(starts.begin(), starts.end());
        const uint32_t first_contour = uint32_t(out.contours.size());
        for (uint32_t i = begin; i < end; ++i) {
            if (used[i]) continue;
            Contour contour;
            contour.first = uint32_t(out.uses.size());
            int64_t area = 0;
            uint32_t current = i;
            for (;;) {
                used[current] = 1;
                out.uses.push_back(uses[current].use);
                area += uses[current].use.reversed ? -areas[uses[current].use.chain] : areas[uses[current].use.chain];
                if (out.chains[uses[current].use.chain].closed) break;
                auto at = std::lower_bound(starts.begin(), starts.end(), std::pair<uint64_t, uint32_t>{uses[current].to, 0});
                if (at == starts.end() || at->first != uses[current].to) break;  // cannot happen: every corner is passed through
                // One chain leaves a corner for this region, or two where the
                // region touches itself diagonally: then the left turn keeps
                // to the pixel just walked round (4-connectivity), the right
                // one crosses to the other (a region joined across corners).
                uint32_t next = at->second;
                const int turn = map.diagonal ? right_of(uses[current].last_dir) : left_of(uses[current].last_dir);
                if (at + 1 != starts.end() && (at + 1)->first == uses[current].to && uses[next].first_dir != turn)
                    next = (at + 1)->second;
                if (next == i || used[next]) break;
                current = next;
            }
            contour.end = uint32_t(out.uses.size());
            contour.hole = area > 0;
            out.contours.push_back(contour);
        }
        // The outer contour first.
        for (uint32_t c = first_contour; c < out.contours.size(); ++c)
            if (!out.contours[c].hole) {
                std::swap(out.contours[first_contour], out.contours[c]);
                break;
            }
        out.region_contours[r + 1] = uint32_t(out.contours.size());
    }
}

}  // namespace

Outline trace_outline(const RegionMap& map) {
    Outline out;
    out.region_contours.assign(map.regions.size() + 1, 0);
    if (map.width == 0 || map.height == 0) return out;
    EdgeGrid grid(map);
    const int w = grid.width(), h = grid.height();
    for (int y = 0; y <= h; ++y)
        for (int x = 0; x <= w; ++x) {
            if (!grid.is_junction(x, y)) continue;
            for (int d = 0; d < 4; ++d)
                if (grid.is_edge(x, y, d) && !grid.seen(x, y, d)) walk(grid, x, y, d, false, out);
        }
    // What is left are loops through no junction; each is met first at its
    // top-left horizontal edge, whose left end is a turn.
    for (int y = 0; y <= h; ++y)
        for (int x = 0; x < w; ++x)
            if (grid.is_edge(x, y, 0) && !grid.seen(x, y, 0)) walk(grid, x, y, 0, true, out);
    build_contours(map, out);
    return out;
}

}  // namespace vector::trace
