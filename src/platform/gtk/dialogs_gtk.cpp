// Message dialogs (GtkMessageDialog) and file choosers (GtkFileChooserNative, which goes
// through the desktop portal where there is one).
#include <gtk/gtk.h>

#include <filesystem>

#include "common/i18n.h"
#include "platform/dialogs.h"
#include "platform/gtk/window_gtk.h"

namespace parvell::platform {
namespace {

// Both entry points build a GTK dialog, show it and return at once; the choice comes back later
// through the caller's callback, from the dialog's "response" signal. What the handlers need
// travels in a heap record that is freed once the dialog has been dealt with. A message whose
// parent is a WindowGtk goes to that window's own dialog row instead, and only other messages are
// built here. File choosers are built here for every parent, with no GTK parent when the cast
// fails.
GtkWindow* gtk_parent(Window* parent) {
  auto* window = dynamic_cast<gtk::WindowGtk*>(parent);
  return window != nullptr ? window->gtk_window() : nullptr;
}

// Belongs to the signal connection, whose destroy notify deletes it. An empty chosen means that
// the answer has been given or that none was wanted.
struct MessageCall {
  std::size_t buttons = 0;
  std::size_t dismiss = 0;
  std::function<void(std::size_t)> chosen;
};

// Holds the only reference this code has to the chooser; the response handler drops it and deletes
// the record.
struct FileCall {
  GtkFileChooserNative* chooser = nullptr;
  std::function<void(std::optional<std::vector<std::string>>)> chosen;
};

}  // namespace

void show_message_dialog(Window* parent, const MessageDialog& dialog,
                         std::function<void(std::size_t)> chosen) {
  // A window's page shows its dialogs one at a time, with the engine's own.
  if (auto* window = dynamic_cast<gtk::WindowGtk*>(parent)) {
    window->page_dialogs().show_message(dialog, std::move(chosen));
    return;
  }
  GtkMessageType type = dialog.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                        : dialog.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                            : GTK_MESSAGE_INFO;
  GtkWidget* widget = gtk_message_dialog_new(gtk_parent(parent), GTK_DIALOG_DESTROY_WITH_PARENT,
                                             type, GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  // Each button's response id is its index, so the handler needs no table. GTK's predefined
  // responses are negative and cannot collide with an index.
  for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons[i].c_str(), static_cast<gint>(i));
  }
  if (!dialog.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
  auto* call = new MessageCall{dialog.buttons.size(), dialog.dismiss_index, std::move(chosen)};
  g_signal_connect_data(
      widget, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* pending = static_cast<MessageCall*>(data);
        // With two buttons and dismiss 0, response 1 gives index 1, while closing the dialog
        // (GTK_RESPONSE_DELETE_EVENT, -4) gives 0.
        std::size_t index = response >= 0 && static_cast<std::size_t>(response) < pending->buttons
                                ? static_cast<std::size_t>(response)
                                : pending->dismiss;
        // The callback is taken out and the field cleared before the destroy, because the destroy
        // notify answers as dismissed whenever it still finds one. Without this the caller would
        // be answered twice.
        auto answer = std::move(pending->chosen);
        pending->chosen = nullptr;
        gtk_widget_destroy(GTK_WIDGET(d));
        if (answer) answer(index);
      }),
      call,
      +[](gpointer data, GClosure*) {
        // The dialog went without a response (its parent was destroyed): answer as dismissed.
        auto* pending = static_cast<MessageCall*>(data);
        if (pending->chosen) pending->chosen(pending->dismiss);
        delete pending;
      },
      GConnectFlags(0));
  gtk_widget_show_all(widget);
}

void show_file_dialog(Window* parent, const FileDialog& dialog,
                      std::function<void(std::optional<std::vector<std::string>>)> chosen) {
  const bool save = dialog.mode == FileDialog::Mode::Save;
  // Save wins over folders: the folder chooser is used only when the mode is not Save.
  GtkFileChooserAction action = save             ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : dialog.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      dialog.title.empty() ? nullptr : dialog.title.c_str(), gtk_parent(parent), action,
      (save ? tr("_Save") : tr("_Open")).c_str(), tr("_Cancel").c_str());
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // GTK does not support multiple selection in a save chooser, so the flag counts only for
  // opening.
  gtk_file_chooser_set_select_multiple(chooser, !save && dialog.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!dialog.default_path.empty()) {
    std::error_code ec;
    std::filesystem::path path(dialog.default_path);
    // The error_code overload returns false instead of throwing, so a missing or unreadable path
    // takes the else branch and is treated as a file name. When saving, a new "/home/u/report.pdf"
    // opens "/home/u" with "report.pdf" filled in. When opening, the file is preselected only if
    // it exists.
    if (std::filesystem::is_directory(path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      if (path.has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      if (save && path.has_filename()) {
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
      } else if (!save && std::filesystem::exists(path, ec)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
      }
    }
  }
  for (const auto& filter : dialog.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // The extension "png" becomes "*.png". A lone "*" stays as it is, since "*.*" would leave
      // out names without a dot.
      std::string pattern = extension == "*" ? "*" : "*." + extension;
      gtk_file_filter_add_pattern(f, pattern.c_str());
    }
    // The chooser takes over the filter's floating reference, so there is nothing to unref here.
    gtk_file_chooser_add_filter(chooser, f);
  }
  auto* call = new FileCall{native, std::move(chosen)};
  g_signal_connect(native, "response",
                   G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* pending = static_cast<FileCall*>(data);
                     // Stays empty unless the response is accept, so the caller can tell a
                     // cancelled dialog from a list of paths.
                     std::optional<std::vector<std::string>> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       paths.emplace();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* f = files; f != nullptr; f = f->next) {
                         paths->emplace_back(static_cast<char*>(f->data));
                       }
                       g_slist_free_full(files, g_free);
                     }
                     // The callback is moved out so that the chooser and the record are gone
                     // before it runs; it may then open another dialog. Nothing may read pending
                     // after the delete.
                     auto answer = std::move(pending->chosen);
                     g_object_unref(pending->chooser);
                     delete pending;
                     answer(std::move(paths));
                   }),
                   call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace parvell::platform
