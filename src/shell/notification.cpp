/*
 * Sends one Notify call over the session bus and reports only failures. show connects
 * synchronously, then starts an asynchronous call that on_done finishes. A failed connection is
 * therefore reported on the calling thread before show returns, a failed call later from a main
 * context.
 */
#include "shell/notification.h"

#include <gio/gio.h>

namespace shell::notification {
namespace {

using Failed = std::function<void(const std::string&)>;

void on_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* failed = static_cast<Failed*>(data);
    GError* error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply && *failed) (*failed)(error ? error->message : "no answer");
    g_clear_error(&error);
    // Frees the copy that show allocated for this call, on success and failure alike.
    delete failed;
}

}  // namespace

void show(const std::string& title, const std::string& body, Failed failed) {
    GError* error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        if (failed) failed(error ? error->message : "no session bus");
        g_clear_error(&error);
        return;
    }
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // g_variant_new consumes both builders, so neither needs clearing. The call itself gives up
    // after 10000 ms, which reaches on_done as an error.
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", "Morvane", 0u, "", title.c_str(), body.c_str(), &actions,
                                         &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, on_done,
                           new Failed(std::move(failed)));
}

}  // namespace shell::notification
