// Renders the menu model as the primary menu of the window's header bar, and the About dialog.
// Standard items act on the window or the web view. Their shortcuts are bound on the window, not
// on the items: GTK does not fire an item's accelerator while its menu button is hidden, as the
// header bar is in full screen.
#include <memory>
#include <optional>

#include "shell/asset_store.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace wug::shell::gtk {
namespace {

// "C&lose Window" -> "C_lose Window"; a literal "_" is doubled.
std::string gtk_mnemonic(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += '_';
    else if (c == '_')
      out += "__";
    else
      out += c;
  }
  return out;
}

void show_about(const MenuTargets& targets) {
  const AboutInfo& about = *targets.about;
  // The dialog's title ("About Wug Sound") comes from the program name, never from the window's
  // title, which names the current document.
  gtk_show_about_dialog(targets.window, "program-name", about.name.c_str(), "version", about.version.c_str(),
                        "logo", about.logo.get(), nullptr);
}

void activate(StandardItem kind, const MenuTargets& targets) {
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
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      break;
    case StandardItem::fullscreen: {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
      bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
      if (full)
        gtk_window_unfullscreen(window);
      else
        gtk_window_fullscreen(window);
      break;
    }
    case StandardItem::about:
      show_about(targets);
      break;
    case StandardItem::undo:
      webkit_web_view_execute_editing_command(targets.view, WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case StandardItem::redo:
      webkit_web_view_execute_editing_command(targets.view, WEBKIT_EDITING_COMMAND_REDO);
      break;
    case StandardItem::cut:
      webkit_web_view_execute_editing_command(targets.view, WEBKIT_EDITING_COMMAND_CUT);
      break;
    case StandardItem::copy:
      webkit_web_view_execute_editing_command(targets.view, WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StandardItem::paste:
      webkit_web_view_execute_editing_command(targets.view, WEBKIT_EDITING_COMMAND_PASTE);
      break;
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

// The shortcut of a standard item, if it has one.
struct Shortcut {
  guint key;
  GdkModifierType modifiers;
};

std::optional<Shortcut> shortcut_of(StandardItem kind) {
  switch (kind) {
    case StandardItem::quit:
      return Shortcut{GDK_KEY_q, GDK_CONTROL_MASK};
    case StandardItem::fullscreen:
      return Shortcut{GDK_KEY_F11, GdkModifierType(0)};
    default:
      return std::nullopt;
  }
}

using Activation = std::pair<StandardItem, MenuTargets>;

void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

GtkWidget* build_items(const std::vector<MenuItem>& items, const MenuTargets& targets);

GtkWidget* build_item(const MenuItem& item, const MenuTargets& targets) {
  if (item.standard == StandardItem::separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(gtk_mnemonic(item.text).c_str());
  if (item.is_submenu) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_items(item.items, targets));
    gtk_widget_set_sensitive(widget, !item.items.empty());
    return widget;
  }
  if (!item.standard) return widget;
  // The item shows its shortcut; the shortcut itself is bound on the window (connect_menu_shortcuts).
  if (auto shortcut = shortcut_of(*item.standard)) {
    if (auto* label = gtk_bin_get_child(GTK_BIN(widget)); GTK_IS_ACCEL_LABEL(label))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), shortcut->key, shortcut->modifiers);
  }
  auto on_activate = +[](GtkMenuItem*, gpointer data) {
    auto* pair = static_cast<Activation*>(data);
    activate(pair->first, pair->second);
  };
  // The closure owns the activation and frees it with the signal.
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate),
                        std::make_unique<Activation>(*item.standard, targets).release(), free_activation,
                        GConnectFlags(0));
  return widget;
}

GtkWidget* build_items(const std::vector<MenuItem>& items, const MenuTargets& targets) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_item(item, targets));
  return menu;
}

std::vector<MenuItem> primary_menu_items(const Menu& menu) {
  std::vector<MenuItem> items;
  for (auto& section : primary_menu_sections(menu)) {
    if (!items.empty()) items.push_back(standard_item(StandardItem::separator, ""));
    for (auto& item : section) items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

Ref<GdkPixbuf> embedded_icon(std::span<const EmbeddedAsset> assets, int size) {
  auto png = find_asset(assets, "/icons/wug-sound.png");
  if (!png) return {};
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_set_size(loader, size, size);
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->bytes.data()),
                                         png->bytes.size(), nullptr);
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);  // always closed, also after a failed write
  Ref<GdkPixbuf> icon;
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) icon.reset(GDK_PIXBUF(g_object_ref(pixbuf)));
  g_object_unref(loader);
  return icon;
}

GtkWidget* build_primary_menu_button(const Menu& menu, const MenuTargets& targets) {
  auto items = primary_menu_items(menu);
  GtkWidget* popup = build_items(items, targets);
  gtk_widget_show_all(popup);
  GtkWidget* button = gtk_menu_button_new();
  gtk_button_set_image(GTK_BUTTON(button),
                       gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(button), popup);
  gtk_widget_set_sensitive(button, !items.empty());
  return button;
}

void connect_menu_shortcuts(const Menu& menu, const MenuTargets& targets, GtkAccelGroup* accelerators) {
  auto on_shortcut = +[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
    auto* pair = static_cast<Activation*>(data);
    activate(pair->first, pair->second);
    return TRUE;
  };
  for (const auto& item : primary_menu_items(menu)) {
    if (!item.standard) continue;
    auto shortcut = shortcut_of(*item.standard);
    if (!shortcut) continue;
    // The group owns the closure, and the closure the activation.
    GClosure* closure =
        g_cclosure_new(G_CALLBACK(on_shortcut),
                       std::make_unique<Activation>(*item.standard, targets).release(), free_activation);
    gtk_accel_group_connect(accelerators, shortcut->key, shortcut->modifiers, GTK_ACCEL_VISIBLE, closure);
  }
}

}  // namespace wug::shell::gtk
