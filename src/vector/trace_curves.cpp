#include "vector/trace_curves.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vector::trace {
namespace {

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(double k, Vec2 a) { return {k * a.x, k * a.y}; }
double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
double length(Vec2 a) { return std::sqrt(dot(a, a)); }

Vec2 unit_or(Vec2 v, Vec2 fallback) {
    const double l = length(v);
    return l > 1e-12 ? (1 / l) * v : fallback;
}

double distance_to_segment(Vec2 p, Vec2 a, Vec2 b) {
    const Vec2 ab = b - a;
    const double l2 = dot(ab, ab);
    if (l2 == 0) return length(p - a);
    const double t = std::clamp(dot(p - a, ab) / l2, 0.0, 1.0);
    return length(p - (a + t * ab));
}

// p moved towards `from` to at most `reach` away.
Vec2 nearer(Vec2 from, Vec2 p, double reach) {
    const double l = length(p - from);
    return l > reach ? from + (reach / l) * (p - from) : p;
}

// Turning at b, in degrees: 0 straight on, 180 straight back.
double turning(Vec2 a, Vec2 b, Vec2 c) {
    const Vec2 u = b - a, v = c - b;
    return std::fabs(std::atan2(cross(u, v), dot(u, v))) * (180 / std::numbers::pi);
}

// Run midpoints of a digital straight line lie on one line; of a rougher
// edge within half a pixel of it. An offered corner lies half a pixel off
// the midpoints beside it, and stays when it is that far out.
constexpr double kPolygonTolerance = 0.5;
constexpr double kCornerTolerance = 0.35;
// Smoothed bends beyond this are cut before the subdivision; the polygon of
// a circle a few pixels across turns by less at each point.
constexpr double kBendAngle = 35;
// How far a fitted cubic may stray from the smoothed points before the
// piece is cut in two.
constexpr double kFitTolerance = 0.75;

struct Scratch {
    std::vector<Vec2> points;        // the polygon, then the smoothed points
    std::vector<uint8_t> pixel_corner;  // per polygon point: a pixel corner between two long runs
    std::vector<Vec2> seq, next_points;
    std::vector<uint8_t> seq_fixed, corner, next_corner;
    std::vector<uint8_t> keep;
    std::vector<std::pair<uint32_t, uint32_t>> stack;
    std::vector<double> params;
};

// Douglas-Peucker over points [a, b] of s.seq, appending the kept ones after
// a to s.points.
void simplify(uint32_t a, uint32_t b, Scratch& s) {
    const std::vector<Vec2>& in = s.seq;
    s.keep.assign(b - a + 1, 0);
    s.keep.front() = s.keep.back() = 1;
    s.stack.assign(1, {a, b});
    while (!s.stack.empty()) {
        const auto [i, j] = s.stack.back();
        s.stack.pop_back();
        double worst = 0;
        uint32_t at = 0;
        for (uint32_t k = i + 1; k < j; ++k) {
            const double d = distance_to_segment(in[k], in[i], in[j]) -
                             (s.seq_fixed[k] == 2 ? kCornerTolerance : kPolygonTolerance);
            if (d > worst) worst = d, at = k;
        }
        if (worst > 0) {
            s.keep[at - a] = 1;
            s.stack.push_back({i, at});
            s.stack.push_back({at, j});
        }
    }
    for (uint32_t k = a + 1; k <= b; ++k)
        if (s.keep[k - a]) s.points.push_back(in[k]), s.pixel_corner.push_back(s.seq_fixed[k]);
}

// Straight runs stand for straight edges in polygons; under a spline their
// ends would hold on to every one-pixel wobble of the edge, the midpoints
// are the smoother guide.
enum class RunPoints { Ends, Middle };

// The polygon of a chain, both ends included (a loop ends where it starts).
// A digital line or curve steps by single pixels in one direction, so a
// turn between two runs of at least two pixels is a real corner and stays;
// elsewhere points along the runs (midpoints of short ones, the inner ends
// of long ones, or all midpoints) stand for the staircase, and points within the tolerance of
// a straight line become one segment.
void polygon(const Outline& outline, const Chain& chain, RunPoints runs_kept, Scratch& s) {
    const Point* t = outline.points.data() + chain.first;
    const uint32_t runs = chain.end - chain.first - 1;
    auto run_length = [&](uint32_t i) { return std::abs(t[i + 1].x - t[i].x) + std::abs(t[i + 1].y - t[i].y); };
    auto as_vec = [](Point p) { return Vec2{double(p.x), double(p.y)}; };

    std::vector<Vec2>& seq = s.seq;
    std::vector<uint8_t>& fixed = s.seq_fixed;
    seq.clear(), fixed.clear();
    // Run i - k for k runs back (negative: forward); 0 beyond an open chain's ends.
    auto run_at = [&](uint32_t i, int k) -> int32_t {
        const int64_t j = int64_t(i) - k;
        if (chain.closed) return run_length(uint32_t(((j % runs) + runs) % runs));
        return j >= 0 && j < int64_t(runs) ? run_length(uint32_t(j)) : 0;
    };
    for (uint32_t i = 0; i < runs; ++i) {
        const bool first = i == 0 && !chain.closed;
        const int32_t before = run_at(i, 1), after = run_at(i, 0);
        if (first || (before >= 2 && after >= 2)) {
            seq.push_back(as_vec(t[i])), fixed.push_back(1);
        } else if ((before == 1 && after >= 3 && run_at(i, 2) <= 1) || (after == 1 && before >= 3 && run_at(i, -1) <= 1)) {
            // A long run, a single step, then single pixels the long run's
            // way: no digital line or curve looks like that, a flat side
            // meeting a steep one does. That corner is offered, not kept.
            seq.push_back(as_vec(t[i])), fixed.push_back(2);
        }
        const Vec2 a = as_vec(t[i]), b = as_vec(t[i + 1]);
        if (after >= 3 && runs_kept == RunPoints::Ends) {
            // A long run is a straight piece of the edge up to a pixel from
            // its ends; one midpoint would let its ends drift off.
            const Vec2 step = (1.0 / after) * (b - a);
            seq.push_back(a + step), fixed.push_back(0);
            seq.push_back(b - step), fixed.push_back(0);
        } else {
            seq.push_back(0.5 * (a + b)), fixed.push_back(0);
        }
    }
    if (chain.closed) {
        // Begin a loop at a corner if it has one, so that it is no exception.
        const size_t corner = size_t(std::find(fixed.begin(), fixed.end(), 1) - fixed.begin());
        if (corner < fixed.size()) {
            std::rotate(seq.begin(), seq.begin() + corner, seq.end());
            std::rotate(fixed.begin(), fixed.begin() + corner, fixed.end());
        }
        seq.push_back(seq.front()), fixed.push_back(fixed.front());
    } else {
        seq.push_back(as_vec(t[runs])), fixed.push_back(1);
    }

    s.points.assign(1, seq.front());
    s.pixel_corner.assign(1, fixed.front());
    const uint32_t last = uint32_t(seq.size() - 1);
    uint32_t from = 0;
    if (chain.closed && fixed.front() != 1) {
        // A loop without corners: cut at its first point and the point farthest from it.
        uint32_t far = 1;
        for (uint32_t k = 1; k < last; ++k)
            if (length(seq[k] - seq[0]) > length(seq[far] - seq[0])) far = k;
        simplify(0, far, s);
        from = far;
    }
    for (uint32_t k = from + 1; k <= last; ++k)
        if (fixed[k] == 1 || k == last) simplify(from, k, s), from = k;
    // A loop this small would fold flat; it keeps its staircase.
    if (chain.closed && s.points.size() < 4) {
        s.points.clear();
        for (uint32_t i = 0; i <= runs; ++i) s.points.push_back(as_vec(t[i]));
        s.pixel_corner.assign(s.points.size(), 1);
    }
}

class SplineFitter {
public:
    SplineFitter(const std::vector<Vec2>& q, const std::vector<uint8_t>& corner, bool cyclic,
                 std::vector<double>& params, std::vector<Segment>& out)
        : q_(q), corner_(corner), cyclic_(cyclic), m_(uint32_t(q.size() - 1)), params_(params), out_(out) {}

