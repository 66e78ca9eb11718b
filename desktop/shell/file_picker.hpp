#pragma once

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "desktop/dispatch/shell_control.hpp"

namespace quillset {

// Opens the native picker (folder or file, by `action`) over `parent` when
// given, in `start_folder` when given. Call on the GTK main thread; the answer
// (the chosen path, or none on cancel) comes once, from the dialog's response.
void show_file_picker(GtkWindow* parent, GtkFileChooserAction action, const std::string& title,
                      const std::optional<std::string>& start_folder, ShellControl::PickAnswer answer);

}  // namespace quillset
