// The application configuration compiled into the program, and the native menu.
// Thread: build_app_config runs on start-up's configuration thread; build_app_menu on the main thread.
#pragma once

#include "lib/result.hpp"
#include "shell/app_setup.hpp"
#include "shell/menu.hpp"

namespace wug {

inline constexpr const char* product_name = "Wug Sound";
inline constexpr const char* product_version = "0.1.4";
inline constexpr const char* app_identifier = "org.wugsound.wugsound";

// The complete configuration with the embedded front end and the default window icon.
shell::AppConfig build_app_config();

// The shell's default menu less "File", "Edit" and the Window submenu's close item.
Result<shell::Menu> build_app_menu(shell::Menu menu);

}  // namespace wug
