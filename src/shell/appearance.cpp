/*
 * Copies the desktop's colour preference into GTK's dark-theme setting, first from a read at start
 * and then from each change signal. follow_desktop allocates one Follower and never frees it,
 * because the signal handler and the pending read both hold a raw pointer to it. Reply and signal
 * both end in apply, which unwraps the value and lets prefers_dark decide. GTK's starting value
 * must be saved before the first apply overwrites it.
 */
#include "shell/appearance.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace shell::appearance {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

struct Follower {
    GDBusConnection* bus = nullptr;  // kept for the life of the process
    gboolean initial_dark = FALSE;   // GTK's own setting, restored on "no preference"
    bool tried_read = false;         // ReadOne was unknown, Read was asked
};

// Any other type than uint32 changes nothing. A uint32 1 inside two variants takes two passes to
// unwrap and sets TRUE; a 0 yields nullopt and puts initial_dark back.
void apply(Follower* follower, GVariant* value) {
    // Read answers "v", older portals "v" inside "v".
    g_autoptr(GVariant) inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        // The inner value holds its own reference, so the outer one can go; the autoptr releases
        // whichever is left last.
        g_variant_unref(inner);
        inner = next;
    }
    if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) return;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    std::optional<bool> dark = prefers_dark(g_variant_get_uint32(inner));
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? (*dark ? TRUE : FALSE) : follower->initial_dark,
                 nullptr);
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        gpointer data) {
    const char* name_space = nullptr;
    const char* key = nullptr;
    g_autoptr(GVariant) value = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    // "&s" borrows both strings from parameters, while "v" hands over a reference that the autoptr
    // drops.
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    if (g_strcmp0(name_space, kNamespace) == 0 && g_strcmp0(key, kKey) == 0)
        apply(static_cast<Follower*>(data), value);
}

void read_with(Follower* follower, const char* method);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* follower = static_cast<Follower*>(data);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        // Portals before version 2 only have Read.
        if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) && !follower->tried_read) {
            // Set before the retry, so a second unknown-method error ends here instead of looping.
            follower->tried_read = true;
            read_with(follower, "Read");
        }
        return;
    }
    g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
    apply(follower, value);
}

void read_with(Follower* follower, const char* method) {
    // Asynchronous with a 5000 ms limit, so a slow portal does not hold up the event loop.
    g_dbus_connection_call(follower->bus, kPortalName, kPortalPath, kSettings, method,
                           g_variant_new("(ss)", kNamespace, kKey), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           on_read, follower);
}

}  // namespace

std::optional<bool> prefers_dark(std::uint32_t color_scheme) {
    if (color_scheme == 1) return true;
    if (color_scheme == 2) return false;
    return std::nullopt;
}

void follow_desktop() {
    static Follower* follower = nullptr;
    if (follower) return;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    // Assigned only once a bus exists, so a call that found none can be repeated later.
    follower = new Follower{bus};
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-application-prefer-dark-theme", &follower->initial_dark, nullptr);
    // Subscribing before the read keeps a change made between the two from being missed.
    g_dbus_connection_signal_subscribe(bus, kPortalName, kSettings, "SettingChanged", kPortalPath, kNamespace,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, follower, nullptr);
    read_with(follower, "ReadOne");
}

}  // namespace shell::appearance
