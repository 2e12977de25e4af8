/*
 * Opens native file choosers and message boxes and hands the user's choice back as a reply,
 * through a callback or as a return value. The dialog commands of the pages go through
 * show_chooser() and show_message(), whose response handlers send the reply. choose_folder() and
 * choose_file() take a callback, and the wait_for functions post these to the main thread and
 * block until it is called. State for a response travels as signal data and is freed by the
 * handler. Paths picked for a page are admitted before the reply; the callback route admits
 * nothing itself.
 */
#include "shell/file_dialog.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/asset_scheme.h"
#include "shell/fs_scope.h"
#include "shell/main_thread.h"
#include "shell/native_window.h"
#include "shell/router.h"

namespace shell::file_dialog {

// Each path enters two scopes, the one for file access and the one for assets. The kind decides
// whether a whole folder or a single path is admitted, and under which entry the file scope
// records it.
void admit(const std::vector<std::string>& paths, Picked kind) {
    for (const auto& path : paths) {
        switch (kind) {
            case Picked::Folder:
                fs_scope::allow_directory(path, true, fs_scope::Entry::FolderPick);
                asset_scheme::allow_directory(path);
                break;
            case Picked::SavedFile:
                fs_scope::allow_path(path, fs_scope::Entry::SaveDialog);
                (void)asset_scheme::allow_file(path);
                break;
            case Picked::OpenedFile:
                fs_scope::allow_path(path, fs_scope::Entry::Opened);
                (void)asset_scheme::allow_file(path);
                break;
        }
    }
}

namespace {

// The chooser emits "response" from inside its own dialog's response
// emission; dropping the last reference there would destroy that dialog
// while GTK still walks its handlers, so the reference goes on the next turn.
void release_later(GtkNativeDialog* dialog) {
    g_idle_add(
        [](gpointer data) -> gboolean {
            g_object_unref(data);
            return G_SOURCE_REMOVE;
        },
        dialog);
}

// What a response handler needs once the function that opened the dialog has returned. Ownership
// passes to the signal connection through release(), and the handler puts it back into a
// unique_ptr, which relies on the handler running once.
struct Pending {
    Reply reply;
    // Decides the shape of the answer: an array when set, otherwise a single string.
    bool multiple = false;
    bool save = false;
    Picked kind = Picked::OpenedFile;
};

// A missing option and one of the wrong type both read as empty text, which the callers treat as
// not given.
std::string text_option(const router::Call& call, const char* name) {
    const Json& value = call.option(name);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Null when no window has this label; GTK then opens the dialog without a parent.
GtkWindow* parent_of(const std::string& label) {
    GtkWidget* window = native_window(label);
    return window ? GTK_WINDOW(window) : nullptr;
}

void add_filters(GtkFileChooser* chooser, const Json& filters) {
    if (!filters.is_array()) return;
    for (const auto& row : filters) {
        // A row without an array of extensions is skipped. This also guarantees that the key
        // exists below, which the lookup on a const object requires.
        if (!row.is_object() || !row.value("extensions", Json()).is_array()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, row.value("name", std::string()).c_str());
        for (const auto& ext : row["extensions"]) {
            if (!ext.is_string()) continue;
            std::string e = ext.get<std::string>();
            // "png" becomes "*.png". The lone "*" stays as it is, because "*.*" would hide files
            // without a dot in their name.
            gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// An existing folder is simply opened. For "/a/b.txt" the chooser opens "/a" if that exists; a
// save then proposes the name "b.txt", while an open selects the file only if it is there.
void set_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
    if (path.empty()) return;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    g_autofree char* folder = g_path_get_dirname(path.c_str());
    g_autofree char* name = g_path_get_basename(path.c_str());
    // The test for an absolute path is needed because the folder part of a bare "b.txt" is ".",
    // which would open the working directory of the process. A save still proposes such a name,
    // without choosing a folder for it.
    if (g_path_is_absolute(path.c_str()) && g_file_test(folder, G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, folder);
    if (save) gtk_file_chooser_set_current_name(chooser, name);
    else if (g_path_is_absolute(path.c_str()) && g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
        gtk_file_chooser_set_filename(chooser, path.c_str());
}

#ifdef MORVANE_TEST_COMMANDS
// Test builds may answer save and folder choosers with their proposal, as a
// user who accepts it would (see set_proposal_answers_for_tests).
bool g_answer_proposals = [] {
    // Read once at program start; set_proposal_answers_for_tests() can change the value later.
    const char* mode = g_getenv("MORVANE_TEST_FILE_DIALOGS");
    return mode && std::string(mode) == "proposal";
}();

// The path such a user answers at once; empty when the chooser proposes none.
// A save proposal whose name is taken becomes the first free "name (n).ext",
// as a user who would rather not replace the file types it.
std::string proposal_of(const std::string& default_path, bool save) {
    if (!g_answer_proposals || default_path.empty() || !g_path_is_absolute(default_path.c_str())) return {};
    bool is_dir = g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR);
    // A folder chooser proposes only a folder that exists, so a file or a missing path leaves the
    // real chooser to open.
    if (!save) return is_dir ? default_path : std::string();
    g_autofree char* folder = g_path_get_dirname(default_path.c_str());
    if (is_dir || !g_file_test(folder, G_FILE_TEST_IS_DIR)) return {};
    std::string name = default_path.substr(std::string(folder).size() + 1);
    // The number goes before the last dot: "b.txt" becomes "b (1).txt". Without a dot, or with
    // only a leading one, it goes at the end, as in ".profile (1)".
    size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos) dot = name.size();
    // Round 0 tries the name unchanged. If all 10000 candidates are taken, the result is empty and
    // the caller shows the real chooser.
    for (int n = 0; n < 10000; ++n) {
        std::string candidate = std::string(folder) + "/" +
                                (n == 0 ? name : name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot));
        if (!g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS)) return candidate;
    }
    return {};
}
#endif

void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
    // Takes ownership back from the signal, so each return below frees the state.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The list and its strings belong to the caller, so each string is freed once copied and
        // the list after them.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f; f = f->next) {
            paths.emplace_back(static_cast<char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
    }
    // Comes after the file names were read, and before the returns below so that none of them
    // leaks the dialog.
    release_later(dialog);
    // Cancelling, closing, and accepting without a usable local path all answer null, which is not
    // an error to the page.
    if (paths.empty()) {
        pending->reply(Json(nullptr));
        return;
    }
    // File names on Linux may hold any bytes, but JSON text must be UTF-8. All paths are checked
    // before the first is admitted, so a bad one among several leaves the scopes unchanged.
    for (const auto& path : paths)
        if (!g_utf8_validate(path.c_str(), -1, nullptr)) {
            pending->reply(fail("The chosen path is not valid UTF-8 and cannot be used"));
            return;
        }
    admit(paths, pending->kind);
    // A chooser opened for several files answers an array even if just one was picked, so the page
    // can rely on the shape it asked for.
    pending->reply(pending->multiple ? Json(paths) : Json(paths.front()));
}

void show_chooser(const router::Call& call, Reply reply, bool save) {
    auto pending = std::make_unique<Pending>();
    pending->reply = std::move(reply);
    pending->save = save;
    // The type is checked before the value is read, so a non-boolean option counts as false
    // instead of throwing. A save ignores both "multiple" and "directory".
    pending->multiple = !save && call.option("multiple").is_boolean() && call.option("multiple").get<bool>();
    bool folder = !save && call.option("directory").is_boolean() && call.option("directory").get<bool>();
    pending->kind = save ? Picked::SavedFile : folder ? Picked::Folder : Picked::OpenedFile;
#ifdef MORVANE_TEST_COMMANDS
    // Plain open choosers are left out, since only saves and folder picks have a proposal to
    // accept.
    if (save || folder) {
        std::string accepted = proposal_of(text_option(call, "defaultPath"), save);
        if (!accepted.empty()) {
            // The same steps as in on_chooser_response(), so the page gets a path it may use.
            admit({accepted}, pending->kind);
            pending->reply(Json(accepted));
            return;
        }
    }
#endif

    std::string title = text_option(call, "title");
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
    // The two null labels keep GTK's own button texts. The native chooser is not a widget but an
    // object whose reference is held here until release_later() drops it.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent_of(call.label), action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
    // The handler reads plain file names, which only local files have.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // The user confirms replacing an existing file here, which is what lets
    // a later write replace it.
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, call.option("filters"));
    set_default_path(chooser, text_option(call, "defaultPath"), save);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Connected before the dialog is shown, so no response can be missed. From here on the state
    // belongs to the handler and must not be touched.
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

struct FolderPending {
    std::function<void(FolderAnswer)> done;
};

// Three outcomes reach the callback: a path, an empty optional when nothing was chosen, and an
// error for a path that is not UTF-8. The callback runs on the main thread, inside the signal
// handler.
void on_folder_response(GtkNativeDialog* dialog, int response, gpointer data) {
    std::unique_ptr<FolderPending> pending(static_cast<FolderPending*>(data));
    // Read while the dialog still holds its selection. GTK may return null even after an accept,
    // which then counts as no choice.
    g_autofree char* chosen = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
    release_later(dialog);
    if (!chosen) {
        pending->done(std::optional<std::string>());
        return;
    }
    if (!g_utf8_validate(chosen, -1, nullptr)) {
        pending->done(fail("The chosen path is not valid UTF-8 and cannot be used"));
        return;
    }
    pending->done(std::optional<std::string>(chosen));
}

struct Button {
    const char* answer;  // what the page receives, unless it gave a label
    GtkResponseType response;
};

// Each button's answer is stored on the dialog under its response number. GTK_RESPONSE_OK is -5,
// so its key is "morvane-answer--5".
std::string answer_key(int response) { return "morvane-answer-" + std::to_string(response); }

void on_message_response(GtkDialog* dialog, int response, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    auto* answer = static_cast<const char*>(g_object_get_data(G_OBJECT(dialog), answer_key(response).c_str()));
    // Closing the box sends a response that belongs to no button and so has no key of its own; the
    // stored fallback answers then.
    if (!answer) answer = static_cast<const char*>(g_object_get_data(G_OBJECT(dialog), "morvane-closed-answer"));
    // Copied before the dialog is destroyed, because the stored strings are freed along with it.
    std::string text = answer ? answer : "Cancel";
    gtk_widget_destroy(GTK_WIDGET(dialog));
    pending->reply(Json(text));
}

void show_message(const router::Call& call, Reply reply) {
    auto message = call.string("message");
    if (!message) {
        reply(message.take_error());
        return;
    }
    std::string kind = text_option(call, "kind");
    // An unknown or missing kind is shown as information.
    GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // Missing or unknown sets end up as a single Ok button, so the list is never empty and back()
    // below is valid.
    std::string set = call.arg("buttons").is_string() ? call.arg("buttons").get<std::string>() : "Ok";
    std::vector<Button> buttons;
    if (set == "OkCancel") buttons = {{"Ok", GTK_RESPONSE_OK}, {"Cancel", GTK_RESPONSE_CANCEL}};
    else if (set == "YesNo") buttons = {{"Yes", GTK_RESPONSE_YES}, {"No", GTK_RESPONSE_NO}};
    else if (set == "YesNoCancel")
        buttons = {{"Yes", GTK_RESPONSE_YES}, {"No", GTK_RESPONSE_NO}, {"Cancel", GTK_RESPONSE_CANCEL}};
    else buttons = {{"Ok", GTK_RESPONSE_OK}};

    // The text goes in through "%s", so percent signs in a page's message are not read as a
    // format.
    GtkWidget* dialog = gtk_message_dialog_new(parent_of(call.label), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               message.value().c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text_option(call, "title").c_str());
    // Closing the box counts as its last button (Cancel or No or Ok).
    g_object_set_data_full(G_OBJECT(dialog), "morvane-closed-answer", g_strdup(buttons.back().answer), g_free);
    // With YesNoCancel, "okLabel" names Yes, "cancelLabel" names Cancel, and No keeps its own
    // word. A single button is the first one, so only "okLabel" applies to it.
    for (size_t i = 0; i < buttons.size(); ++i) {
        const Button& button = buttons[i];
        // The page may name the first (confirming) and the last (refusing) button.
        std::string label = i == 0 ? text_option(call, "okLabel")
                            : i + 1 == buttons.size() ? text_option(call, "cancelLabel")
                                                      : std::string();
        if (label.empty()) label = button.answer;
        gtk_dialog_add_button(GTK_DIALOG(dialog), label.c_str(), button.response);
        // The text on the button is also what the page receives: with "okLabel" set to "Delete", a
        // click on that button answers "Delete" and not "Ok".
        g_object_set_data_full(G_OBJECT(dialog), answer_key(button.response).c_str(), g_strdup(label.c_str()), g_free);
    }
    auto pending = std::make_unique<Pending>();
    pending->reply = std::move(reply);
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending.release());
    gtk_widget_show_all(dialog);
}

}  // namespace

