/*
 * Builds the fixed application configuration and trims the shell's default menu. build_app_config
 * fills in one main window, the front-end and development locations, icons and resources, then
 * points the assets at the embedded front end and the window icon at resource bytes.
 * build_app_menu takes a menu by value, removes items from it and returns the changed copy.
 */
#include "lib/app_config.hpp"

#include <algorithm>

#include "lib/resources.hpp"

namespace wug {

// The returned span is stored in the configuration as a view over the embedded assets.
std::span<const shell::EmbeddedAsset> embedded_assets();  // generated from dist-native/

shell::AppConfig build_app_config() {
  shell::AppConfig config;
  config.product_name = product_name;
  config.version = product_version;
  config.identifier = app_identifier;
  config.package_name = "wugsound";
  shell::WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = product_name;
  window.width = 1400;
  window.height = 860;
  window.min_width = 800;
  window.min_height = 560;
  window.drag_drop_enabled = true;  // WebKitGTK gives the page no dropped files; the shell takes them
  window.incognito = false;
  config.windows.push_back(window);
  config.frontend_dist = "../dist-native";
  config.dev_url = "http://127.0.0.1:5175";
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  config.resources = {"PROPRIETARY-NOTICE.txt"};
  config.minimum_system_versions = {"10.13", "15.0"};
  config.assets = embedded_assets();
  auto icon = resources::window_icon_rgba();
  // The icon's bytes are passed on as an unsigned-char pointer and a length.
  config.window_icon_rgba = {reinterpret_cast<const unsigned char*>(icon.data()), icon.size()};
  config.window_icon_size = 32;
  return config;
}

Result<shell::Menu> build_app_menu(shell::Menu menu) {
  auto& top = menu.items;
  top.erase(std::remove_if(top.begin(), top.end(),
                           [](const shell::MenuItem& item) {
                             // Only top-level submenus titled exactly "File" or "Edit" are
                             // dropped. A plain item with that text stays.
                             return item.is_submenu && (item.text == "File" || item.text == "Edit");
                           }),
            top.end());
  for (auto& item : top) {
    if (!item.is_submenu || item.text != "Window") continue;
    auto& children = item.items;
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [](const shell::MenuItem& child) {
                                    // Only standard items can be removed. Ampersands are stripped
                                    // before comparing, so "Close &Window" matches too.
                                    if (!child.standard) return false;
                                    std::string text = child.text;
                                    std::erase(text, '&');
                                    return text == "Close Window";
                                  }),
                   children.end());
  }
  // This never fails; the Result always holds the trimmed menu.
  return menu;
}

}  // namespace wug
