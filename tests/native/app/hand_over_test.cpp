#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "shell/single_instance.h"

// A second launch whose running instance does not answer must not report
// success: the user's files would be silently dropped.
TEST(HandOver, UnreachableInstanceIsReportedAndNotZero) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        GTEST_SKIP() << "no session bus (the test script runs ctest inside one)";
    }
    // Own the name without serving the object, as a stuck instance would.
    const std::string name = shell::single_instance::bus_name("co.morvane.converter");
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer != 1) GTEST_SKIP() << "another instance owns the name on this bus";

    // GDBus serves the bus from its own thread, so the name stays owned while
    // the child runs.
    FILE* child = popen("env -u DISPLAY '" MORVANE_EXE "' --mrv-open -- /tmp/x.png 2>&1", "r");
    std::string output;
    std::array<char, 512> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), child)) > 0) output.append(buffer.data(), n);
    int status = pclose(child);
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(output.find("Morvane is already running but could not be reached: "), std::string::npos) << output;
    g_object_unref(bus);
}