namespace {

// A modal chooser of one local folder or file, answered through on_folder_response.
void show_single_chooser(const std::string& label, const std::string& title, const std::string& default_path,
                         GtkFileChooserAction action, std::function<void(FolderAnswer)> done) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent_of(label), action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // The false means that this is not a save: no name is proposed, and a file is selected only if
    // it exists.
    set_default_path(chooser, default_path, false);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // on_folder_response() frees this object after it has called the callback.
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), new FolderPending{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// Call on the main thread. It returns while the chooser is still open, and the callback follows
// from the event loop; only an accepted test proposal calls it before the return.
void choose_folder(const std::string& label, const std::string& title, const std::string& default_path,
                   std::function<void(FolderAnswer)> done) {
#ifdef MORVANE_TEST_COMMANDS
    if (std::string accepted = proposal_of(default_path, false); !accepted.empty()) {
        done(std::optional<std::string>(accepted));
        return;
    }
#endif
    show_single_chooser(label, title, default_path, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::move(done));
}

// Unlike choose_folder(), this always shows the chooser, as proposals exist only for saves and
// folders.
void choose_file(const std::string& label, const std::string& title, const std::string& default_path,
                 std::function<void(FolderAnswer)> done) {
    show_single_chooser(label, title, default_path, GTK_FILE_CHOOSER_ACTION_OPEN, std::move(done));
}

#ifdef MORVANE_TEST_COMMANDS
namespace {

// A save chooser asks before it accepts an existing file, in a nested loop of
// its own; the user's "Replace" is pressed from a timer that runs in it.
gboolean confirm_replacing(gpointer data) {
    auto* tries = static_cast<int*>(data);
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* question = nullptr;
    // No break here: of several visible message boxes, the last in the list is taken. Only the
    // list is freed afterwards, as the windows belong to GTK.
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) question = GTK_WIDGET(w->data);
    g_list_free(windows);
    if (question) gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
    // The timer ends once the question was answered or on the 101st fruitless run, about two
    // seconds at 20 ms each. The counter is freed just when the timer stops, since later runs
    // still need it.
    if (question || ++*tries > 100) {
        delete tries;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

// Finds only choosers that GTK draws in this process. One shown by the desktop portal is not a
// widget here, so the result is null.
GtkWidget* shown_chooser() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
}

void set_proposal_answers_for_tests(bool on) { g_answer_proposals = on; }

// Empty when no chooser is showing. "name" stays null unless the chooser is for saving, and a
// folder that GTK cannot tell yet is given as "".
std::optional<Json> shown_chooser_for_tests() {
    GtkWidget* found = shown_chooser();
    if (!found) return std::nullopt;
    auto* chooser = GTK_FILE_CHOOSER(found);
    GtkFileChooserAction action = gtk_file_chooser_get_action(chooser);
    g_autofree char* folder = gtk_file_chooser_get_current_folder(chooser);
    Json shown{{"title", gtk_window_get_title(GTK_WINDOW(found)) ? gtk_window_get_title(GTK_WINDOW(found)) : ""},
               {"action", action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "save"
                          : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "folder"
                                                                            : "open"},
               {"folder", folder ? folder : ""},
               {"name", nullptr}};
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        g_autofree char* name = gtk_file_chooser_get_current_name(chooser);
        if (name) shown["name"] = name;
    }
    return shown;
}

// Sends the response of the Cancel button, so the normal handlers run and the waiting caller gets
// its usual answer for no choice.
bool cancel_chooser_for_tests() {
    GtkWidget* found = shown_chooser();
    if (found) gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_CANCEL);
    return found != nullptr;
}

