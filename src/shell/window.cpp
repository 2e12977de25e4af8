// The window service of the pages. A page acts on its own window only: the
// label comes from the web view that sent the call, and a "label" argument
// naming another window is refused, since the grants are per window.
#include <gtk/gtk.h>

#include "shell/app.h"
#include "shell/monitors.h"
#include "shell/native_window.h"
#include "shell/router.h"

namespace shell::router {
namespace {

// Finds the window from call.label, never from the argument: a page in "main" may send "main" or
// no label, while "other" is refused. A label that is not a string is ignored. The lookup can
// still fail when no native window has that label.
Result<GtkWindow*> own_window(const Call& call) {
    const Json& target = call.arg("label");
    if (target.is_string() && target.get<std::string>() != call.label)
        return fail("A window can only act on itself");
    GtkWidget* widget = native_window(call.label);
    if (!widget) return fail("window not found: " + call.label);
    return GTK_WINDOW(widget);
}

using WindowAction = Status (*)(const Call&, GtkWindow*);
using WindowQuery = Json (*)(GtkWindow*);

// Wraps an action so that own_window runs first and success answers null. WindowAction is a plain
// function pointer, so the lambdas passed in cannot capture; whatever they need comes from the
// call or the window. Runs::Main is used because GTK may only be called from its main thread.
void add_action(const char* verb, WindowAction action) {
    add({std::string("plugin:window|") + verb, Runs::Main, [action](const Call& call) -> Result<Json> {
             auto window = own_window(call);
             if (!window) return window.take_error();
             Status done = action(call, window.value());
             if (!done) return done.take_error();
             return Json(nullptr);
         }});
}

// The same wrapping for reads. A query returns its Json directly, so own_window is the only source
// of errors and each query must have an answer for a window that is not realized yet.
void add_query(const char* verb, WindowQuery query) {
    add({std::string("plugin:window|") + verb, Runs::Main, [query](const Call& call) -> Result<Json> {
             auto window = own_window(call);
             if (!window) return window.take_error();
             return query(window.value());
         }});
}

// A window has no GdkWindow until it is realized. The state is then 0, so the maximized,
// minimized, fullscreen and on-top queries answer false.
GdkWindowState state_of(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// GTK measures in logical pixels and the answers are in device pixels: 800 by 600 at scale 2 gives
// 1600 by 1200. The set_size command takes logical pixels, so its numbers differ from those
// inner_size returns unless the scale is 1.
Json size_json(int width, int height, int scale) { return Json{{"width", width * scale}, {"height", height * scale}}; }

}  // namespace

void register_window() {
    // Close and destroy work by label and leave the window pointer unused, but own_window has
    // already run, so an unknown label fails before either is reached.
    add_action("close", [](const Call& call, GtkWindow*) { return request_close(call.label); });
    add_action("destroy", [](const Call& call, GtkWindow*) { return destroy_window(call.label); });
    add_action("set_title", [](const Call& call, GtkWindow* window) -> Status {
        auto text = call.string("value");
        if (!text) return text.take_error();
        gtk_window_set_title(window, text.value().c_str());
        return ok();
    });
    add_action("show", [](const Call&, GtkWindow* window) -> Status {
        gtk_widget_show(GTK_WIDGET(window));
        return ok();
    });
    add_action("hide", [](const Call&, GtkWindow* window) -> Status {
        gtk_widget_hide(GTK_WIDGET(window));
        return ok();
    });
    add_action("set_focus", [](const Call&, GtkWindow* window) -> Status {
        // A window built without focus (a hidden worker) takes it once its page asks.
        gtk_window_set_accept_focus(window, TRUE);
        gtk_window_present(window);
        return ok();
    });
    add_action("set_resizable", [](const Call& call, GtkWindow* window) -> Status {
        const Json& value = call.arg("value");
        // No conversion is tried: 1 or "true" is refused like a missing value.
        if (!value.is_boolean()) return call.invalid("value", "invalid type, expected a boolean");
        gtk_window_set_resizable(window, value.get<bool>());
        return ok();
    });
    // Logical pixels, as the pages measure.
    add_action("set_size", [](const Call& call, GtkWindow* window) -> Status {
        const Json& value = call.arg("value");
        // A value that is not an object, or lacks the member, gives null here, which the number
        // check below refuses.
        const Json& width = value.is_object() ? value.value("width", Json()) : Json();
        const Json& height = value.is_object() ? value.value("height", Json()) : Json();
        // The limit is 1 because the cast drops fractions: 800.9 becomes 800, and 0.5 would become
        // 0, which GTK does not accept as a size.
        if (!width.is_number() || !height.is_number() || width.get<double>() < 1 || height.get<double>() < 1)
            return call.invalid("value", "expected {width, height} in logical pixels");
        gtk_window_resize(window, static_cast<int>(width.get<double>()), static_cast<int>(height.get<double>()));
        return ok();
    });
    add_action("center", [](const Call& call, GtkWindow* window) -> Status {
        auto screen = monitors::screen_of(call.label);
        if (!screen) return screen.take_error();
        // The window may be on no known monitor, so the primary one stands in. An error from
        // screen_of is returned as it is, while a failed or empty primary lookup gives the
        // sentence below.
        if (!screen.value()) screen = monitors::primary_screen();
        if (!screen || !screen.value()) return fail("the window is on no monitor");
        const auto& area = *screen.value();
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        // The area's own origin is added so that the window stays on its monitor: with x 1920,
        // width 1920 and a window 800 wide, the left edge is 1920 + (1920 - 800) / 2 = 2480.
        gtk_window_move(window, static_cast<int>(area.x + (area.width - width) / 2),
                        static_cast<int>(area.y + (area.height - height) / 2));
        return ok();
    });
    add_action("start_dragging", [](const Call&, GtkWindow* window) -> Status {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        GdkSeat* seat = gdk_display_get_default_seat(display);
        // A display can lack a seat, and a seat can lack a pointer; both end in the same refusal.
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return fail("there is no pointer to drag with");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // Button 1 is the primary mouse button, and x and y are root coordinates, as the call
        // expects. The request comes from the page without a GDK event, so there is no event time
        // to pass on.
        gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
        return ok();
    });

    // GTK returns null for a window whose title was never set; the page gets "" instead.
    add_query("title", [](GtkWindow* w) { const char* t = gtk_window_get_title(w); return Json(t ? t : ""); });
    add_query("scale_factor", [](GtkWindow* w) { return Json(scale_of(w)); });
    add_query("inner_size", [](GtkWindow* w) {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return size_json(width, height, scale_of(w));
    });
    add_query("outer_size", [](GtkWindow* w) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        GdkRectangle frame{};
        // The frame extents include the window manager's borders. Before the window is realized
        // there is no frame to ask for, so the content size is the answer.
        if (gdk) gdk_window_get_frame_extents(gdk, &frame);
        else gtk_window_get_size(w, &frame.width, &frame.height);
        return size_json(frame.width, frame.height, scale_of(w));
    });
    add_query("inner_position", [](GtkWindow* w) {
        int x = 0, y = 0;
        // Without a GdkWindow x and y stay 0. Otherwise the origin is in root coordinates, and
        // 100, 50 at scale 2 is sent as 200, 100.
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_origin(gdk, &x, &y);
        return Json{{"x", x * scale_of(w)}, {"y", y * scale_of(w)}};
    });
    add_query("outer_position", [](GtkWindow* w) {
        GdkRectangle frame{};
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_frame_extents(gdk, &frame);
        return Json{{"x", frame.x * scale_of(w)}, {"y", frame.y * scale_of(w)}};
    });
    // This is the widget's own show or hide flag, so a minimized window still counts as visible.
    add_query("is_visible", [](GtkWindow* w) { return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)))); });
    add_query("is_focused", [](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_is_active(w))); });
    add_query("is_resizable", [](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_get_resizable(w))); });
    add_query("is_decorated", [](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_get_decorated(w))); });
    add_query("is_closable", [](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_get_deletable(w))); });
    add_query("is_enabled", [](GtkWindow* w) { return Json(static_cast<bool>(gtk_widget_is_sensitive(GTK_WIDGET(w)))); });
    // GTK keeps no separate flag for this, so the answer follows set_resizable.
    add_query("is_maximizable", [](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_get_resizable(w))); });
    add_query("is_minimizable", [](GtkWindow*) { return Json(true); });
    add_query("is_maximized", [](GtkWindow* w) { return Json((state_of(w) & GDK_WINDOW_STATE_MAXIMIZED) != 0); });
    add_query("is_minimized", [](GtkWindow* w) { return Json((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); });
    add_query("is_fullscreen", [](GtkWindow* w) { return Json((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); });
    add_query("is_always_on_top", [](GtkWindow* w) { return Json((state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0); });
    add_query("theme", [](GtkWindow*) {
        gboolean dark = FALSE;
        // The setting belongs to the whole application, so every window gets the same answer. The
        // variable must be a gboolean, since g_object_get writes through the pointer with that
        // type.
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return Json(dark ? "dark" : "light");
    });
}

}  // namespace shell::router
