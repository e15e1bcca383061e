// Texts shipped inside the program, stored exactly as printed (generated at build time from
// resources/). Thread: any.
#pragma once

#include <string_view>

namespace wug::resources {

std::string_view tools_json();       // resources/tools.json: the tool catalog
std::string_view agents_md();        // resources/AGENTS.md: the agent guide
std::string_view software_notice();  // resources/PROPRIETARY-NOTICE.txt

}  // namespace wug::resources
