// Texts shipped inside the program, stored exactly as printed (generated at build time from
// resources/). Thread: any.
#pragma once

#include <string_view>

namespace wug::resources {

std::string_view tools_json();       // resources/tools.json: the tool catalog
std::string_view agents_md();        // resources/AGENTS.md: the agent guide
std::string_view software_notice();  // resources/PROPRIETARY-NOTICE.txt
std::string_view window_icon_rgba();  // resources/icons/32x32.rgba: 32 x 32, 8-bit RGBA

}  // namespace wug::resources
