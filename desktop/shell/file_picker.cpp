#include "desktop/shell/file_picker.hpp"

#include <memory>
#include <utility>

namespace quillset {

void show_file_picker(GtkWindow* parent, GtkFileChooserAction action, const std::string& title,
                      const std::optional<std::string>& start_folder, ShellControl::PickAnswer answer) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
    if (start_folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start_folder->c_str());
    auto* pending = new ShellControl::PickAnswer(std::move(answer));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         std::unique_ptr<ShellControl::PickAnswer> answer(static_cast<ShellControl::PickAnswer*>(data));
                         std::optional<std::string> chosen;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                                 chosen = path;
                                 g_free(path);
                             }
                         }
                         g_object_unref(dialog);
                         (*answer)(std::move(chosen));
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace quillset
