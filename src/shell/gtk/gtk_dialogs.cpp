/*
 * Shows message boxes, questions and file choosers without blocking the caller. Each method moves
 * its request into a task for the main thread, builds the GTK dialog there and returns the outcome
 * through the `done` callback from the dialog's "response" signal. The parent window is asked for
 * inside that task, when the dialog is built. Boxes share run_box(); the file chooser has its own
 * path because it is a native dialog, not a widget.
 */
#include "shell/gtk/gtk_dialogs.hpp"
#include "shell/gtk/main_thread.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace lumdra::shell::gtk {

namespace {

// An unknown or empty kind gives an information box.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Shows a modal box and calls `done` with the response once.
void run_box(GtkWindow* parent, const std::string& title, const std::string& text, GtkMessageType type,
             GtkButtonsType buttons, const std::string& ok_label, const std::string& cancel_label,
             std::function<void(gint)> done) {
  // An ok label replaces the stock buttons with two of our own; without one, `buttons` applies and
  // cancel_label is not used. The text goes through "%s" so that a percent sign in it is not read
  // as a format.
  GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                          ok_label.empty() ? buttons : GTK_BUTTONS_NONE, "%s", text.c_str());
  if (!ok_label.empty()) {
    gtk_dialog_add_button(GTK_DIALOG(box), cancel_label.empty() ? "取消" : cancel_label.c_str(),
                          GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), ok_label.c_str(), GTK_RESPONSE_OK);
  }
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  // The signal connection owns this heap copy: its destroy notify deletes it when the handler goes
  // away with the box, even if no response came.
  auto* callback = new std::function<void(gint)>(std::move(done));
  g_signal_connect_data(
      box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto* cb = static_cast<std::function<void(gint)>*>(data);
        (*cb)(response);
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void(gint)>*>(data); },
      GConnectFlags(0));
  gtk_widget_show(box);
}

}  // namespace

void GtkDialogs::message(Message request, std::function<void()> done) {
  invoke_on_main([this, request = std::move(request), done = std::move(done)] {
    run_box(parent_ ? parent_() : nullptr, request.title, request.message, message_type(request.kind),
            GTK_BUTTONS_OK, "", "", [done](gint) { done(); });
  });
}

void GtkDialogs::ask(Question request, std::function<void(bool)> done) {
  invoke_on_main([this, request = std::move(request), done = std::move(done)] {
    run_box(parent_ ? parent_() : nullptr, request.title, request.message, message_type(request.kind),
            GTK_BUTTONS_OK_CANCEL, request.ok_label, request.cancel_label, [done](gint response) {
              // Closing the box by its frame or with Escape gives another response code, which
              // counts as no.
              done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES || response == GTK_RESPONSE_ACCEPT);
            });
  });
}

// Calls `done` with the chosen paths, or with an empty list on any response but accept.
void GtkDialogs::pick(Pick request, std::function<void(std::vector<std::string>)> done) {
  invoke_on_main([this, request = std::move(request), done = std::move(done)] {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (request.mode == Pick::Mode::open_directory) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    if (request.mode == Pick::Mode::save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    // Null for the title and for both button labels lets GTK use its own texts.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), parent_ ? parent_() : nullptr, action, nullptr,
        nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    // Saving yields one name, so `multiple` is ignored there.
    gtk_file_chooser_set_select_multiple(fc, request.multiple && request.mode != Pick::Mode::save);
    if (request.mode == Pick::Mode::save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    // A folder is opened as it is. For saving, /home/u/new.txt need not exist: the chooser starts
    // in /home/u with new.txt filled in, or gets just the name when that folder is missing. For
    // opening, the file is preselected.
    if (!request.default_path.empty()) {
      if (g_file_test(request.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(fc, request.default_path.c_str());
      } else if (request.mode == Pick::Mode::save) {
        gchar* dir = g_path_get_dirname(request.default_path.c_str());
        gchar* base = g_path_get_basename(request.default_path.c_str());
        if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(fc, dir);
        gtk_file_chooser_set_current_name(fc, base);
        g_free(dir);
        g_free(base);
      } else {
        gtk_file_chooser_set_filename(fc, request.default_path.c_str());
      }
    }
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // Extensions come without the dot: "png" becomes "*.png".
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    auto* callback = new std::function<void(std::vector<std::string>)>(std::move(done));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       auto* cb = static_cast<std::function<void(std::vector<std::string>)>*>(data);
                       std::vector<std::string> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         // Both the list and the strings in it belong to the caller, hence the two
                         // kinds of free.
                         GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                         for (GSList* l = names; l; l = l->next) {
                           paths.emplace_back(static_cast<char*>(l->data));
                           g_free(l->data);
                         }
                         g_slist_free(names);
                       }
                       (*cb)(std::move(paths));
                       // No destroy notify is set here, so the handler frees the callback itself,
                       // and then drops the reference that creating the chooser gave us.
                       delete cb;
                       g_object_unref(dialog);
                     }),
                     callback);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

}  // namespace lumdra::shell::gtk
