#include "vector/trace_regions.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <tuple>

namespace vector::trace {
namespace {

// Colour mode: 0 is a transparent pixel; every other key has a non-zero
// alpha byte. Binary mode: kBlack or kWhite.
constexpr uint32_t kTransparentKey = 0;
constexpr uint32_t kBlack = 1;
constexpr uint32_t kWhite = 2;

std::vector<uint32_t> cut_colours(const RgbaImage& image, const TracingConfig& config) {
    const size_t count = size_t(image.width) * image.height;
    std::vector<uint32_t> keys(count);
    const uint8_t* p = image.pixels.data();
    if (config.color_mode == ColorMode::Binary) {
        for (size_t i = 0; i < count; ++i, p += 4) {
            // Luminance over white: transparency lightens, so a faint shape stays background.
            const uint32_t luma = 299u * p[0] + 587u * p[1] + 114u * p[2];  // 0..255000
            const uint32_t over_white = (luma * p[3] + 255000u * (255u - p[3])) / 255u;
            keys[i] = over_white < 128000u ? kBlack : kWhite;
        }
        return keys;
    }
    const int bits = std::clamp(config.color_precision, 1, 8);
    const uint32_t mask = (0xFFu << (8 - bits)) & 0xFFu;
    for (size_t i = 0; i < count; ++i, p += 4) {
        if (p[3] == 0) {
            keys[i] = kTransparentKey;
            continue;
        }
        const uint32_t alpha = std::max<uint32_t>(p[3] & mask, 1);
        keys[i] = (p[0] & mask) << 24 | (p[1] & mask) << 16 | (p[2] & mask) << 8 | alpha;
    }
    return keys;
}

uint32_t find(std::vector<uint32_t>& parent, uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// Per-region sums while regions merge; the root of a merged set holds them.
struct Stats {
    std::vector<uint32_t> area;
    std::vector<uint32_t> sum;     // 4 per region: R, G, B, A of the pixels its colour stands for
    std::vector<uint32_t> weight;  // how many pixels those are; at most 2^32 / 255
    std::vector<uint32_t> key;
    std::vector<uint32_t> seed;  // one pixel of the region

    double distance(uint32_t a, uint32_t b) const {
        double d = 0;
        for (int c = 0; c < 4; ++c)
            d += std::fabs(double(sum[4 * a + c]) / weight[a] - double(sum[4 * b + c]) / weight[b]);
        return d;
    }
};

// A merged layer takes the mean of both; a speckle takes the colour of what
// absorbs it, so that flat areas keep their exact colour.
enum class Colour { Blend, Absorb };

class RegionSets {
public:
    explicit RegionSets(Stats& stats) : stats_(stats), parent_(stats.area.size()) {
        for (uint32_t i = 0; i < parent_.size(); ++i) parent_[i] = i;
    }
    uint32_t find(uint32_t i) { return trace::find(parent_, i); }

    // `into` keeps its key (binary mode: the class the merged region shows).
    uint32_t merge(uint32_t from, uint32_t into, Colour colour) {
        // The larger set becomes the root so that finds stay short.
        uint32_t root = into, child = from;
        if (stats_.area[from] > stats_.area[into] || (stats_.area[from] == stats_.area[into] && from < into))
            std::swap(root, child);
        parent_[child] = root;
        stats_.key[root] = stats_.key[into];
        stats_.area[root] += stats_.area[child];
        if (colour == Colour::Blend) {
            stats_.weight[root] += stats_.weight[child];
            for (int c = 0; c < 4; ++c) stats_.sum[4 * root + c] += stats_.sum[4 * child + c];
        } else if (root != into) {
            stats_.weight[root] = stats_.weight[into];
            for (int c = 0; c < 4; ++c) stats_.sum[4 * root + c] = stats_.sum[4 * into + c];
        }
        return root;
    }

private:
    Stats& stats_;
    std::vector<uint32_t> parent_;
};

// 4-connected components of equal keys; labels numbered in scan order of
// each component's first pixel. Transparent pixels get kBackground.
// `diagonal_key` also joins across corners (kTransparentKey: none does).
std::vector<uint32_t> label_components(const std::vector<uint32_t>& keys, uint32_t width, uint32_t height,
                                       uint32_t diagonal_key, uint32_t& count) {
    const size_t n = keys.size();
    std::vector<uint32_t> parent(n);
    for (size_t i = 0; i < n; ++i) parent[i] = uint32_t(i);
    auto unite = [&](uint32_t a, uint32_t b) {
        a = find(parent, a), b = find(parent, b);
        if (a < b) parent[b] = a;
        else if (b < a) parent[a] = b;
    };
    for (uint32_t y = 0; y < height; ++y) {
        const size_t row = size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = row + x;
            if (keys[i] == kTransparentKey) continue;
            if (x > 0 && keys[i - 1] == keys[i]) unite(uint32_t(i), uint32_t(i - 1));
            if (y > 0 && keys[i - width] == keys[i]) unite(uint32_t(i), uint32_t(i - width));
            if (y > 0 && keys[i] == diagonal_key) {
                if (x > 0 && keys[i - width - 1] == keys[i]) unite(uint32_t(i), uint32_t(i - width - 1));
                if (x + 1 < width && keys[i - width + 1] == keys[i]) unite(uint32_t(i), uint32_t(i - width + 1));
            }
        }
    }
    // Every parent points at a lower or equal index, so one forward pass
    // flattens and a second renumbers in place.
    for (size_t i = 0; i < n; ++i) parent[i] = parent[parent[i]];
    uint32_t next = 0;
    for (size_t i = 0; i < n; ++i) {
        if (keys[i] == kTransparentKey) parent[i] = kBackground;
        else if (parent[i] == i) parent[i] = next++;
        else parent[i] = parent[parent[i]];
    }
    count = next;
    return parent;
}

// Touching pairs of distinct regions, each once, ordered.
std::vector<uint64_t> touching_pairs(const std::vector<uint32_t>& labels, uint32_t width, uint32_t height) {
    std::vector<uint64_t> pairs;
    pairs.reserve(labels.size() / 2);
    uint64_t last = ~uint64_t(0);
    auto add = [&](uint32_t a, uint32_t b) {
        if (a == b || a == kBackground || b == kBackground) return;
        const uint64_t pair = a < b ? (uint64_t(a) << 32 | b) : (uint64_t(b) << 32 | a);
        if (pair != last) pairs.push_back(pair), last = pair;
    };
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* row = labels.data() + size_t(y) * width;
        for (uint32_t x = 0; x + 1 < width; ++x) add(row[x], row[x + 1]);
        if (y + 1 < height)
            for (uint32_t x = 0; x < width; ++x) add(row[x], row[x + width]);
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

// Kruskal-like: pairs in order of their initial distance; each joins when
// the two merged sets' current means are still closer than the limit, so a
// gradient ends up in bands instead of one run-away layer.
void merge_close_colours(const std::vector<uint64_t>& pairs, Stats& stats, RegionSets& sets, int32_t layer_difference) {
    constexpr uint32_t kBuckets = 4 * 255 + 1;
    // A counting sort by rounded distance keeps equal distances in pair
    // order; pairs beyond the limit (after rounding) can never join.
    const uint32_t limit = uint32_t(std::clamp<int32_t>(layer_difference, 0, kBuckets - 1));
    std::vector<uint32_t> start(limit + 2, 0);
    std::vector<uint16_t> weight(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        const uint32_t a = uint32_t(pairs[i] >> 32), b = uint32_t(pairs[i]);
        weight[i] = uint16_t(std::min<long>(std::lround(stats.distance(a, b)), kBuckets - 1));
        if (weight[i] <= limit) ++start[weight[i] + 1];
    }
    for (uint32_t w = 0; w <= limit; ++w) start[w + 1] += start[w];
    std::vector<uint32_t> order(start[limit + 1]);
    for (size_t i = 0; i < pairs.size(); ++i)
        if (weight[i] <= limit) order[start[weight[i]]++] = uint32_t(i);
    for (uint32_t i : order) {
        const uint32_t a = sets.find(uint32_t(pairs[i] >> 32)), b = sets.find(uint32_t(pairs[i]));
        if (a != b && stats.distance(a, b) < layer_difference) sets.merge(a, b, Colour::Blend);
    }
}

// Smallest first; a region below the area joins the touching region of the
// nearest mean colour (then the larger, then the lower number), found by
// walking its pixels, which are few by definition.
void merge_speckles(const std::vector<uint32_t>& labels, uint32_t width, uint32_t height, bool diagonal,
                    Stats& stats, RegionSets& sets, uint64_t min_area, std::vector<uint8_t>& removed) {
    using Entry = std::pair<uint32_t, uint32_t>;  // area, root
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (uint32_t r = 0; r < stats.area.size(); ++r)
        if (sets.find(r) == r && stats.area[r] < min_area) queue.push({stats.area[r], r});

    std::vector<uint32_t> stamp(labels.size(), 0);
    std::vector<uint32_t> stack;
    uint32_t visit = 0;
    while (!queue.empty()) {
        const auto [area, region] = queue.top();
        queue.pop();
        if (sets.find(region) != region || stats.area[region] != area) continue;  // stale entry
        ++visit;
        uint32_t best = kBackground;
        double best_distance = 0;
        stack.assign(1, stats.seed[region]);
        stamp[stats.seed[region]] = visit;
        while (!stack.empty()) {
            const uint32_t p = stack.back();
            stack.pop_back();
            const uint32_t x = p % width, y = p / width;
            const uint32_t around[4] = {x > 0 ? p - 1 : kBackground, x + 1 < width ? p + 1 : kBackground,
                                        y > 0 ? p - width : kBackground, y + 1 < height ? p + width : kBackground};
            for (uint32_t q : around) {
                if (q == kBackground || labels[q] == kBackground || stamp[q] == visit) continue;
                const uint32_t other = sets.find(labels[q]);
                if (other == region) {
                    stamp[q] = visit;
                    stack.push_back(q);
                    continue;
                }
                const double d = stats.distance(region, other);
                if (best == kBackground ||
                    std::tuple(d, -double(stats.area[other]), other) < std::tuple(best_distance, -double(stats.area[best]), best))
                    best = other, best_distance = d;
            }
            // A region joined across corners is walked across them too;
            // what it absorbs still comes from the sides.
            if (!diagonal) continue;
            const uint32_t corners[4] = {x > 0 && y > 0 ? p - width - 1 : kBackground,
                                         x + 1 < width && y > 0 ? p - width + 1 : kBackground,
                                         x > 0 && y + 1 < height ? p + width - 1 : kBackground,
                                         x + 1 < width && y + 1 < height ? p + width + 1 : kBackground};
            for (uint32_t q : corners) {
                if (q == kBackground || labels[q] == kBackground || stamp[q] == visit) continue;
                if (sets.find(labels[q]) != region) continue;
                stamp[q] = visit;
                stack.push_back(q);
            }
        }
        if (best == kBackground) {
            removed[region] = 1;
            continue;
        }
        const uint32_t root = sets.merge(region, best, Colour::Absorb);
        if (stats.area[root] < min_area) queue.push({stats.area[root], root});
    }
}

}  // namespace

RegionMap segment(const RgbaImage& image, const TracingConfig& config) {
    RegionMap map;
    map.width = image.width;
    map.height = image.height;
    const size_t n = size_t(image.width) * image.height;
    if (n == 0 || image.pixels.size() < n * 4) {
        map.width = map.height = 0;
        return map;
    }
    const bool binary = config.color_mode == ColorMode::Binary;
    const std::vector<uint32_t> keys = cut_colours(image, config);
    uint32_t count = 0;
    map.diagonal = binary;
    std::vector<uint32_t> labels = label_components(keys, image.width, image.height, binary ? kBlack : kTransparentKey, count);

    Stats stats;
    stats.area.assign(count, 0);
    stats.sum.assign(size_t(count) * 4, 0);
    stats.weight.assign(count, 0);
    stats.key.assign(count, 0);
    stats.seed.assign(count, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t r = labels[i];
        if (r == kBackground) continue;
        ++stats.weight[r];
        if (stats.area[r]++ == 0) stats.seed[r] = uint32_t(i), stats.key[r] = keys[i];
        const uint8_t* p = image.pixels.data() + i * 4;
        for (int c = 0; c < 4; ++c) stats.sum[4 * size_t(r) + c] += p[c];
    }

    RegionSets sets(stats);
    std::vector<uint8_t> removed(count, 0);
    if (!binary && config.layer_difference > 0) {
        const std::vector<uint64_t> pairs = touching_pairs(labels, image.width, image.height);
        merge_close_colours(pairs, stats, sets, config.layer_difference);
    }
    const uint64_t speckle = std::min<uint64_t>(config.filter_speckle, 0xFFFF);
    if (speckle > 1) merge_speckles(labels, image.width, image.height, binary, stats, sets, speckle * speckle, removed);

    // Final numbering in scan order of first pixels.
    std::vector<uint32_t> final_index(count, kBackground);
    for (size_t i = 0; i < n; ++i) {
        if (labels[i] == kBackground) continue;
        const uint32_t root = sets.find(labels[i]);
        if (removed[root] || (binary && stats.key[root] == kWhite)) {
            labels[i] = kBackground;
            continue;
        }
        if (final_index[root] == kBackground) {
            final_index[root] = uint32_t(map.regions.size());
            Region region;
            region.area = stats.area[root];
            if (!binary) {
                const uint32_t* s = &stats.sum[4 * size_t(root)];
                const uint32_t w = stats.weight[root];
                region.r = uint8_t((s[0] + w / 2) / w);
                region.g = uint8_t((s[1] + w / 2) / w);
                region.b = uint8_t((s[2] + w / 2) / w);
                region.a = uint8_t((s[3] + w / 2) / w);
            }
            map.regions.push_back(region);
        }
        labels[i] = final_index[root];
    }
    map.labels = std::move(labels);
    return map;
}

}  // namespace vector::trace