// Made to be called repeatedly: false means that the chooser does not show the path yet, true that
// it was accepted. With no chooser showing it is an error.
Result<bool> answer_chooser_for_tests(const std::string& path) {
    GtkWidget* found = shown_chooser();
    if (!found) return fail("No file chooser is showing");
    auto* chooser = GTK_FILE_CHOOSER(found);
    g_autofree char* current = gtk_file_chooser_get_filename(chooser);
    if (current && path == current) {
        // The timer must be set before the response is sent, because the question about replacing
        // the file runs its own loop inside that call.
        if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE && g_file_test(current, G_FILE_TEST_EXISTS))
            g_timeout_add(20, confirm_replacing, new int(0));
        gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_ACCEPT);
        return true;
    }
    // The chooser loads folders in the background: set once, then wait until it shows the path.
    if (!g_object_get_data(G_OBJECT(found), "morvane-test-answer")) {
        // The mark stays on the dialog, so later calls only compare the path. Setting it again
        // each time would restart the loading that the caller is waiting for.
        g_object_set_data(G_OBJECT(found), "morvane-test-answer", GINT_TO_POINTER(1));
        if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
            g_autofree char* folder = g_path_get_dirname(path.c_str());
            g_autofree char* name = g_path_get_basename(path.c_str());
            gtk_file_chooser_set_current_folder(chooser, folder);
            gtk_file_chooser_set_current_name(chooser, name);
        } else {
            gtk_file_chooser_select_filename(chooser, path.c_str());
        }
    }
    return false;
}
#endif

