// For the shell's own services only: the GTK window behind a label.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace shell {

// [main] The toplevel of the label, or nullptr; owned by GTK.
GtkWidget* native_window(const std::string& label);

}  // namespace shell
