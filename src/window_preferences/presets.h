// The nine sizes the main window may have, and how a size or a screen picks
// one. Pure functions: no window, no store.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "shell/json.h"
#include "shell/result.h"

namespace window_preferences {

// In this order: ties go to the earlier preset.
enum class Preset {
    Original,
    Square,
    SquareWide,
    SquareTall,
    SmallSquare,
    SmallSquareWide,
    SmallSquareTall,
    CompactLandscape,
    CompactPortrait,
};

struct PresetInfo {
    Preset preset;
    const char* json_name;    // as stored in "window-state.json"
    int width, height;        // logical inner size
    const char* diagnostics;  // name in log lines
};

extern const std::array<PresetInfo, 9> kPresets;
inline constexpr Preset kDefaultPreset = Preset::SmallSquare;

const PresetInfo& info(Preset preset);

// A stored value: the JSON name, or an object whose only key is a JSON name
// with a null value. Anything else fails with an "unknown variant" sentence
// that lists the nine names.
shell::Result<Preset> preset_from_json(const shell::Json& value);

struct Area {
    double width = 0, height = 0;  // logical pixels
};

struct Sized {
    Preset preset;
    int width, height;
};

// The closest preset to a size, the aspect ratio deciding first; nullopt
// unless both numbers are finite and greater than 0.
std::optional<Preset> nearest(double width, double height);

// What the window opens at on a screen with this available area: the
// preset itself when no area is known, else the closest preset that fits,
// else the preset scaled down to fit (never up).
Sized restored_size(Preset preset, std::optional<Area> area);

}  // namespace window_preferences
