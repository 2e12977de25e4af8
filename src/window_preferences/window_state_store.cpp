/*
 * Passes reads and writes to the shell's store under one file name and delays saving: each
 * successful change restarts a single timer, and an explicit save cancels it.
 */
#include "window_preferences/window_state_store.h"

#include <glib.h>

#include "shell/store.h"

namespace window_preferences::window_state {
namespace {

constexpr guint kSaveDelayMs = 250;
// The id of the waiting timer, or 0 for none; GLib ids are greater than 0.
guint g_pending_save = 0;  // main thread only

gboolean save_later(gpointer) {
    // Cleared because returning G_SOURCE_REMOVE destroys the source, and a later g_source_remove
    // must not get its dead id.
    g_pending_save = 0;
    (void)shell::store::save(kFile);  // the next change or the close tries again
    return G_SOURCE_REMOVE;
}

}  // namespace

shell::Result<std::optional<shell::Json>> get(const std::string& key) { return shell::store::get(kFile, key); }

shell::Status set(const std::string& key, const shell::Json& value) {
    shell::Status set = shell::store::set(kFile, key, value);
    if (!set) return set;
    if (g_pending_save) g_source_remove(g_pending_save);
    g_pending_save = g_timeout_add(kSaveDelayMs, save_later, nullptr);
    return set;
}

shell::Status save() {
    if (g_pending_save) {
        g_source_remove(g_pending_save);
        g_pending_save = 0;
    }
    return shell::store::save(kFile);
}

}  // namespace window_preferences::window_state
