// The native application menu as plain data: the shell renders it, the program edits it.
// Thread: plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wug::shell {

// The shell's predefined items: they carry their own behaviour and shortcut.
enum class StandardItem {
  about, separator, services, hide, hide_others, show_all, quit,
  close_window, undo, redo, cut, copy, paste, select_all, fullscreen, minimize, maximize
};

struct MenuItem {
  std::string text;                      // "&" marks the mnemonic: "C&lose Window"
  std::optional<StandardItem> standard;  // set for predefined items
  bool is_submenu = false;
  std::vector<MenuItem> items;           // children of a submenu
};

struct Menu {
  std::vector<MenuItem> items;  // top level: submenus
};

MenuItem standard_item(StandardItem kind, const std::string& product_name);
MenuItem submenu(std::string title, std::vector<MenuItem> items);

// The shell's default menu: application menu, File, Edit, View, Window, Help with standard items.
Menu default_menu(const std::string& product_name);

// The menu as one primary menu, for desktops without a global menu bar (the header bar's menu
// button on Linux). Each submenu becomes one section, its title not shown; the application
// submenu (the first) comes last, where a primary menu keeps About and Quit. Left out: empty
// submenus, and the standard items that only a global menu bar has (Services, Hide, Hide Others,
// Show All). Inside a section, separators stay between items but never at its ends or twice.
std::vector<std::vector<MenuItem>> primary_menu_sections(const Menu& menu);

}  // namespace wug::shell
