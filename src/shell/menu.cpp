/*
 * Builds the menu model: standard items with their "&" mnemonic texts, submenus, the default menu,
 * and the flattening of a menu into primary-menu sections. standard_item and submenu make the
 * items that default_menu puts together. primary_menu_sections passes each top-level submenu
 * through section_of, which drops items only a global menu bar has and trims separators, then
 * moves the first submenu's section to the end.
 */
#include "shell/menu.hpp"

namespace wug::shell {

MenuItem standard_item(StandardItem kind, const std::string& product_name) {
  // Only About, Hide and Quit take the product name: quit with "Wug Sound" gives "&Quit Wug
  // Sound".
  auto text = [&]() -> std::string {
    switch (kind) {
      case StandardItem::about: return "&About " + product_name;
      case StandardItem::separator: return "";
      case StandardItem::services: return "Services";
      case StandardItem::hide: return "&Hide " + product_name;
      case StandardItem::hide_others: return "Hide &Others";
      case StandardItem::show_all: return "Show &All";
      case StandardItem::quit: return "&Quit " + product_name;
      case StandardItem::close_window: return "C&lose Window";
      case StandardItem::undo: return "&Undo";
      case StandardItem::redo: return "&Redo";
      case StandardItem::cut: return "Cu&t";
      case StandardItem::copy: return "&Copy";
      case StandardItem::paste: return "&Paste";
      case StandardItem::select_all: return "Select &All";
      case StandardItem::fullscreen: return "Toggle &Full Screen";
      case StandardItem::minimize: return "&Minimize";
      case StandardItem::maximize: return "Ma&ximize";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
  }();
  // A standard item is never a submenu and has no children.
  return MenuItem{text, kind, false, {}};
}

MenuItem submenu(std::string title, std::vector<MenuItem> items) {
  return MenuItem{std::move(title), std::nullopt, true, std::move(items)};
}

Menu default_menu(const std::string& product_name) {
  auto item = [&](StandardItem kind) { return standard_item(kind, product_name); };
  using S = StandardItem;
  return Menu{{
      submenu(product_name, {item(S::about), item(S::separator), item(S::services), item(S::separator),
                             item(S::hide), item(S::hide_others), item(S::show_all), item(S::separator),
                             item(S::quit)}),
      submenu("File", {item(S::close_window)}),
      submenu("Edit", {item(S::undo), item(S::redo), item(S::separator), item(S::cut), item(S::copy),
                       item(S::paste), item(S::select_all)}),
      submenu("View", {item(S::fullscreen)}),
      submenu("Window", {item(S::minimize), item(S::maximize), item(S::separator), item(S::close_window)}),
      submenu("Help", {}),
  }};
}

namespace {

bool only_in_global_menu_bar(const MenuItem& item) {
  if (!item.standard) return false;
  switch (*item.standard) {
    case StandardItem::services:
    case StandardItem::hide:
    case StandardItem::hide_others:
    case StandardItem::show_all:
      return true;
    default:
      return false;
  }
}

bool is_separator(const MenuItem& item) { return item.standard == StandardItem::separator; }

std::vector<MenuItem> section_of(const MenuItem& submenu) {
  std::vector<MenuItem> section;
  for (const auto& item : submenu.items) {
    if (only_in_global_menu_bar(item)) continue;
    if (is_separator(item) && (section.empty() || is_separator(section.back()))) continue;
    section.push_back(item);
  }
  if (!section.empty() && is_separator(section.back())) section.pop_back();
  return section;
}

}  // namespace

std::vector<std::vector<MenuItem>> primary_menu_sections(const Menu& menu) {
  std::vector<std::vector<MenuItem>> sections;
  std::vector<MenuItem> application;
  bool first = true;
  for (const auto& item : menu.items) {
    // Top-level items that are not submenus are skipped.
    if (!item.is_submenu) continue;
    auto section = section_of(item);
    // The first submenu is taken as the application section even when it comes out empty.
    if (first) {
      application = std::move(section);
      first = false;
    } else if (!section.empty()) {
      sections.push_back(std::move(section));
    }
  }
  // With the default menu this gives File, Edit, View and Window (Help is empty and dropped), then
  // [About, separator, Quit].
  if (!application.empty()) sections.push_back(std::move(application));
  return sections;
}

}  // namespace wug::shell
