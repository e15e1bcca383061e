/*
 * Tests build_app_menu on the shell's default menu and on a hand-made menu, then
 * primary_menu_sections and build_app_config. The helpers titles and find compare menus by item
 * text alone. The cases check which top-level submenus are dropped and that close-window items go
 * only when they carry a standard tag. They also check the sections the primary menu gets and the
 * main window's fixed size, minimum size and packaging fields.
 */
#include <gtest/gtest.h>

#include "lib/app_config.hpp"

namespace wug {
namespace {

using shell::Menu;
using shell::MenuItem;
using shell::StandardItem;

// Collects each item's text in order, so a whole menu level compares as one vector.
std::vector<std::string> titles(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.text);
  return out;
}

// Returns the first top-level item with exactly this text, or nullptr. The pointer stays valid
// only while the menu lives.
const MenuItem* find(const Menu& menu, const std::string& title) {
  for (const auto& item : menu.items) {
    if (item.text == title) return &item;
  }
  return nullptr;
}

TEST(AppMenu, DropsFileEditAndTheWindowCloseItem) {
  auto menu = build_app_menu(shell::default_menu("Wug Sound"));
  ASSERT_TRUE(menu);
  EXPECT_EQ(titles(menu->items), (std::vector<std::string>{"Wug Sound", "View", "Window", "Help"}));
  const MenuItem* window = find(*menu, "Window");
  ASSERT_NE(window, nullptr);
  for (const auto& item : window->items) EXPECT_NE(item.standard, StandardItem::close_window);
  EXPECT_EQ(window->items.size(), 3u);  // minimize, maximize, separator stay
}

TEST(AppMenu, CloseItemMatchedWithoutMnemonicsAndOnlyWhenStandard) {
  // The Window submenu holds close-window texts with different mnemonic ampersands. Two are tagged
  // close_window, one is tagged minimize and one has no tag. At the top, "file" and "&Edit" are
  // submenus whose text differs from "File" and "Edit" in case or by a mnemonic, while "File" is a
  // plain item.
  Menu menu{{shell::submenu("Window",
                            {MenuItem{"Close &Window", StandardItem::close_window, false, {}},
                             MenuItem{"&Close Wind&ow", StandardItem::minimize, false, {}},
                             MenuItem{"Close Window", std::nullopt, false, {}},
                             MenuItem{"C&lose Window", StandardItem::close_window, false, {}}}),
             shell::submenu("file", {}), shell::submenu("&Edit", {}),
             MenuItem{"File", std::nullopt, false, {}}}};
  auto result = build_app_menu(menu);
  ASSERT_TRUE(result);
  // Top-level titles compare as they are, and only submenus are removed.
  EXPECT_EQ(titles(result->items), (std::vector<std::string>{"Window", "file", "&Edit", "File"}));
  // Every standard item whose text reads "Close Window" goes; the ordinary one stays.
  EXPECT_EQ(titles(result->items[0].items), (std::vector<std::string>{"Close Window"}));
  // The survivor is the untagged entry. The minimize-tagged "&Close Wind&ow" was removed as well,
  // because without its ampersands it reads "Close Window" and it carries a standard tag.
  EXPECT_FALSE(result->items[0].items[0].standard.has_value());
}

// Linux shows the same menu as the header bar's primary menu: View, Window, then the
// application's own items; nothing empty, nothing that only a global menu bar has.
TEST(AppMenu, PrimaryMenuSections) {
  auto menu = build_app_menu(shell::default_menu("Wug Sound"));
  ASSERT_TRUE(menu);
  std::vector<std::vector<std::string>> texts;
  for (const auto& section : shell::primary_menu_sections(*menu)) texts.push_back(titles(section));
  // The third section keeps an item with empty text between About and Quit.
  EXPECT_EQ(texts, (std::vector<std::vector<std::string>>{{"Toggle &Full Screen"},
                                                          {"&Minimize", "Ma&ximize"},
                                                          {"&About Wug Sound", "", "&Quit Wug Sound"}}));
}

TEST(AppConfig, WindowAndPackaging) {
  auto config = build_app_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& window = config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Wug Sound");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(std::make_pair(window.width, window.height), std::make_pair(1400, 860));
  EXPECT_EQ(std::make_pair(window.min_width, window.min_height), std::make_pair(800, 560));
  EXPECT_TRUE(window.drag_drop_enabled);
  EXPECT_FALSE(window.incognito);
  EXPECT_TRUE(config.identifier.ends_with(".wugsound"));
  // 4096 bytes of RGBA are 1024 pixels at four bytes each.
  EXPECT_EQ(config.window_icon_rgba.size(), 4096u);
  EXPECT_EQ(config.frontend_dist, "../dist-native");
}

}  // namespace
}  // namespace wug
