#include <gtest/gtest.h>

#include <cstdlib>

#include "../support/xvfb.h"
#include "shell/monitors.h"

// Xlib, which comes last, has a Screen and a Status of its own.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

using MonitorScreen = shell::monitors::Screen;

namespace {

// Publishes a work area on the root window the way a window manager does
// (EWMH), so GDK has panels to leave out.
void publish_work_area(const std::string& display_name, gulong x, gulong y, gulong width, gulong height) {
    GdkDisplay* display = gdk_display_open(display_name.c_str());
    ASSERT_NE(display, nullptr);
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    auto atom = [](const char* name) { return gdk_atom_intern(name, FALSE); };
    gulong self = gdk_x11_window_get_xid(root);
    gdk_property_change(root, atom("_NET_SUPPORTING_WM_CHECK"), atom("WINDOW"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(&self), 1);
    GdkAtom supported[] = {atom("_NET_WORKAREA"), atom("_NET_CURRENT_DESKTOP")};
    gdk_property_change(root, atom("_NET_SUPPORTED"), atom("ATOM"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(supported), 2);
    gulong desktop = 0;
    gdk_property_change(root, atom("_NET_CURRENT_DESKTOP"), atom("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(&desktop), 1);
    gulong area[] = {x, y, width, height};
    gdk_property_change(root, atom("_NET_WORKAREA"), atom("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(area), 4);
    gdk_display_sync(display);
    gdk_display_close(display);
}

// A fresh connection reads GDK_SCALE and the root window's properties anew.
std::vector<MonitorScreen> screens_at_scale(const std::string& display_name, const char* scale) {
    setenv("GDK_SCALE", scale, 1);
    GdkDisplay* display = gdk_display_open(display_name.c_str());
    unsetenv("GDK_SCALE");
    if (!display) return {};
    std::vector<MonitorScreen> all = shell::monitors::screens(display);
    gdk_display_close(display);
    return all;
}

class Monitors : public ::testing::Test {
protected:
    void SetUp() override {
        gdk_set_allowed_backends("x11");
        if (server.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    }
    test_support::Xvfb server{{"1366x768x24"}};
};

}  // namespace

TEST_F(Monitors, WorkAreaIsTheWholeScreenWithoutPanels) {
    auto all = screens_at_scale(server.display(), "1");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].x, 0);
    EXPECT_EQ(all[0].y, 0);
    EXPECT_EQ(all[0].width, 1366);
    EXPECT_EQ(all[0].height, 768);
    EXPECT_EQ(all[0].scale, 1);
}

TEST_F(Monitors, WorkAreaLeavesPanelsOutInLogicalPixels) {
    publish_work_area(server.display(), 0, 28, 1366, 740);
    struct Row {
        const char* scale;
        MonitorScreen expected;
    } rows[] = {
        {"1", {0, 28, 1366, 740, 1}},
        {"2", {0, 14, 683, 370, 2}},  // physical / scale
    };
    for (const Row& row : rows) {
        auto all = screens_at_scale(server.display(), row.scale);
        ASSERT_EQ(all.size(), 1u) << "GDK_SCALE=" << row.scale;
        const MonitorScreen& s = all[0];
        EXPECT_EQ(s.x, row.expected.x) << row.scale;
        EXPECT_EQ(s.y, row.expected.y) << row.scale;
        EXPECT_EQ(s.width, row.expected.width) << row.scale;
        EXPECT_EQ(s.height, row.expected.height) << row.scale;
        EXPECT_EQ(s.scale, row.expected.scale) << row.scale;
    }
}

TEST(MonitorsWithoutDisplay, NoDisplayHasNoScreens) { EXPECT_TRUE(shell::monitors::screens(nullptr).empty()); }
