/*
 * Lets a worker thread ask the user for a folder. The dialog is built and shown by a task on the
 * main loop, while the caller blocks on a future that the response handler fulfils. A cancelled
 * dialog yields an empty path, not a Failure.
 */
#include "platform/gtk/shell_private.h"

namespace platform::gtk {

// --- Shared folder, incoming files, office copies ---
Result<std::string> GtkShell::pick_folder(const std::string& parent, const std::string& title) {
  // Waiting here on the main thread would block the loop that has to show the dialog, so neither
  // would ever finish.
  if (std::this_thread::get_id() == main_id_) return Failure{"folder picker from the main thread"};
  using Answer = std::promise<Result<std::string>>;
  // Shared because std::function needs a copyable task and a promise can only be moved.
  auto got = std::make_shared<Answer>();
  auto answer = got->get_future();
  post([this, got, parent, title] {
    Win* w = find(parent);
    // A missing or hidden parent window leaves the dialog without one.
    GtkWindow* over = w && gtk_widget_get_visible(GTK_WIDGET(w->window)) ? w->window : nullptr;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), over, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Выбрать", "_Отмена");
    if (!dialog) return got->set_value(Failure{"no folder picker"});
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       auto* p = static_cast<std::shared_ptr<Answer>*>(data);
                       std::string path;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                           path = f;
                           g_free(f);
                         }
                       }
                       (*p)->set_value(path);
                       // The handler owns this heap pointer and the dialog's reference, and
                       // releases both once the answer is set.
                       delete p;
                       g_object_unref(d);
                     }),
                     new std::shared_ptr<Answer>(got));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  // The user may take as long as they like; the worker waits.
  return answer.get();
}
// --- end of shared folder ---

}  // namespace platform::gtk
