/*
 * Matches window sizes against a fixed table of presets. Both the nearest preset to a size and the
 * preset for a screen come from one search, which compares aspect ratios first and areas only when
 * those tie. A screen narrows the candidates before the search, and when none fits the wanted
 * preset is scaled instead. Names read from JSON are resolved against the same table.
 */
#include "window_preferences/presets.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace window_preferences {
namespace {

// Equal ratios such as 500/400 and 800/640 may differ in their last bits once computed;
// differences below this count as ties.
constexpr double kEpsilon = 1e-9;

struct Distance {
    double aspect, area;
};

Distance distance(double width, double height, const PresetInfo& candidate) {
    double aspect = (width / height) / (double(candidate.width) / candidate.height);
    double area = (width * height) / (double(candidate.width) * candidate.height);
    // The logarithm makes too large and too small weigh the same: twice the area and half the area
    // are equally far away.
    return {std::fabs(std::log(aspect)), std::fabs(std::log(area))};
}

// Needs at least one candidate, as best is dereferenced unchecked; both callers see to that.
template <class Candidates>
Preset closest(double width, double height, const Candidates& candidates) {
    const PresetInfo* best = nullptr;
    Distance best_distance{};
    for (const PresetInfo* candidate : candidates) {
        Distance d = distance(width, height, *candidate);
        // Neither test passes on a full tie, so the earlier candidate stays. For 550 × 550 both
        // squares match in aspect, and SmallSquare wins because its area is off by a factor of
        // 1.21 against 1.71 for Square.
        bool better = !best || best_distance.aspect - kEpsilon > d.aspect ||
                      (std::fabs(d.aspect - best_distance.aspect) < kEpsilon && d.area < best_distance.area);
        if (better) {
            best = candidate;
            best_distance = d;
        }
    }
    return best->preset;
}

bool positive(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

// The rows must stand in the order of the enum, because info() uses the enum value as the index.
const std::array<PresetInfo, 9> kPresets = {{
    {Preset::Original, "original", 860, 305, "Original"},
    {Preset::Square, "square", 720, 720, "Square"},
    {Preset::SquareWide, "square-wide", 800, 640, "SquareWide"},
    {Preset::SquareTall, "square-tall", 640, 800, "SquareTall"},
    {Preset::SmallSquare, "small-square", 500, 500, "SmallSquare"},
    {Preset::SmallSquareWide, "small-square-wide", 500, 400, "SmallSquareWide"},
    {Preset::SmallSquareTall, "small-square-tall", 400, 500, "SmallSquareTall"},
    {Preset::CompactLandscape, "compact-landscape", 540, 360, "CompactLandscape"},
    {Preset::CompactPortrait, "compact-portrait", 360, 540, "CompactPortrait"},
}};

const PresetInfo& info(Preset preset) { return kPresets[static_cast<std::size_t>(preset)]; }

shell::Result<Preset> preset_from_json(const shell::Json& value) {
    auto by_name = [](const std::string& name) -> std::optional<Preset> {
        for (const auto& p : kPresets)
            if (name == p.json_name) return p.preset;
        return std::nullopt;
    };
    std::string names;
    for (const auto& p : kPresets) names += std::string(names.empty() ? "`" : ", `") + p.json_name + "`";
    if (value.is_string()) {
        std::string name = value.get<std::string>();
        if (auto preset = by_name(name)) return *preset;
        return shell::fail("unknown variant `" + name + "`, expected one of " + names);
    }
    // The object form is {"square": null}; a second key or a value other than null falls through
    // to the type error.
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        if (auto preset = by_name(value.begin().key())) return *preset;
        return shell::fail("unknown variant `" + value.begin().key() + "`, expected one of " + names);
    }
    return shell::fail("invalid type: " + std::string(value.type_name()) + ", expected one of " + names);
}

std::optional<Preset> nearest(double width, double height) {
    if (!positive(width) || !positive(height)) return std::nullopt;
    std::vector<const PresetInfo*> all;
    for (const auto& p : kPresets) all.push_back(&p);
    return closest(width, height, all);
}

Sized restored_size(Preset preset, std::optional<Area> area) {
    const PresetInfo& wanted = info(preset);
    if (!area || !positive(area->width) || !positive(area->height)) return {preset, wanted.width, wanted.height};

    std::vector<const PresetInfo*> fitting;
    // A preset fits when neither side exceeds the area. If the wanted one fits, the search returns
    // it, its distance being zero. On 700 × 700, Square gives way to SmallSquare.
    for (const auto& p : kPresets)
        if (p.width <= area->width && p.height <= area->height) fitting.push_back(&p);
    if (!fitting.empty()) {
        const PresetInfo& chosen = info(closest(wanted.width, wanted.height, fitting));
        return {chosen.preset, chosen.width, chosen.height};
    }

    double factor = std::fmin(area->width / wanted.width, area->height / wanted.height);  // fmin skips a NaN
    factor = std::fmin(factor, 1.0);
    // Rounding down keeps both sides within the area: SmallSquare on 250 × 450 has factor 0.5 and
    // gives 250 × 250. The preset returned is still the wanted one, so scaling does not change
    // what is remembered.
    return {preset, int(std::floor(wanted.width * factor)), int(std::floor(wanted.height * factor))};
}

}  // namespace window_preferences
