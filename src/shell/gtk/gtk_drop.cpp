// Files dragged from the desktop onto the web view. WebKitGTK hands the page only the types of
// such a drag and no files on drop, so the shell takes these drags itself: it tells the page when
// one comes over the view and leaves it (file_drag_event), and turns the dropped text/uri-list
// into a run event. Every other drag (text, or a drag that starts in the page) stays WebKit's.
#include "shell/gtk/gtk_app.hpp"

namespace wug::shell::gtk {
namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Whether this drag carries files from outside the view.
bool is_file_drag(GtkWidget* view, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) == view) return false;
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
  }
  return false;
}

}  // namespace

void GtkApp::connect_file_drops() {
  // Connected before WebKit's own handlers run (they are the class handlers), so a handled drag
  // stops there.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

gboolean GtkApp::on_drag_motion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time,
                                gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (!is_file_drag(view, context)) return FALSE;
  if (!self->files_over_) {
    self->files_over_ = true;
    self->emit(file_drag_event, true);
  }
  GdkDragAction action = (gdk_drag_context_get_actions(context) & GDK_ACTION_COPY)
                             ? GDK_ACTION_COPY
                             : gdk_drag_context_get_suggested_action(context);
  gdk_drag_status(context, action, time);
  return TRUE;
}

void GtkApp::on_drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (!is_file_drag(view, context)) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  // GTK also sends this just before the drop.
  if (self->files_over_) {
    self->files_over_ = false;
    self->emit(file_drag_event, false);
  }
}

gboolean GtkApp::on_drag_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_file_drag(view, context)) return FALSE;
  gtk_drag_get_data(view, context, uri_list_atom(), time);  // answered by drag-data-received
  return TRUE;
}

void GtkApp::on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint, gint,
                                   GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (!is_file_drag(view, context) || gtk_selection_data_get_target(selection) != uri_list_atom()) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  RunEvent event;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri; ++uri) event.urls.emplace_back(*uri);
    g_strfreev(uris);
  }
  gtk_drag_finish(context, !event.urls.empty(), FALSE, time);
  if (self->setup_.on_run_event && !event.urls.empty())
    self->setup_.on_run_event(self->shared_from_this(), event);
}

}  // namespace wug::shell::gtk
