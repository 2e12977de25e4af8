// Files dropped on a window. WebKitGTK gives a page no native paths for a
// drop, so the shell takes file drops at the GTK level: it reads the URI
// list, admits the files (a folder with everything below it) to the run-time
// file-system scope and sends the window "vessa://drag-drop" {paths,
// position: {x, y} in physical pixels}. Other drags reach the page as usual.
#pragma once

#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkSelectionData GtkSelectionData;

namespace shell::drop {

inline constexpr const char* kDropEvent = "vessa://drag-drop";

// Local paths of a text/uri-list: "file:" URIs only, decoded; comments,
// other schemes and paths that are not valid UTF-8 are left out.
std::vector<std::string> paths_from_uri_list(std::string_view text);

// The same for what a drop delivered.
std::vector<std::string> paths_from_selection(GtkSelectionData* data);

// Admits dropped paths: folders recursively, anything else by itself.
void admit(const std::vector<std::string>& paths);

// [main] Takes file drops on this web view for the window of the label.
void attach(GtkWidget* view, const std::string& label);

}  // namespace shell::drop
