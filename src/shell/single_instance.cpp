/*
 * Lets one process own a session bus name derived from the identifier and has later launches pass
 * their arguments and working directory to it. claim_or_hand_over asks for the name: the winner
 * registers an object for incoming calls and keeps its connection and callback in globals, while a
 * launch that finds the name taken calls that object and ends its own process. The owner checks
 * the caller's user id before it runs the callback. release gives the name back.
 */
#include "shell/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace shell::single_instance {
namespace {

// The "as" and "s" arguments make up the "(ass)" that hand_over sends and on_method_call tests, so
// the three must change together.
constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='org.SingleInstance.DBus'>"
    "    <method name='ExecuteCallback'>"
    "      <arg type='as' name='args' direction='in'/>"
    "      <arg type='s' name='cwd' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// Kept for the life of the process: the bus connection and the callback.
GDBusConnection* g_connection = nullptr;
// Null until this process has won the name.
Callback* g_callback = nullptr;
std::string g_owned_name;  // set while this process owns it
guint g_object_id = 0;

// GLib runs this in the main context that was the thread default when the object was registered,
// so handovers arrive only while that context is iterated.
void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    // The type is tested before unpacking because g_variant_get needs a value that fits its format
    // string.
    if (g_strcmp0(method, kMethod) != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"))) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "Unknown method");
        return;
    }
    // Only our own user may hand launches over; the session bus already
    // guarantees that, but a system-wide bus address in the environment must
    // not turn this into a remote launcher.
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    // The user id comes from the bus itself, not from the message. The call blocks this thread for
    // up to 5000 ms, and an error or timeout gives null, which is refused like a foreign user.
    g_autoptr(GVariant) credentials = g_dbus_connection_call_sync(
        g_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixUser",
        g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 uid = 0;
    // The comma expression reads uid only once credentials is known to be there.
    if (!credentials || (g_variant_get(credentials, "(u)", &uid), uid != getuid())) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "Access denied");
        return;
    }
    // "^a&s" allocates just the array and borrows its strings from parameters, so freeing the
    // array is enough.
    g_autofree const char** strv = nullptr;
    const char* cwd = nullptr;
    g_variant_get(parameters, "(^a&s&s)", &strv, &cwd);
    // Copied before the reply, which gives up the invocation and with it the parameters that hold
    // the strings.
    std::vector<std::string> args;
    for (const char** s = strv; s && *s; ++s) args.emplace_back(*s);
    std::string dir = cwd ? cwd : "";
    // Answering before the callback lets the other launch exit without waiting for the work it
    // handed over.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_callback) (*g_callback)(std::move(args), std::move(dir));
}

// The null entries are the property getter and setter; the interface declares no properties.
const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

std::string current_dir() {
    g_autofree char* dir = g_get_current_dir();
    // A D-Bus string must be UTF-8, so a folder with another name is sent as empty text.
    if (!dir || !g_utf8_validate(dir, -1, nullptr)) return "";
    return dir;
}

// Ends the process either way: status 0 once the owner has answered, 1 when it cannot be reached.
[[noreturn]] void hand_over(const std::string& name, const std::string& path, const std::vector<std::string>& args) {
    GError* error = nullptr;
    // A fresh connection, as the running instance may be slow to answer on
    // the shared one.
    g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // The message-bus flag makes GLib send the opening Hello, without which the bus would not
    // accept calls from this connection.
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    if (!connection) {
        std::fprintf(stderr, "Morvane is already running but could not be reached: %s\n",
                     error ? error->message : "no session bus");
        std::exit(1);
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // With the length given, an embedded NUL fails validation too, so c_str() below is not cut
        // short. Arguments that fail are left out and the others keep their order.
        if (g_utf8_validate(a.data(), static_cast<gssize>(a.size()), nullptr)) {
            g_variant_builder_add(&builder, "s", a.c_str());
        } else if (i == 0) {
            // The owner expects the program path first; its text is not used.
            g_autofree char* shown = g_filename_display_name(a.c_str());
            g_variant_builder_add(&builder, "s", shown);
        } else {
            std::fprintf(stderr, "%s\n", non_utf8_refusal(a).c_str());
        }
    }
    std::string cwd = current_dir();
    // NO_AUTO_START makes the call fail when the owner has gone, instead of asking the bus to
    // start a service. The owner has 30000 ms to answer, and the builder is used up by
    // g_variant_new.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, name.c_str(), path.c_str(), kInterface, kMethod, g_variant_new("(ass)", &builder, cwd.c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 30000, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "Morvane is already running but could not be reached: %s\n", error->message);
        std::exit(1);
    }
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    std::exit(0);
}

}  // namespace

