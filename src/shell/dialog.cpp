/*
 * Shows a GTK message box for a caller on another thread and makes that caller wait for the
 * answer. ask() posts the building of the box to the main thread and blocks on a future;
 * on_response() turns the GTK response into an Answer, fulfils the promise and destroys the box.
 * The promise lives on the heap because it passes from one thread to the other, and the response
 * handler frees it.
 */
#include "shell/dialog.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "shell/main_thread.h"

namespace shell::dialog {
namespace {

struct Button {
    Answer answer;
    GtkResponseType response;
};

// The order matters: ask() pairs entry i with the caller's label i.
std::vector<Button> buttons_of(Buttons set) {
    switch (set) {
        case Buttons::Ok: return {{Answer::Ok, GTK_RESPONSE_OK}};
        case Buttons::OkCancel: return {{Answer::Ok, GTK_RESPONSE_OK}, {Answer::Cancel, GTK_RESPONSE_CANCEL}};
        case Buttons::YesNoCancel:
            return {{Answer::Yes, GTK_RESPONSE_YES}, {Answer::No, GTK_RESPONSE_NO}, {Answer::Cancel, GTK_RESPONSE_CANCEL}};
    }
    return {};
}

Answer answer_of(int response) {
    switch (response) {
        case GTK_RESPONSE_YES: return Answer::Yes;
        case GTK_RESPONSE_NO: return Answer::No;
        case GTK_RESPONSE_OK: return Answer::Ok;
        default: return Answer::Cancel;  // cancel button, Escape, window closed
    }
}

void on_response(GtkDialog* widget, int response, gpointer data) {
    auto* answered = static_cast<std::promise<Answer>*>(data);
    answered->set_value(answer_of(response));
    // The waiting thread holds its own future, so the promise can go as soon as the value is set.
    delete answered;
    gtk_widget_destroy(GTK_WIDGET(widget));
}

}  // namespace

Answer ask(const MessageDialog& dialog) {
    if (is_main_thread()) return Answer::Cancel;
    auto* answered = new std::promise<Answer>();
    std::future<Answer> answer = answered->get_future();
    post_to_main([dialog, answered] {
        // The message goes in through "%s", so a percent sign in it is shown and not read as a
        // format.
        GtkWidget* widget =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                   dialog.message.c_str());
        gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
        auto buttons = buttons_of(dialog.buttons);
        for (size_t i = 0; i < buttons.size(); ++i) {
            // When fewer labels than buttons are given, the remaining buttons get an empty text
            // instead of a read past the end of the vector.
            const std::string& label = i < dialog.labels.size() ? dialog.labels[i] : std::string();
            gtk_dialog_add_button(GTK_DIALOG(widget), label.c_str(), buttons[i].response);
        }
        // The promise is answered exactly once: "response" also fires when
        // the window is closed (GTK_RESPONSE_DELETE_EVENT).
        g_signal_connect(widget, "response", G_CALLBACK(on_response), answered);
        gtk_widget_show_all(widget);
        gtk_window_present(GTK_WINDOW(widget));
    });
    return answer.get();
}

}  // namespace shell::dialog
