// Renders the menu model as a GTK menu bar. Standard items act on the window or the web view.
#include "shell/gtk/gtk_app.hpp"

namespace wug::shell::gtk {
namespace {

// "C&lose Window" -> "C_lose Window"; a literal "_" is doubled.
std::string gtk_mnemonic(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += '_';
    else if (c == '_') out += "__";
    else out += c;
  }
  return out;
}

struct Targets {
  GtkWindow* window;
  WebKitWebView* view;
};

void activate(StandardItem kind, const Targets& targets) {
  GtkWindow* window = targets.window;
  switch (kind) {
    case StandardItem::quit:
    case StandardItem::close_window:
      gtk_window_close(window);  // goes through the page's close question
      break;
    case StandardItem::hide:
    case StandardItem::minimize:
      gtk_window_iconify(window);
      break;
    case StandardItem::maximize:
      if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
      else gtk_window_maximize(window);
      break;
    case StandardItem::fullscreen: {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
      bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
      if (full) gtk_window_unfullscreen(window);
      else gtk_window_fullscreen(window);
      break;
    }
    case StandardItem::about: {
      const char* title = gtk_window_get_title(window);
      gtk_show_about_dialog(window, "program-name", title ? title : "", "version", "0.1.4", nullptr);
      break;
    }
    case StandardItem::undo: webkit_web_view_execute_editing_command(targets.view, WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardItem::redo: webkit_web_view_execute_editing_command(targets.view, WEBKIT_EDITING_COMMAND_REDO); break;
    case StandardItem::cut: webkit_web_view_execute_editing_command(targets.view, WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardItem::copy: webkit_web_view_execute_editing_command(targets.view, WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardItem::paste: webkit_web_view_execute_editing_command(targets.view, WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardItem::select_all:
      webkit_web_view_execute_editing_command(targets.view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardItem::separator:
    case StandardItem::services:
    case StandardItem::hide_others:
    case StandardItem::show_all:
      break;
  }
}

void add_accelerator(GtkWidget* item, StandardItem kind, GtkAccelGroup* accelerators) {
  switch (kind) {
    case StandardItem::quit:
      gtk_widget_add_accelerator(item, "activate", accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
      break;
    case StandardItem::fullscreen:
      gtk_widget_add_accelerator(item, "activate", accelerators, GDK_KEY_F11, GdkModifierType(0), GTK_ACCEL_VISIBLE);
      break;
    default:
      break;
  }
}

GtkWidget* build_item(const MenuItem& item, const Targets& targets, GtkAccelGroup* accelerators) {
  if (item.standard == StandardItem::separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(gtk_mnemonic(item.text).c_str());
  if (item.is_submenu) {
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
    for (const auto& child : item.items) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(child, targets, accelerators));
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
    gtk_widget_set_sensitive(widget, !item.items.empty());
    return widget;
  }
  if (!item.standard) return widget;
  StandardItem kind = *item.standard;
  bool meaningful = kind != StandardItem::services && kind != StandardItem::hide_others &&
                    kind != StandardItem::show_all;
  gtk_widget_set_sensitive(widget, meaningful);
  add_accelerator(widget, kind, accelerators);
  auto* data = std::make_unique<std::pair<StandardItem, Targets>>(kind, targets).release();  // freed with the signal
  using Item = std::pair<StandardItem, Targets>;
  auto on_activate = +[](GtkMenuItem*, gpointer user) {
    auto* pair = static_cast<Item*>(user);
    activate(pair->first, pair->second);
  };
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(on_activate), data, [](gpointer user, GClosure*) { delete static_cast<Item*>(user); },
      GConnectFlags(0));
  return widget;
}

}  // namespace

GtkWidget* build_menu_bar(const Menu& menu, GtkWindow* window, WebKitWebView* view, GtkAccelGroup* accelerators) {
  GtkWidget* bar = gtk_menu_bar_new();
  Targets targets{window, view};
  for (const auto& item : menu.items) gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_item(item, targets, accelerators));
  return bar;
}

}  // namespace wug::shell::gtk