    // Tangent at point i, pointing along the chain; one-sided at corners.
    Vec2 tangent_leaving(uint32_t i) const {
        const Vec2 chord = unit_or(q_[i + 1] - q_[i], {1, 0});
        if (corner_[i]) return chord;
        return unit_or(q_[i + 1] - (i > 0 ? q_[i - 1] : q_[m_ - 1]), chord);
    }
    Vec2 tangent_arriving(uint32_t i) const {
        const Vec2 chord = unit_or(q_[i] - q_[i - 1], {1, 0});
        if (corner_[i]) return chord;
        return unit_or((i < m_ ? q_[i + 1] : q_[1]) - q_[i - 1], chord);
    }

    void fit(uint32_t s, uint32_t e) { fit(s, e, tangent_leaving(s), tangent_arriving(e)); }

private:
    void fit(uint32_t s, uint32_t e, Vec2 t0, Vec2 t1) {
        const Vec2 p0 = q_[s], p3 = q_[e];
        const Vec2 chord = p3 - p0;
        const double chord_length = length(chord);
        if (straight(s, e, t0, t1)) {
            out_.push_back({{}, {}, p3, false});
            return;
        }
        double a0 = chord_length / 3, a1 = chord_length / 3;
        if (e > s + 1) {
            // Least squares for the two tangent lengths, chord-length parameters.
            params_.assign(e - s + 1, 0);
            for (uint32_t k = s + 1; k <= e; ++k) params_[k - s] = params_[k - s - 1] + length(q_[k] - q_[k - 1]);
            const double total = params_.back();
            double c00 = 0, c01 = 0, c11 = 0, x0 = 0, x1 = 0;
            for (uint32_t k = s; k <= e && total > 0; ++k) {
                const double u = params_[k - s] / total, v = 1 - u;
                const double b0 = v * v * v, b1 = 3 * u * v * v, b2 = 3 * u * u * v, b3 = u * u * u;
                const Vec2 d0 = b1 * t0, d1 = (-b2) * t1;
                const Vec2 rest = q_[k] - ((b0 + b1) * p0 + (b2 + b3) * p3);
                c00 += dot(d0, d0), c01 += dot(d0, d1), c11 += dot(d1, d1);
                x0 += dot(rest, d0), x1 += dot(rest, d1);
            }
            const double det = c00 * c11 - c01 * c01;
            if (std::fabs(det) > 1e-12) {
                const double l0 = (x0 * c11 - x1 * c01) / det, l1 = (c00 * x1 - c01 * x0) / det;
                const double span = std::max(chord_length, 1e-9);
                if (l0 > 1e-3 * span && l1 > 1e-3 * span && l0 < 3 * span && l1 < 3 * span) a0 = l0, a1 = l1;
            }
        }
        const Vec2 c1 = p0 + a0 * t0, c2 = p3 - a1 * t1;
        if (e > s + 1) {
            double worst = 0;
            uint32_t at = s;
            const double total = params_.back();
            for (uint32_t k = s + 1; k < e; ++k) {
                const double u = total > 0 ? params_[k - s] / total : 0.5, v = 1 - u;
                const Vec2 b = (v * v * v) * p0 + (3 * u * v * v) * c1 + (3 * u * u * v) * c2 + (u * u * u) * p3;
                const double d = length(b - q_[k]);
                if (d > worst) worst = d, at = k;
            }
            if (worst > kFitTolerance) {
                const Vec2 t = unit_or(q_[at + 1] - q_[at - 1], unit_or(chord, {1, 0}));
                fit(s, at, t0, t);
                fit(at, e, t, t1);
                return;
            }
        }
        out_.push_back({c1, c2, p3, true});
    }

