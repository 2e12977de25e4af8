// Monitor work areas (the screen minus panels) in logical pixels, as GDK
// reports them. Queries may come from any thread: they run on the main
// thread and the caller waits for the answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

typedef struct _GdkMonitor GdkMonitor;
typedef struct _GdkDisplay GdkDisplay;

namespace shell::monitors {

struct Screen {
    double x = 0, y = 0;           // work-area origin: physical position / scale
    double width = 0, height = 0;  // work-area size: physical size / scale
    double scale = 1;              // physical pixels per logical pixel
};

// [main] The work area of one monitor.
Screen screen_of_monitor(GdkMonitor* monitor);

// [main] Every monitor of the display, in GDK's order; empty without any.
std::vector<Screen> screens(GdkDisplay* display);

// The primary monitor of the default display; nullopt when there is none.
Result<std::optional<Screen>> primary_screen();

// The monitor the window of this label is on; nullopt when it has none yet.
// Fails when no window has the label.
Result<std::optional<Screen>> screen_of(const std::string& label);

}  // namespace shell::monitors
