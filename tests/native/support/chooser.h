// Driving a real GTK file chooser from a test: find the one showing, and
// run the event loop until something holds (about five seconds at most).
#pragma once

#include <gtk/gtk.h>

namespace test_support {

inline GtkWidget* find_chooser() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
}

template <class Done>
bool spin_until(Done done) {
    for (int i = 0; i < 2500 && !done(); ++i) {
        while (gtk_events_pending()) gtk_main_iteration();
        g_usleep(2000);
    }
    return done();
}

}  // namespace test_support