// Each round copies the longest valid stretch, then writes one offending byte as an escape and
// goes on behind it. The bytes "a", 0xFF, "b" come out as a\xFFb.
std::string non_utf8_refusal(const std::string& argument) {
    std::string shown;
    const char* at = argument.data();
    const char* end = at + argument.size();
    while (at < end) {
        const char* valid_end = nullptr;
        g_utf8_validate(at, end - at, &valid_end);
        // An embedded NUL stops validation too; both show as escaped bytes.
        shown.append(at, valid_end);
        at = valid_end;
        if (at < end) {
            // Backslash, "x", two hex digits and the closing NUL.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(*at));
            shown += escaped;
            ++at;
        }
    }
    return "Skipped \"" + shown + "\": the name is not valid UTF-8, so Morvane cannot open it.";
}

namespace {
// Running alone means a later launch opens a second instance instead of
// reaching this one: said once on standard error, so that is explainable.
Role alone(const char* why, GError** error) {
    std::fprintf(stderr, "Morvane runs without its single-instance service (%s): a later launch starts another instance.\n", why);
    g_clear_error(error);
    return Role::Unregistered;
}
}  // namespace

std::string bus_name(const std::string& identifier) { return identifier + ".SingleInstance"; }

// Dots become path separators, and other characters that a D-Bus path element cannot hold become
// "_": "org.my-app" gives "/org/my_app/SingleInstance". Owner and later launches find each other
// because both derive the path from the same identifier.
std::string object_path(const std::string& identifier) {
    std::string path = "/";
    for (char c : identifier + ".SingleInstance") {
        if (c == '.') path += '/';
        else if (g_ascii_isalnum(c) || c == '_') path += c;
        else path += '_';
    }
    return path;
}

// Returns only as Primary or Unregistered, since a launch that finds the name taken exits inside
// hand_over. The callback is kept only by the process that wins the name.
Role claim_or_hand_over(const std::string& identifier, const std::vector<std::string>& args, Callback callback) {
    const std::string name = bus_name(identifier);
    const std::string path = object_path(identifier);
    GError* error = nullptr;
    // This is the shared session connection with a reference of our own: given up when the name is
    // not won, kept for the life of the process otherwise.
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) return alone(error ? error->message : "no session bus", &error);
    // DO_NOT_QUEUE and no replacement either way: the first owner keeps it.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        g_object_unref(connection);
        return alone(error ? error->message : "the bus did not answer", &error);
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    if (answer == 3 /* DBUS_REQUEST_NAME_REPLY_EXISTS */) {
        g_object_unref(connection);
        hand_over(name, path, args);
    }
    if (answer != 1 /* PRIMARY_OWNER */ && answer != 4 /* ALREADY_OWNER */) {
        g_object_unref(connection);
        return alone("the bus refused the name", &error);
    }
    g_connection = connection;
    g_callback = new Callback(std::move(callback));
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    guint id = g_dbus_connection_register_object(connection, path.c_str(), node->interfaces[0], &kVTable, nullptr,
                                                 nullptr, &error);
    // The node can go at once, because GLib keeps its own reference to the registered interface.
    g_dbus_node_info_unref(node);
    if (id == 0) return alone(error ? error->message : "the service could not be registered", &error);
    g_owned_name = name;
    g_object_id = id;
    return Role::Primary;
}

// Acts only for a registered owner, and a second call finds the name empty and returns. The object
// goes first, so no handover is taken while the name is being given up. The bus's answer is not
// looked at: the name is cleared even after an error or the 5000 ms timeout.
void release() {
    if (!g_connection || g_owned_name.empty()) return;
    if (g_object_id) g_dbus_connection_unregister_object(g_connection, g_object_id);
    g_object_id = 0;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        g_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", g_owned_name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    g_owned_name.clear();
}

}  // namespace shell::single_instance
