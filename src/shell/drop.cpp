/*
 * Takes file drops on a web view at the GTK level and reports them to the window of that view.
 * on_drag_drop() claims a drop that offers a URI list and requests its data; on_data_received()
 * turns the data into local paths, admits them and then emits the event. Both handlers share the
 * Target that attach() made for the view, which ties a delivery of data to the request made here.
 */
#include "shell/drop.h"

#include <gtk/gtk.h>

#include "shell/app.h"
#include "shell/asset_scheme.h"
#include "shell/fs_scope.h"

namespace shell::drop {
namespace {

struct Target {
    std::string label;
    GdkDragContext* awaiting = nullptr;  // the drop whose data we asked for; WebKit asks for its own too
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
    // GTK interns atoms, so comparing the pointers is enough to compare the names.
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    return false;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, int, int, guint time, gpointer data) {
    if (!offers_files(context)) return FALSE;
    // Noted before the request goes out, so the delivery is recognised whenever it arrives.
    static_cast<Target*>(data)->awaiting = context;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;  // the page's own drop handling does not see it
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, int x, int y, GtkSelectionData* selection, guint,
                      guint time, gpointer data) {
    auto* target = static_cast<Target*>(data);
    // Data that was not requested here is left to the view's own handler.
    if (target->awaiting != context) return;
    target->awaiting = nullptr;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths = paths_from_selection(selection);
    // The source must hear that the drop is over even when no path was usable, which counts as a
    // failed drop. The FALSE tells it not to delete its files.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (paths.empty()) return;
    // Admitted before the event goes out, so the page can open the paths as soon as it hears of
    // them.
    admit(paths);
    // GTK reports logical pixels: at scale 2, a drop at (10, 20) is sent as (20, 40).
    int scale = gtk_widget_get_scale_factor(widget);
    emit_to(target->label, kDropEvent, Json{{"paths", paths}, {"position", {{"x", x * scale}, {"y", y * scale}}}});
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
    // A string_view need not end in a null character, which the GLib call needs.
    std::string owned(text);
    g_auto(GStrv) uris = g_uri_list_extract_uris(owned.c_str());
    std::vector<std::string> paths;
    for (char** uri = uris; uri && *uri; ++uri) {
        g_autofree char* host = nullptr;
        g_autofree char* path = g_filename_from_uri(*uri, &host, nullptr);
        // A file named on another host is not a file on this machine.
        if (!path || (host && g_strcmp0(host, "localhost") != 0) || !g_utf8_validate(path, -1, nullptr)) continue;
        if (auto clean = fs_scope::normalize(path)) paths.push_back(*clean);
    }
    return paths;
}

std::vector<std::string> paths_from_selection(GtkSelectionData* data) {
    // GTK gives the length -1 when the data could not be fetched, so this covers failed and empty
    // deliveries alike.
    if (!data || gtk_selection_data_get_length(data) <= 0) return {};
    const guchar* raw = gtk_selection_data_get_data(data);
    return paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(raw), gtk_selection_data_get_length(data)));
}

void admit(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            fs_scope::allow_directory(path, true, fs_scope::Entry::Opened);
            asset_scheme::allow_directory(path);
        } else {
            fs_scope::allow_path(path, fs_scope::Entry::Opened);
            (void)asset_scheme::allow_file(path);
        }
    }
}

void attach(GtkWidget* view, const std::string& label) {
    auto* target = new Target{label};
    // Connected before the view's class handlers run, so a file drop is ours.
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), target);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), target);
    // The view owns the Target and frees it at its own end. Attach a view only once: a second call
    // would replace this entry and free the Target that the first handlers still use.
    g_object_set_data_full(G_OBJECT(view), "morvane-drop-target", target, [](gpointer p) { delete static_cast<Target*>(p); });
}

}  // namespace shell::drop