    // All points on the chord and both tangents along it: a line says it all.
    bool straight(uint32_t s, uint32_t e, Vec2 t0, Vec2 t1) const {
        const Vec2 chord = q_[e] - q_[s];
        const double l = length(chord);
        if (l < 1e-9) return false;
        const Vec2 dir = (1 / l) * chord;
        if (dot(dir, t0) < 0.9999 || dot(dir, t1) < 0.9999) return false;
        for (uint32_t k = s + 1; k < e; ++k)
            if (std::fabs(cross(q_[k] - q_[s], dir)) > 0.05) return false;
        return true;
    }

    const std::vector<Vec2>& q_;
    const std::vector<uint8_t>& corner_;
    [[maybe_unused]] bool cyclic_;
    uint32_t m_;
    std::vector<double>& params_;
    std::vector<Segment>& out_;
};

void spline(const TracingConfig& config, bool closed, Scratch& s, std::vector<Segment>& out) {
    std::vector<Vec2>& q = s.points;
    std::vector<uint8_t>& corner = s.corner;
    uint32_t m = uint32_t(q.size() - 1);  // q[m] is the last point; closed: q[m] == q[0]
    corner.assign(m + 1, 0);
    const double corner_limit = config.corner_threshold;
    bool cyclic = false;
    if (!closed) {
        corner[0] = corner[m] = 1;  // junctions
        for (uint32_t i = 1; i < m; ++i) corner[i] = turning(q[i - 1], q[i], q[i + 1]) > corner_limit;
    } else if (m >= 2) {
        for (uint32_t i = 0; i < m; ++i)
            corner[i] = turning(q[i > 0 ? i - 1 : m - 1], q[i], q[i + 1]) > corner_limit;
        // Start a loop at a corner if it has one, so that it is no exception.
        const uint32_t first = uint32_t(std::find(corner.begin(), corner.begin() + m, 1) - corner.begin());
        if (first < m) {
            std::rotate(q.begin(), q.begin() + first, q.begin() + m);
            std::rotate(corner.begin(), corner.begin() + first, corner.begin() + m);
            std::rotate(s.pixel_corner.begin(), s.pixel_corner.begin() + first, s.pixel_corner.begin() + m);
            q[m] = q[0];
            corner[m] = 1;
        } else {
            cyclic = true;
        }
    } else {
        corner[0] = corner[m] = 1;
    }

    // An interpolating curve swings out through a sharp bend, so a bend that
    // is to be smoothed, and a pixel corner (which lies outside the edge it
    // stands for), is cut first: the curve then rounds it off inside.
    std::vector<Vec2>& nq = s.next_points;
    std::vector<uint8_t>& nc = s.next_corner;
    double cut = config.length_threshold;
    for (int round = 0; round < 2; ++round, cut /= 2) {
        nq.clear(), nc.clear();
        bool any = false;
        for (uint32_t i = 0; i < m; ++i) {
            const Vec2 prev = (i > 0 ? q[i - 1] : q[m - 1]) - q[i], next = q[i + 1] - q[i];
            if ((cyclic || i > 0) && !corner[i] &&
                ((round == 0 && s.pixel_corner[i]) || turning(q[i] + prev, q[i], q[i] + next) > kBendAngle)) {
                nq.push_back(q[i] + std::min(cut, length(prev) / 3) * unit_or(prev, {})), nc.push_back(0);
                nq.push_back(q[i] + std::min(cut, length(next) / 3) * unit_or(next, {})), nc.push_back(0);
                any = true;
            } else {
                nq.push_back(q[i]), nc.push_back(corner[i]);
            }
        }
        if (!any) break;
        nq.push_back(cyclic ? nq.front() : q[m]), nc.push_back(cyclic ? nc.front() : corner[m]);
        q.swap(nq), corner.swap(nc);
        m = uint32_t(q.size() - 1);
    }

    // Subdivision by the four-point rule; beside a corner the missing
    // neighbour is mirrored, so the segments next to corners stay straight
    // where the polygon was straight.
    const double longest = config.length_threshold;
    for (uint64_t round = 0; round < config.max_iterations; ++round) {
        nq.clear(), nc.clear();
        nq.push_back(q[0]), nc.push_back(corner[0]);
        bool split = false;
        for (uint32_t i = 0; i < m; ++i) {
            const Vec2 a = q[i], b = q[i + 1];
            const double span = length(b - a);
            if (span > longest) {
                Vec2 p0 = corner[i] ? 2 * a - b : i > 0 ? q[i - 1] : cyclic ? q[m - 1] : 2 * a - b;
                Vec2 p3 = corner[i + 1] ? 2 * b - a : i + 2 <= m ? q[i + 2] : cyclic ? q[1] : 2 * b - a;
                // The rule assumes even spacing: a neighbour farther away than
                // this segment is long is drawn in along its direction, or a
                // short segment beside a long one would kink.
                p0 = nearer(a, p0, span), p3 = nearer(b, p3, span);
                nq.push_back((1.0 / 16) * (9 * (a + b) - (p0 + p3)));
                nc.push_back(0);
                split = true;
            }
            nq.push_back(b), nc.push_back(corner[i + 1]);
        }
        if (!split) break;
        q.swap(nq), corner.swap(nc);
        m = uint32_t(q.size() - 1);
    }

    // Splice: pieces end at corners and where the turning gathered since the
    // piece began would pass the splice threshold.
    SplineFitter fitter(q, corner, cyclic, s.params, out);
    const double splice_limit = config.splice_threshold;
    uint32_t start = 0;
    double gathered = 0;
    for (uint32_t k = 1; k <= m; ++k) {
        if (k == m || corner[k]) {
            fitter.fit(start, k);
            start = k, gathered = 0;
            continue;
        }
        const double turn = turning(q[k - 1], q[k], q[k + 1]);
        if (gathered + turn > splice_limit) {
            fitter.fit(start, k);
            start = k, gathered = 0;
        } else {
            gathered += turn;
        }
    }
}

}  // namespace

