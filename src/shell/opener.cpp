/*
 * Turns paths into file URIs and passes them to the file manager in one synchronous ShowItems
 * call. A missing bus, an error reply or a timeout after 10000 ms comes back as a failure with
 * GLib's message, so a caller can try another way.
 */
#include "shell/opener.h"

#include <gio/gio.h>

namespace shell::opener {

Status reveal_items_in_dir(const std::vector<std::string>& paths) {
    GError* error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        Error failure = fail(error ? error->message : "no session bus");
        g_clear_error(&error);
        return failure;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& path : paths) {
        g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        // A path that GLib cannot turn into a URI, such as a relative one, is left out and the
        // others still go.
        if (uri) g_variant_builder_add(&uris, "s", uri);
    }
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply) {
        Error failure = fail(error ? error->message : "the file manager did not answer");
        g_clear_error(&error);
        return failure;
    }
    return ok();
}

}  // namespace shell::opener
