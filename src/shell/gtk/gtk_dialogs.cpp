// Open and save dialogs on GtkFileChooserDialog. The calling (blocking-pool) thread waits while
// the dialog runs on the main thread.
#include <future>

#include "shell/gtk/gtk_app.hpp"

namespace wug::shell::gtk {
namespace {

// Extensions match whatever their letter case: "wav" -> "*.[wW][aA][vV]".
std::string pattern_for(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    char lower = static_cast<char>(g_ascii_tolower(c));
    char upper = static_cast<char>(g_ascii_toupper(c));
    if (lower == upper)
      pattern += c;
    else
      pattern += std::string("[") + lower + upper + "]";
  }
  return pattern;
}

// The open dialog reveals its location field (Ctrl+L, or / or ~ typed) with an animation and
// gives it the focus at once, but shows it only with the animation's first frame. Keys that arrive
// before then, as the release of those that opened it, go to a widget that is not realized yet:
// GTK drops them with a Gtk-CRITICAL. Revealed without animation, the field is shown before it
// takes the focus.
void reveal_at_once(GtkWidget* widget) {
  if (GTK_IS_REVEALER(widget)) {
    gtk_revealer_set_transition_type(GTK_REVEALER(widget), GTK_REVEALER_TRANSITION_TYPE_NONE);
  }
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { reveal_at_once(child); }, nullptr);
  }
}

struct PendingDialog {
  std::promise<std::vector<DialogPick>> done;
};

}  // namespace

std::vector<DialogPick> GtkDialogs::show(const DialogOptions& options, GtkFileChooserAction action,
                                         bool multiple) {
  auto pending = std::make_shared<PendingDialog>();
  auto result = pending->done.get_future();
  GtkApp* app = &app_;
  app_.run_on_main([app, options, action, multiple, pending] {
    GtkWindow* parent = options.parent_window == "main" ? app->main_window() : nullptr;
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(options.title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                    accept, GTK_RESPONSE_ACCEPT, nullptr);
    reveal_at_once(dialog);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_local_only(chooser, FALSE);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!options.start_folder.empty())
        gtk_file_chooser_set_current_folder(chooser, options.start_folder.c_str());
      if (!options.default_name.empty())
        gtk_file_chooser_set_current_name(chooser, options.default_name.c_str());
    }
    for (const auto& filter : options.filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const auto& extension : filter.extensions)
        gtk_file_filter_add_pattern(gtk_filter, pattern_for(extension).c_str());
      gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
    auto* keep = std::make_unique<std::shared_ptr<PendingDialog>>(pending).release();
    auto on_response = +[](GtkDialog* self, gint response, gpointer data) {
      auto& waiting = *static_cast<std::shared_ptr<PendingDialog>*>(data);
      std::vector<DialogPick> picks;
      if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(self));
        for (GSList* node = files; node; node = node->next) {
          GFile* file = G_FILE(node->data);
          DialogPick pick;
          char* uri = g_file_get_uri(file);
          pick.uri = uri ? uri : "";
          g_free(uri);
          if (char* path = g_file_get_path(file)) {
            pick.path = std::filesystem::path(path);
            g_free(path);
          }
          picks.push_back(std::move(pick));
        }
        g_slist_free_full(files, g_object_unref);
      }
      waiting->done.set_value(std::move(picks));
      gtk_widget_destroy(GTK_WIDGET(self));
    };
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), keep,
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PendingDialog>*>(data); },
        GConnectFlags(0));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  return result.get();
}

Result<std::optional<DialogPick>> GtkDialogs::open_file(const DialogOptions& options) {
  auto picks = show(options, GTK_FILE_CHOOSER_ACTION_OPEN, false);
  if (picks.empty()) return std::optional<DialogPick>();
  return std::optional<DialogPick>(std::move(picks.front()));
}

Result<std::vector<DialogPick>> GtkDialogs::open_files(const DialogOptions& options) {
  return show(options, GTK_FILE_CHOOSER_ACTION_OPEN, true);
}

Result<std::optional<DialogPick>> GtkDialogs::save_file(const DialogOptions& options) {
  auto picks = show(options, GTK_FILE_CHOOSER_ACTION_SAVE, false);
  if (picks.empty()) return std::optional<DialogPick>();
  return std::optional<DialogPick>(std::move(picks.front()));
}

}  // namespace wug::shell::gtk
