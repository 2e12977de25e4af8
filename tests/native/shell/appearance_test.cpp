// The desktop's colour scheme reaches GTK through the settings portal. The
// test stands in for the portal on the session bus (ctest runs inside
// dbus-run-session) and drives a real GTK on a private X server.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "shell/appearance.h"
#include "../support/xvfb.h"

namespace {

// GDBus checks incoming calls against this description before it calls the handler, so on_call can
// unpack two strings without testing the types itself.
const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";

struct Portal {
    GDBusConnection* bus = nullptr;
    guint32 scheme = 1;
    int reads = 0;
};

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto* portal = static_cast<Portal*>(data);
    // The "&s" format borrows both strings from parameters, so they are not freed and are valid
    // only while parameters is.
    const char *name_space = nullptr, *key = nullptr;
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    if (g_strcmp0(method, "ReadOne") == 0 && g_strcmp0(name_space, "org.freedesktop.appearance") == 0 &&
        g_strcmp0(key, "color-scheme") == 0) {
        portal->reads++;
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(v)", g_variant_new_uint32(portal->scheme)));
        return;
    }
    // Other keys get an error reply. An invocation left unanswered would keep its caller waiting
    // until the call times out.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such key");
}

// The property is read into a gboolean because g_object_get writes a whole int through the
// pointer, more than a bool holds.
bool prefer_dark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

// Runs the default main context on this thread, which serves both the portal's handler and the GTK
// side. Iterations do not block, so the five-second limit is checked even when nothing arrives,
// and the condition is tested once more after it.
bool spin_until(const std::function<bool()>& done) {
    gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    return done();
}

void change(Portal& portal, guint32 scheme) {
    g_dbus_connection_emit_signal(portal.bus, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme)),
                                  nullptr);
    // Emitting only queues the message; the flush sends it before the test starts to wait.
    g_dbus_connection_flush_sync(portal.bus, nullptr, nullptr);
}

}  // namespace

TEST(Appearance, PortalValues) {
    EXPECT_EQ(shell::appearance::prefers_dark(1), std::optional<bool>(true));
    EXPECT_EQ(shell::appearance::prefers_dark(2), std::optional<bool>(false));
    // 0 and unknown numbers give no value instead of false, which keeps "no preference" apart from
    // "light".
    EXPECT_EQ(shell::appearance::prefers_dark(0), std::nullopt);
    EXPECT_EQ(shell::appearance::prefers_dark(7), std::nullopt);
}

TEST(Appearance, GtkFollowsThePortalsColourScheme) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) GTEST_SKIP() << "no session bus; run under dbus-run-session";
    test_support::Xvfb server({"800x600x24"});
    if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    // The backend and DISPLAY must be set before gtk_init_check opens the display, or GTK could
    // come up on the user's own desktop.
    gdk_set_allowed_backends("x11");
    setenv("DISPLAY", server.display().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    // The stand-in portal has a connection of its own, as a real one would.
    Portal portal;
    portal.bus = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(portal.bus, nullptr);
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    ASSERT_GT(g_dbus_connection_register_object(portal.bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                                &vtable, &portal, nullptr, nullptr),
              0u);
    // The name is requested after the object is registered, so whoever finds the name also finds
    // the object behind it.
    g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
        portal.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);

    // GTK must start out light, or the wait for dark below would succeed without any work.
    ASSERT_FALSE(prefer_dark());
    shell::appearance::follow_desktop();
    EXPECT_TRUE(spin_until([&] { return prefer_dark(); })) << "the initial dark scheme was not applied";
    EXPECT_EQ(portal.reads, 1);

    // ReadOne would still answer 1 here, so the switch to light can come only from the value in
    // the signal.
    change(portal, 2);
    EXPECT_TRUE(spin_until([&] { return !prefer_dark(); })) << "the switch to light was not followed";
    change(portal, 1);
    EXPECT_TRUE(spin_until([&] { return prefer_dark(); })) << "the switch to dark was not followed";
    // Sent while dark is on, so that the fall back to GTK's own setting shows as a change.
    change(portal, 0);  // no preference: GTK's own setting again
    EXPECT_TRUE(spin_until([&] { return !prefer_dark(); }));
    g_object_unref(portal.bus);
}