ChainShapes fit_chains(const Outline& outline, const TracingConfig& config) {
    ChainShapes shapes;
    shapes.chains.reserve(outline.chains.size());
    shapes.segments.reserve(outline.points.size());
    Scratch s;
    for (const Chain& chain : outline.chains) {
        ChainShape shape;
        shape.start = {double(outline.points[chain.first].x), double(outline.points[chain.first].y)};
        shape.first = uint32_t(shapes.segments.size());
        if (config.curve_mode == CurveMode::None) {
            for (uint32_t i = chain.first + 1; i < chain.end; ++i)
                shapes.segments.push_back({{}, {}, {double(outline.points[i].x), double(outline.points[i].y)}, false});
        } else {
            polygon(outline, chain, config.curve_mode == CurveMode::Polygon ? RunPoints::Ends : RunPoints::Middle, s);
            if (config.curve_mode == CurveMode::Polygon) {
                for (size_t i = 1; i < s.points.size(); ++i) shapes.segments.push_back({{}, {}, s.points[i], false});
            } else {
                spline(config, chain.closed, s, shapes.segments);
            }
            shape.start = s.points.front();  // a loop may begin elsewhere now
        }
        shape.end = uint32_t(shapes.segments.size());
        shapes.chains.push_back(shape);
    }
    return shapes;
}

}  // namespace vector::trace
