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

shell::Result<double> fitting_height(double content_height, double minimum, double maximum) {
    if (!std::isfinite(content_height) || content_height < 0) return shell::fail("Invalid window height");
    double lower = smaller(minimum, maximum);
    return smaller(maximum, larger(lower, std::ceil(content_height)));
}

shell::Status fit(const std::string& label, double content_height) {
    auto minimum = minimum_height(label);
    if (!minimum) return shell::fail("Only utility windows can fit their content");
    auto geometry = shell::window_geometry(label);
    if (!geometry) return geometry.take_error();
    const shell::WindowGeometry& g = geometry.value();
    double scale = g.scale > 0 ? g.scale : 1;
    double inner_width = g.inner_width / scale, inner_height = g.inner_height / scale;

    auto screen = shell::monitors::screen_of(label);
    if (!screen) return screen.take_error();
    double maximum = kNoMonitorMaximum;
    if (screen.value()) {
        double decoration = larger(0, g.outer_height / scale - inner_height);
        maximum = larger(100, screen.value()->height - decoration - 32);
    }
    auto height = fitting_height(content_height, *minimum, maximum);
    if (!height) return height.take_error();
    if (std::fabs(height.value() - inner_height) <= 1) return shell::ok();

    int width = int(std::lround(inner_width)), new_height = int(height.value());
    if (auto set = shell::set_inner_size(label, width, new_height); !set) return set;
    if (screen.value()) {
        const shell::monitors::Screen& s = *screen.value();
        double outer_width = larger(inner_width, g.outer_width / scale);
        double decoration = larger(0, g.outer_height / scale - inner_height);
        int x = int(std::lround(s.x + (s.width - outer_width) / 2));
        int y = int(std::lround(s.y + (s.height - (new_height + decoration)) / 2));
        if (auto moved = shell::move_window(label, x, y); !moved) return moved;
    }
    return shell::ok();
}

void register_commands() {
    shell::commands::register_command({"fit_utility_window",
                           shell::commands::Mode::Sync,
                           {{"height", shell::commands::ArgType::Number}},
                           [](const shell::commands::Call& call) -> shell::Result<shell::Json> {
                               shell::Status fitted = fit(call.label, call.number("height"));
                               if (!fitted) return fitted.take_error();
                               return shell::Json(nullptr);
                           }});
}

}  // namespace utility_window
