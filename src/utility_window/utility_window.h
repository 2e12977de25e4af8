// Small utility windows whose height follows their content: the page
// measures itself and asks, through fit_utility_window, to be made exactly
// tall enough within its screen.
#pragma once

#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/monitors.h"
#include "shell/result.h"

namespace utility_window {

// The windows that fit their content, with the height they never go below;
// nullopt for any other label.
std::optional<int> minimum_height(const std::string& label);

// ceil(content) clamped to [min(minimum, maximum), maximum]: the maximum
// wins over the minimum. A NaN bound gives way to the other. Fails with
// "Invalid window height" for a content height that is not finite or is
// negative (-0 counts as 0).
shell::Result<double> fitting_height(double content_height, double minimum, double maximum);

// The body of fit_utility_window for the calling window: answers once the
// window was resized and centred, or left alone when within 1 pixel.
shell::Status fit(const std::string& label, double content_height);

// Where a window built for this screen goes: sizes capped to the work area
// less 40 x 72, placed centred (logical pixels, outer top-left).
struct FittedWindow {
    int width, height, min_width, min_height;
    int x, y;
};
FittedWindow fitted_window(const shell::monitors::Screen& screen, int width, int height, int min_width, int min_height);

// [main] Builds the window on the parent's monitor, capped, centred, shown
// and focused; without a known monitor at the sizes asked, not placed.
shell::Status build_fitted_window(shell::WindowConfig config, const std::string& parent, int width, int height,
                                  int min_width, int min_height);

void register_commands();

}  // namespace utility_window