namespace {

using Chooser = void (*)(const std::string&, const std::string&, const std::string&, std::function<void(FolderAnswer)>);

// Must not run on the main thread, which would then wait for work only it can do. The lambdas use
// this function's locals by reference, which holds because it does not return before the callback
// has run.
FolderAnswer wait_for(Chooser chooser, const std::string& label, const std::string& title, const std::string& default_path) {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<FolderAnswer> answer;
    post_to_main([&] {
        chooser(label, title, default_path, [&](FolderAnswer a) {
            // The notification is sent under the lock, so the waiting thread cannot go on and
            // destroy the condition variable while it is still in use.
            std::lock_guard lock(mutex);
            answer = std::move(a);
            answered.notify_one();
        });
    });
    std::unique_lock lock(mutex);
    // The condition covers both an answer that came before the wait began and a wake-up without
    // cause.
    answered.wait(lock, [&] { return answer.has_value(); });
    return std::move(*answer);
}

}  // namespace

FolderAnswer wait_for_folder(const std::string& label, const std::string& title, const std::string& default_path) {
    return wait_for(&choose_folder, label, title, default_path);
}

FolderAnswer wait_for_file(const std::string& label, const std::string& title, const std::string& default_path) {
    return wait_for(&choose_file, label, title, default_path);
}

}  // namespace shell::file_dialog

namespace shell::router {

// The third field is null because these commands cannot return an answer at once: their bodies
// take the Reply along and call it when the user responds, so the event loop keeps running
// meanwhile.
void register_dialogs() {
    using namespace shell::file_dialog;
    add({"plugin:dialog|open", Runs::Main, nullptr, [](const Call& call, Reply reply) { show_chooser(call, std::move(reply), false); }});
    add({"plugin:dialog|save", Runs::Main, nullptr, [](const Call& call, Reply reply) { show_chooser(call, std::move(reply), true); }});
    add({"plugin:dialog|message", Runs::Main, nullptr, [](const Call& call, Reply reply) { show_message(call, std::move(reply)); }});
}

}  // namespace shell::router
