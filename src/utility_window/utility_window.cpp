/*
 * Sizes and places windows so that they fit the screen they are on. One path resizes an open
 * utility window to the content height it reports and centres it again; the other creates a window
 * already limited to its parent's screen. The arithmetic sits in fitting_height and fitted_window,
 * which touch no window, while fit and build_fitted_window gather the measurements and apply the
 * results. Nothing is remembered between calls.
 */
#include "utility_window/utility_window.h"

#include <algorithm>
#include <cmath>

#include "shell/commands.h"
#include "shell/app.h"
#include "shell/monitors.h"

namespace utility_window {
namespace {

struct MinimumHeight {
    const char* label;
    int height;
};

// Also the list of windows that may resize themselves: fit refuses a label with no row here.
constexpr MinimumHeight kMinimumHeights[] = {
    {"update", 460},
    {"right-click-setup", 390},
};

constexpr double kNoMonitorMaximum = 800;

// fmin/fmax already give way to a NaN argument.
double smaller(double a, double b) { return std::fmin(a, b); }
double larger(double a, double b) { return std::fmax(a, b); }

}  // namespace

std::optional<int> minimum_height(const std::string& label) {
    for (const auto& row : kMinimumHeights)
        if (label == row.label) return row.height;
    return std::nullopt;
}

// With a minimum of 460 and a maximum of 800, content of 500.2 gives 501 and content of 100 gives
// 460. NaN, infinite and negative heights are refused.
shell::Result<double> fitting_height(double content_height, double minimum, double maximum) {
    if (!std::isfinite(content_height) || content_height < 0) return shell::fail("Invalid window height");
    // The screen wins over the minimum: with a minimum of 460 but a maximum of 300, the result is
    // 300.
    double lower = smaller(minimum, maximum);
    return smaller(maximum, larger(lower, std::ceil(content_height)));
}

shell::Status fit(const std::string& label, double content_height) {
    auto minimum = minimum_height(label);
    if (!minimum) return shell::fail("Only utility windows can fit their content");
    auto geometry = shell::window_geometry(label);
    if (!geometry) return geometry.take_error();
    const shell::WindowGeometry& g = geometry.value();
    // Window geometry is divided by the scale to match the units of content_height: 920 at scale 2
    // becomes 460. A scale of zero or less counts as 1 to avoid a bad division.
    double scale = g.scale > 0 ? g.scale : 1;
    double inner_width = g.inner_width / scale, inner_height = g.inner_height / scale;

    auto screen = shell::monitors::screen_of(label);
    if (!screen) return screen.take_error();
    double maximum = kNoMonitorMaximum;
    if (screen.value()) {
        double decoration = larger(0, g.outer_height / scale - inner_height);
        // A screen 1080 high with 36 of decoration allows 1012. The floor of 100 keeps a tiny
        // screen from giving a zero or negative height.
        maximum = larger(100, screen.value()->height - decoration - 32);
    }
    auto height = fitting_height(content_height, *minimum, maximum);
    if (!height) return height.take_error();
    // Differences of up to 1 are left alone, so rounding does not cause another resize each time
    // the content reports its height.
    if (std::fabs(height.value() - inner_height) <= 1) return shell::ok();

    // The height is truncated, not rounded, so a fractional maximum is not exceeded.
    int width = int(std::lround(inner_width)), new_height = int(height.value());
    if (auto set = shell::set_inner_size(label, width, new_height); !set) return set;
    if (screen.value()) {
        const shell::monitors::Screen& s = *screen.value();
        double outer_width = larger(inner_width, g.outer_width / scale);
        double decoration = larger(0, g.outer_height / scale - inner_height);
        int x = int(std::lround(s.x + (s.width - outer_width) / 2));
        // Uses the new height plus the decoration measured before the resize: on a screen 1080
        // high starting at 0, a height of 500 with 36 of decoration gives y = 272.
        int y = int(std::lround(s.y + (s.height - (new_height + decoration)) / 2));
        if (auto moved = shell::move_window(label, x, y); !moved) return moved;
    }
    return shell::ok();
}

// On a 1366 by 768 screen at 0,0 the limits are 1326 and 696, so a request for 1200 by 800 becomes
// 1200 by 696, placed at x = 75 and y = 12.
FittedWindow fitted_window(const shell::monitors::Screen& screen, int width, int height, int min_width, int min_height) {
    const int limit_width = static_cast<int>(std::max(1.0, screen.width - 40));
    const int limit_height = static_cast<int>(std::max(1.0, screen.height - 72));
    // The minimum sizes are cut to the same limits; otherwise a large minimum could force the
    // window past the screen again.
    FittedWindow out{std::min(width, limit_width), std::min(height, limit_height), std::min(min_width, limit_width),
                     std::min(min_height, limit_height), 0, 0};
    auto place = [](double value) {
        double rounded = std::round(value);  // halves away from zero
        // Clamped before the cast, because converting a double outside int's range is undefined.
        return static_cast<int>(std::clamp(rounded, -2147483648.0, 2147483647.0));
    };
    out.x = place(screen.x + (screen.width - out.width - 16) / 2);
    out.y = place(screen.y + (screen.height - out.height - 48) / 2);
    return out;
}

shell::Status build_fitted_window(shell::WindowConfig config, const std::string& parent, int width, int height,
                                  int min_width, int min_height) {
    // Measured from the parent, as the new window does not exist yet.
    auto screen = shell::monitors::screen_of(parent);
    if (!screen) return screen.take_error();
    config.width = width;
    config.height = height;
    config.min_width = min_width;
    config.min_height = min_height;
    if (!screen.value()) {
        // Nowhere to measure against: the sizes as asked, left where the system puts it.
        return shell::create_window(config);
    }
    FittedWindow fitted = fitted_window(*screen.value(), width, height, min_width, min_height);
    config.width = fitted.width;
    config.height = fitted.height;
    config.min_width = fitted.min_width;
    config.min_height = fitted.min_height;
    config.visible = false;  // placed before it is first shown
    config.center = false;
    if (auto built = shell::create_window(config); !built) return built;
    if (auto moved = shell::move_window(config.label, fitted.x, fitted.y); !moved) return moved;
    // Shown last, so the window does not appear elsewhere and then jump.
    return shell::show_and_focus(config.label);
}

void register_commands() {
    shell::commands::register_command({"fit_utility_window",
                           shell::commands::Mode::Sync,
                           {{"height", shell::commands::ArgType::Number}},
                           [](const shell::commands::Call& call) -> shell::Result<shell::Json> {
                               // The label comes from the call itself, so a window can resize only
                               // itself.
                               shell::Status fitted = fit(call.label, call.number("height"));
                               if (!fitted) return fitted.take_error();
                               return shell::Json(nullptr);
                           }});
}

}  // namespace utility_window
