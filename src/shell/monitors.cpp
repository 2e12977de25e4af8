/*
 * Copies GDK's monitor data into plain Screen values that may leave the main thread.
 * primary_screen and screen_of hop there through run_on_main_and_wait and fill their own locals,
 * while screen_of_monitor and screens call GDK directly on the caller's thread.
 */
#include "shell/monitors.h"

#include <gtk/gtk.h>

#include "shell/main_thread.h"
#include "shell/native_window.h"

namespace shell::monitors {

Screen screen_of_monitor(GdkMonitor* monitor) {
    // GTK 3 already reports geometry in logical ("application") pixels.
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    Screen screen;
    screen.x = area.x;
    screen.y = area.y;
    screen.width = area.width;
    screen.height = area.height;
    screen.scale = gdk_monitor_get_scale_factor(monitor);
    return screen;
}

std::vector<Screen> screens(GdkDisplay* display) {
    std::vector<Screen> all;
    if (!display) return all;
    int count = gdk_display_get_n_monitors(display);
    // A null monitor is skipped, so the list can be shorter than count.
    for (int i = 0; i < count; ++i)
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) all.push_back(screen_of_monitor(monitor));
    return all;
}

Result<std::optional<Screen>> primary_screen() {
    std::optional<Screen> answer;
    run_on_main_and_wait([&] {
        GdkDisplay* display = gdk_display_get_default();
        // GDK may have monitors yet name none as primary; the answer is then empty, not a failure.
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (monitor) answer = screen_of_monitor(monitor);
    });
    return answer;
}

Result<std::optional<Screen>> screen_of(const std::string& label) {
    // Separates two empty outcomes: an unknown label fails, while a known window without a monitor
    // succeeds with nullopt.
    bool found = false;
    std::optional<Screen> answer;
    run_on_main_and_wait([&] {
        GtkWidget* window = native_window(label);
        if (!window) return;
        found = true;
        GdkDisplay* display = gtk_widget_get_display(window);
        GdkWindow* gdk = gtk_widget_get_window(window);
        // A widget has no GdkWindow until it is realized, so GDK is not asked before then.
        GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
        if (monitor) answer = screen_of_monitor(monitor);
    });
    if (!found) return fail("window not found: " + label);
    return answer;
}

}  // namespace shell::monitors
